// Where a draft first places a compound clip (a nested draft named among a segment's extra
// material references), and for how long.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

struct CompoundOccurrence {
  std::uint64_t start = 0;     // microseconds
  std::uint64_t duration = 0;  // microseconds
  bool operator==(const CompoundOccurrence&) const = default;
};

// The placing segment with the smallest start (the first met on ties); nothing when no
// segment's `extra_material_refs` names the compound. Reads either kind of parsed draft.
template <class J>
std::optional<CompoundOccurrence> nested_compound_occurrence(const J& draft, std::string_view compound_id);

}  // namespace kanvo::draft_semantics
