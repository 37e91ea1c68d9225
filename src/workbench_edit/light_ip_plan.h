// What the export takes from a generation request's `light_ip_plan`: the lines the presenter's
// own footage covers, the window of every line on the draft's clock, and the latest end the
// clock must reach. The plan itself is read, never changed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/json.h"

namespace kanvo::workbench_edit {

struct SegmentWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const SegmentWindow&) const = default;
};
using SegmentWindows = std::map<std::string, SegmentWindow>;

// Trimmed `script_line_ids` of the segments whose kind shows the presenter.
std::set<std::string> video_template_light_ip_human_line_ids(const Json& request);

// Line id → window of the last valid segment listing it (any kind; start ≥ 0, end > start).
SegmentWindows video_template_light_ip_segment_windows(const Json& request);

// The largest integer `target_end_ms` of the segments, 0 when none has one.
std::int64_t video_template_light_ip_duration_ms(const Json& request);

}  // namespace kanvo::workbench_edit
