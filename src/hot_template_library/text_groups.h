// First-level content groups of a hot template's texts: slots starting within 5 ms of the
// slot that opened a group belong together. The hints only help the agent understand the
// copy; they change no slot.
#pragma once

#include <vector>

#include "base/json.h"

namespace kanvo::hot_template_library {

// Hints for the groups of at least two numbered slots, in ascending start.
std::vector<Json> hot_template_text_group_hints(const std::vector<Json>& text_slots);

// One line per hint with slot numbers, such as "第1组：slot 3 标题，slot 4 内容清单".
std::vector<Json> hot_template_text_group_summary(const std::vector<Json>& hints);

// The fixed `text_grouping_policy` object stored beside hints.
Json hot_template_text_grouping_policy();

}  // namespace kanvo::hot_template_library
