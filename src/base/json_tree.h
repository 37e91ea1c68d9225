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
// repeated member replaces the earlier one in its place), or under Refuse the error naming the
// first repeated member, as the parser's way words it. Nothing for a text the library refuses
// and one nested deeper than kMaxJsonDepth: those are the parser's to answer.
std::optional<Result<Json>> build(std::string_view text, JsonDuplicates duplicates);
std::optional<Result<OrderedJson>> build_ordered(std::string_view text, JsonDuplicates duplicates);

}  // namespace kanvo::json_tree
