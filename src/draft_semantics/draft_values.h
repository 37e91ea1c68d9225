// Lenient reads of draft members shared by the semantic builders: a missing or mistyped
// member reads as null, "", 0 or nothing, so the builders never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "draft_reading/material_index.h"
#include "base/json.h"

namespace kanvo::draft_semantics {

// A copy of the member, or null when it is missing.
Json member_or_null(const Json& object, std::string_view key);

// The member when it is a string, else "".
std::string string_or_empty(const Json& object, std::string_view key);

// A time of the draft: a non-negative JSON integer, anything else 0.
std::uint64_t time_or_zero(const Json* object, std::string_view key);

// The index entry of a material id, or nothing (also for an entry without a material).
const draft_reading::MaterialRef* find_material(const draft_reading::MaterialIndex& index,
                                                std::string_view id);

}  // namespace kanvo::draft_semantics
