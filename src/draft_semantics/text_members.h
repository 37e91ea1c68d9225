// The replaceable texts of a draft (usually a compound clip's nested draft), each with its
// plain sample text, its size in characters and the time the draft first shows it.
#pragma once

#include <span>
#include <string_view>

#include "base/json.h"

namespace kanvo::draft_semantics {

// The elements of the array at "/materials/{bucket}", as references into the draft; empty
// when there is no such array.
std::span<const Json> draft_materials(const Json& draft, std::string_view bucket);

// Array of ten-member text records for every `texts` and `text_templates` material with a
// non-empty id, ordered by first occurrence (start, track, segment), unused ones last.
Json semantic_text_members(const Json& draft);

}  // namespace kanvo::draft_semantics
