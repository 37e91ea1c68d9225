// Earliest placement of a compound clip on a draft's timeline.
#include "draft_semantics/compound_occurrence.h"

#include <algorithm>

#include "draft_reading/draft_format.h"
#include "draft_semantics/draft_values.h"

namespace kanvo::draft_semantics {

template <class J>
std::optional<CompoundOccurrence> nested_compound_occurrence(const J& draft, std::string_view compound_id) {
  std::optional<CompoundOccurrence> earliest;
  for (const J& track : draft_reading::draft_tracks(draft)) {
    for (const J& segment : draft_reading::track_segments(track)) {
      // Read in place: a main draft can hold tens of thousands of segments per compound asked.
      const auto& refs = draft_reading::array_member(segment, "extra_material_refs");
      const bool places = std::any_of(refs.begin(), refs.end(), [compound_id](const J& ref) {
        return ref.is_string() && json_text(ref) == compound_id;
      });
      if (!places) continue;
      const J* timerange = json_obj(segment, "target_timerange");
      const CompoundOccurrence here{time_or_zero(timerange, "start"),
                                    time_or_zero(timerange, "duration")};
      if (!earliest || here.start < earliest->start) earliest = here;
    }
  }
  return earliest;
}

template std::optional<CompoundOccurrence> nested_compound_occurrence(const Json&, std::string_view);
template std::optional<CompoundOccurrence> nested_compound_occurrence(const LeanValue&, std::string_view);

}  // namespace kanvo::draft_semantics
