// Earliest placement of a compound clip on a draft's timeline.
#include "draft_semantics/compound_occurrence.h"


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
      const J* timerange = nullptr;
      bool timed = false;
      for (const J& ref : draft_reading::array_member(segment, "extra_material_refs")) {
        if (!ref.is_string()) continue;
        const auto asked = compound_ids.find(json_text(ref));
        if (asked == compound_ids.end()) continue;
        if (!timed) {
          timerange = json_obj(segment, "target_timerange");
          timed = true;
        }
        const CompoundOccurrence here{time_or_zero(timerange, "start"), time_or_zero(timerange, "duration")};
        // The first placing segment met stays on equal starts; a segment naming an id twice
        // compares equal to itself.
        const auto [at, added] = earliest.try_emplace(*asked, here);
        if (!added && here.start < at->second.start) at->second = here;
      }
    }
  }
  return earliest;
}

template <class J>
std::optional<CompoundOccurrence> nested_compound_occurrence(const J& draft, std::string_view compound_id) {
  const auto placed = nested_compound_occurrences(draft, {compound_id});
  if (placed.empty()) return std::nullopt;
  return placed.begin()->second;
}

template std::optional<CompoundOccurrence> nested_compound_occurrence(const Json&, std::string_view);
template std::optional<CompoundOccurrence> nested_compound_occurrence(const LeanValue&, std::string_view);
template std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const Json&, const std::unordered_set<std::string_view>&);
template std::unordered_map<std::string_view, CompoundOccurrence> nested_compound_occurrences(
    const LeanValue&, const std::unordered_set<std::string_view>&);

}  // namespace kanvo::draft_semantics
