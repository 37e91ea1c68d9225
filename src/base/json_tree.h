// The parse of a well-formed document in one pass: the text checked by the scanner the kept
// readers use, and the JSON library's values built as the scan goes. parse_json and
// parse_ordered_json try it first; whatever it does not take goes to the library's own parser,
// which then gives the error its text.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace kanvo::json_tree {

// The tree the library's parse builds from `text` (the same values of the same kinds; a
// repeated member replaces the earlier one in its place), or nothing for a text the library
// refuses, one nested deeper than kMaxJsonDepth, one whose document a NUL byte ends, and one
// with a repeated member under Refuse.
std::optional<Json> build(std::string_view text, JsonDuplicates duplicates);
std::optional<OrderedJson> build_ordered(std::string_view text, JsonDuplicates duplicates);

}  // namespace kanvo::json_tree
