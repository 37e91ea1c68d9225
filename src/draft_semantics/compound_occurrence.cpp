// Earliest placement of a compound clip on a draft's timeline.
#include "draft_semantics/compound_occurrence.h"

#include <optional>

#include "draft_reading/draft_format.h"
#include "draft_semantics/draft_values.h"

namespace kanvo::draft_semantics {

template <class J>
std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const J& draft, const std::unordered_set<std::string_view>& compound_ids) {
  std::unordered_map<std::string_view, CompoundOccurrence> earliest;
  if (compound_ids.empty()) return earliest;
  for (const J& track : draft_reading::draft_tracks(draft)) {
    for (const J& segment : draft_reading::track_segments(track)) {
      std::optional<CompoundOccurrence> here;  // read once the segment places an asked id
      for (const J& ref : draft_reading::array_member(segment, "extra_material_refs")) {
        if (!ref.is_string()) continue;
        const auto asked = compound_ids.find(json_text(ref));
        if (asked == compound_ids.end()) continue;
        if (!here) {
          const J* timerange = json_obj(segment, "target_timerange");
          here = CompoundOccurrence{time_or_zero(timerange, "start"), time_or_zero(timerange, "duration")};
        }
        // The first placing segment met stays on equal starts; a segment naming an id twice
        // compares equal to itself.
        const auto [at, added] = earliest.try_emplace(*asked, *here);
        if (!added && here->start < at->second.start) at->second = *here;
      }
    }
  }
  return earliest;
}

template std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const Json&, const std::unordered_set<std::string_view>&);
template std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const LeanValue&, const std::unordered_set<std::string_view>&);

}  // namespace kanvo::draft_semantics
