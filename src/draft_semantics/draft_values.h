// Lenient reads of draft members shared by the semantic builders: a missing or mistyped
// member reads as null, "", 0 or nothing, so the builders never fail. Each reads either kind of
// parsed value (Json or LeanValue).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "draft_reading/material_index.h"
#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

// A copy of the member as our own Json, or null when it is missing.
template <class J>
Json member_or_null(const J& object, std::string_view key);

// The member when it is a string, else "".
template <class J>
std::string string_or_empty(const J& object, std::string_view key);

// A time of the draft: a non-negative JSON integer, anything else 0.
template <class J>
std::uint64_t time_or_zero(const J* object, std::string_view key);

// The index entry of a material id, or nothing (also for an entry without a material).
template <class J>
const draft_reading::BasicMaterialRef<J>* find_material(const draft_reading::BasicMaterialIndex<J>& index,
                                                        std::string_view id);

}  // namespace kanvo::draft_semantics
