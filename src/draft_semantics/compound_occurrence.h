// Where a draft first places a compound clip (a nested draft named among a segment's extra
// material references), and for how long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// nested_compound_occurrence of every id of `compound_ids` at once, in one pass over the draft's
// segments (asking each id in turn reads the whole timeline once per compound); ids never placed
// are absent.
template <class J>
std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const J& draft, const std::unordered_set<std::string_view>& compound_ids);

}  // namespace kanvo::draft_semantics
