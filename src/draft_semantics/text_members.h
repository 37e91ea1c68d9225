// The replaceable texts of a draft (usually a compound clip's nested draft), each with its
// plain sample text, its size in characters and the time the draft first shows it.
#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

// The elements of the array at "/materials/{bucket}", as references into the draft; empty
// when there is no such array. Both read either kind of parsed draft.
template <class J>
std::span<const J> draft_materials(const J& draft, std::string_view bucket);

// Array of ten-member text records for every `texts` and `text_templates` material with a
// non-empty id, ordered by first occurrence (start, track, segment), unused ones last.
template <class J>
Json semantic_text_members(const J& draft);

}  // namespace kanvo::draft_semantics
