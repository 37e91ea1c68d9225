// Where a draft first places a compound clip (a nested draft named among a segment's extra
// material references), and for how long.
#pragma once

#include <cstdint>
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

// For each id of `compound_ids` that a segment's `extra_material_refs` names, the placing segment
// with the smallest start (the first met on ties); ids never placed are absent. One pass over the
// draft's segments for all ids: asked id by id, a draft with many compounds would be read once
// per compound. Reads either kind of parsed draft.
template <class J>
std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const J& draft, const std::unordered_set<std::string_view>& compound_ids);

}  // namespace kanvo::draft_semantics
