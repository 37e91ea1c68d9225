// The directly replaceable slots of one draft of a hot template: every usable text segment
// and every video or image segment, in track then segment order.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::hot_template_library {

// Appends the direct text and media slots of `draft` (not of its nested drafts). Segments of
// a track or with a track attribute of 4, clips named "复合片段" with only digits after it,
// and (in the draft labelled "root") segments that attach a nested compound draft are left
// out.
void collect_direct_hot_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                       std::vector<Json>& media_slots, std::string_view draft_path);

}  // namespace kanvo::hot_template_library
