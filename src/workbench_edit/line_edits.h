// Agent line edits: an agent planning material may split a review line before a word or merge
// a line into the one before it. Lines are JSON objects; every other key of a line travels
// through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::workbench_edit {

// Applies the operations in order, renumbering the whole list after each; the first failure
// ends the call with its message and the partly edited list is dropped.
Result<Json> apply_review_line_operations(Json review_lines, const Json& operations, const Json& word_text_overrides);

// The position of the line an operation names: by word index (`word_idx`, else
// `right_word_idx`) when that is an integer, else by `line_id` (else `right_line_id`).
std::optional<std::size_t> operation_line_index(const Json& review_lines, const Json& operation);

// Recomputes `text`, `text_authority`, `start`, `end` and `word_indices` from `words`.
Status sync_review_line_from_words(Json& line, const Json& word_text_overrides);

// "{id}_split_{word_idx}", with "_2", "_3", … added while another line already has it.
std::string unique_split_line_id(const Json& review_lines, std::size_t position, std::int64_t word_idx);

}  // namespace kanvo::workbench_edit
