// The review lines of a workbench save: their ids and their normalisation against the words
// they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kanvo::workbench_edit {

// One review line as the save works on it. `seconds` marks a line whose `start` and `end`
// the save itself computed (from its words, or by a line edit): they are seconds as written
// and never read through the time rule.
struct ReviewLine {
  Json value;
  bool seconds = false;
};

// `line_id`, else (only when that key is absent) `id`, trimmed, when it is non-blank text;
// else "line_" and the line's non-negative whole `index`, or position + 1, in at least three
// digits.
std::string line_id(const Json& line, std::size_t position);

// The line's start and end in seconds: as written for a computed line, else by the time
// rule with the millisecond keys as fallback; 0 when missing or not a number.
double line_start(const ReviewLine& line);
double line_end(const ReviewLine& line);

// The integer `idx` of each word of the line, in order; words without one are left out.
std::vector<std::int64_t> line_word_indices(const Json& line);

// Rewrites a line's times from its words when they are unusable or lie more than 2 s away
// from the words' span, adding the line's id when it has no `line_id`; any other line comes
// back unchanged.
ReviewLine sanitize_review_line(ReviewLine line, std::size_t position);

}  // namespace kanvo::workbench_edit
