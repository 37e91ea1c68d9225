/*
 * Reads the segments of a request's light IP plan for three separate answers: ids of lines in
 * human segments, a window for each line id, and the latest end. Each function walks the list
 * itself and has its own test for a usable segment, so a segment can count for one answer and not
 * for another. A missing plan or segment list gives an empty result or 0, not an error.
 */
#include "workbench_edit/light_ip_plan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace kanvo::workbench_edit {
namespace {

const Json* light_ip_segments(const Json& request) {
  const Json* plan = json_obj(request, "light_ip_plan");
  return plan != nullptr ? json_arr(*plan, "segments") : nullptr;
}

bool light_ip_is_human_kind(const Json& segment) {
  static constexpr std::array<std::string_view, 4> kHumanKinds = {"mp4", "human", "human_video", "talking_head"};
  const auto kind = json_str(segment, "kind");
  if (!kind) return false;
  // Trimmed and lowered before the lookup, so " MP4 " counts; a missing or unlisted kind does not.
  const std::string lowered = ascii_lower(trim_unicode(*kind));
  return std::find(kHumanKinds.begin(), kHumanKinds.end(), lowered) != kHumanKinds.end();
}

// Hands over an owned, trimmed copy that the callback may move into its container. Blank ids and
// values that are not strings are passed over.
template <class Each>
void light_ip_for_each_line_id(const Json& segment, Each&& each) {
  const Json* ids = json_arr(segment, "script_line_ids");
  if (ids == nullptr) return;
  for (const Json& id : *ids) {
    if (!id.is_string()) continue;
    const std::string_view trimmed = trim_unicode(id.get_ref<const std::string&>());
    if (!trimmed.empty()) each(std::string(trimmed));
  }
}

std::optional<std::int64_t> light_ip_integer(const Json& segment, std::string_view key) {
  const Json* value = json_get(segment, key);
  return value != nullptr ? json_value_i64(*value) : std::nullopt;
}

}  // namespace

std::set<std::string> video_template_light_ip_human_line_ids(const Json& request) {
  std::set<std::string> ids;
  const Json* segments = light_ip_segments(request);
  if (segments == nullptr) return ids;
  for (const Json& segment : *segments) {
    if (!segment.is_object() || !light_ip_is_human_kind(segment)) continue;
    light_ip_for_each_line_id(segment, [&](std::string id) { ids.insert(std::move(id)); });
  }
  return ids;
}

SegmentWindows video_template_light_ip_segment_windows(const Json& request) {
  SegmentWindows windows;
  const Json* segments = light_ip_segments(request);
  if (segments == nullptr) return windows;
  for (const Json& segment : *segments) {
    if (!segment.is_object() || segment.empty()) continue;
    const std::int64_t start = light_ip_integer(segment, "target_start_ms").value_or(-1);
    const std::int64_t end = light_ip_integer(segment, "target_end_ms").value_or(-1);
    // The -1 given to a missing time fails here, while a start of 0 is valid.
    if (start < 0 || end <= start) continue;
    // Assigned rather than inserted, so a later segment wins: a line listed at 0–2000 and again at
    // 5000–7000 gets 5000–7000.
    light_ip_for_each_line_id(segment, [&](std::string id) { windows[std::move(id)] = SegmentWindow{start, end}; });
  }
  return windows;
}

std::int64_t video_template_light_ip_duration_ms(const Json& request) {
  const Json* segments = light_ip_segments(request);
  if (segments == nullptr) return 0;
  std::optional<std::int64_t> largest;
  for (const Json& segment : *segments) {
    if (!segment.is_object()) continue;
    // Neither a start nor line ids are needed here, so a segment that yields no window can still
    // lengthen the clock.
    const auto end = light_ip_integer(segment, "target_end_ms");
    if (end && (!largest || *end > *largest)) largest = end;
  }
  return largest.value_or(0);
}

}  // namespace kanvo::workbench_edit
