// The final marks of the analysis document's lists, the template's length, and the rules by
// which the agent configurations read an analysis back.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::video_template_analysis {

// Sets `index` (position + 1) and `enabled` on every object entry; other entries stay as
// they are but still count for the positions.
void mark_slot_list(std::vector<Json>& entries, bool enabled);

// Sets `enabled` true on every group object and every object of its `variants` array.
void enable_subtitle_style_groups(std::vector<Json>& groups);

// The latest end of the title slots and the subtitle variants, unless the manifest's
// `rough_cut_duration` decides: taken as milliseconds when nothing was computed or when it is
// at most 20 times the computed length, else read as microseconds.
std::uint64_t video_template_duration_ms(const std::vector<Json>& title_slots,
                                         const std::vector<Json>& subtitle_style_groups, const Json& manifest);

// The enabled rule of analyses: only an explicit boolean false switches a slot, group or
// variant off; a missing key, null, the word "false" or any other value keeps it.
bool analysis_entry_enabled(const Json& entry);

// The member copied whatever its type, or `fallback` when the key is absent (or `object` is
// not an object).
Json analysis_member_or(const Json& object, std::string_view key, Json fallback = nullptr);

}  // namespace kanvo::video_template_analysis
