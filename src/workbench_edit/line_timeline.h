// Where each surviving line is spoken in the source and where it falls on the cut timeline,
// and the two revision stamps that fingerprint the line structure and the timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kanvo::workbench_edit {

// "{label}-{16 hex}": SipHash-1-3 (zero key) of the value's compact text followed by 0xFF.
std::string value_revision(std::string_view label, const Json& value);

// One entry per final-copy line that at least one clip keeps, with its talking segments.
Json line_timeline_entries(const Json& final_copy, const Json& final_timeline);

struct LineTimeline {
  // How many entries `object` has under "lines".
  std::size_t line_count = 0;
  std::string line_structure_revision;
  std::string timeline_revision;
  // schema_version, updated_at, both stamps and the entries.
  Json object;
};

// Builds the entries and both stamps, places the stamps in the review state and the cut plan
// (after the timeline stamp was taken from the cut plan), and builds the line timeline object.
LineTimeline build_line_timeline(const Json& final_copy, const Json& final_timeline, Json& cut_plan,
                                 Json& review_state, std::uint64_t updated_at);

}  // namespace kanvo::workbench_edit
