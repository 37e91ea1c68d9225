// Reading the draft of a preset folder (`preset_draft/draft_content.json`) with the caller's
// messages: video and hot templates read it the same way.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_analysis {

struct PresetDraftMessages {
  std::string_view missing;  // whole text
  std::string_view read;     // "{}" takes the system's error text
  std::string_view parse;    // "{}" takes the parser's error text
};

// The parsed draft. A path that is not a regular file (links followed; a folder, FIFO or
// device is never opened) gives `missing`; a file that is not UTF-8 gives `read` naming the
// first bad byte.
Result<Json> read_preset_draft(const std::filesystem::path& preset_dir, const PresetDraftMessages& messages);

}  // namespace kanvo::video_template_analysis
