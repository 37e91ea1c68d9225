/*
 * Works out when subtitles and lines appear on screen, in milliseconds, so that one stays up until
 * the next begins and the edges of a segment window are filled. One function rewrites a subtitle
 * array in place; another builds display records from saved lines in seconds, which a third copies
 * into a JSON item. Both calculations first gather speech times and windows for the whole list and
 * only then set display times, because an entry depends on its neighbours. Neighbouring entries
 * with equal windows form a run: its first entry starts with the window and its last ends with it.
 */
#include "workbench_edit/display_timeline.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "workbench_edit/export_task_files.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

constexpr std::string_view kContinuousDisplay = "continuous_subtitle_display";

// The first of the keys that holds a number, in whole milliseconds.
std::optional<std::int64_t> display_first_ms(const Json& value, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const Json* member = json_get(value, key)) {
      // A key whose value does not convert is passed over and the next key is tried.
      if (auto ms = json_ms(*member)) return ms;
    }
  }
  return std::nullopt;
}

std::optional<SegmentWindow> display_subtitle_window(const Json& subtitle, const SegmentWindows& windows) {
  const Json* id = json_get(subtitle, "source_line_id");
  // line_id is a substitute for an absent source_line_id only; one that is present but not a
  // string ends the lookup without a window.
  if (id == nullptr) id = json_get(subtitle, "line_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const auto found = windows.find(std::string(trim_unicode(id->get_ref<const std::string&>())));
  if (found == windows.end()) return std::nullopt;
  return found->second;
}

std::optional<SegmentWindow> display_line_window(const std::string& id, const SegmentWindows& windows) {
  const auto found = windows.find(id);
  if (found == windows.end()) return std::nullopt;
  return found->second;
}

// A saved line time: plain seconds, nothing when missing or not a number.
std::optional<double> display_line_seconds(const Json& line, std::string_view key) {
  const Json* value = json_get(line, key);
  return value != nullptr ? json_value_f64(*value) : std::nullopt;
}

}  // namespace

void normalize_video_template_subtitle_display_timeline(Json& subtitles, std::int64_t clock_ms,
                                                        const SegmentWindows& windows) {
  // A clock of 0 leaves the array untouched. A negative clock does not return here; it is treated
  // as a length of 0.
  if (!subtitles.is_array() || subtitles.empty() || clock_ms == 0) return;
  const std::int64_t t = std::max<std::int64_t>(clock_ms, 0);
  const std::size_t n = subtitles.size();

  std::vector<std::int64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = display_first_ms(subtitles[i], {"speech_start_ms", "start_ms", "display_start_ms"}).value_or(0);
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices by precomputed keys leaves the JSON values in place until the order is known,
  // and entries with equal starts keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  Json sorted = Json::array();
  // Moving empties the old elements, so the array has to be replaced before it is read again.
  for (const std::size_t i : order) sorted.push_back(std::move(subtitles[i]));
  subtitles = std::move(sorted);

  std::vector<std::int64_t> speech_start(n);
  std::vector<std::int64_t> speech_end(n);
  std::vector<std::optional<SegmentWindow>> window(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Json& subtitle = subtitles[i];
    const std::int64_t s =
        std::clamp<std::int64_t>(display_first_ms(subtitle, {"speech_start_ms", "start_ms", "display_start_ms"}).value_or(0), 0, t);
    std::int64_t candidate = 0;
    if (const auto end = display_first_ms(subtitle, {"speech_end_ms", "end_ms"})) {
      candidate = *end;
    } else {
      const std::int64_t duration = display_first_ms(subtitle, {"duration_ms"}).value_or(0);
      // Without a stated end the duration is used, and without a positive duration the speech
      // lasts 1 ms.
      candidate = duration > 0 ? saturating_add(s, duration) : saturating_add(s, 1);
    }
    const std::int64_t low = saturating_add(s, 1);
    speech_start[i] = s;
    // The upper bound is raised to low because clamp needs its bounds in order. At s = t = 5000,
    // low is 5001 and the speech ends at 5001, one past the clock.
    speech_end[i] = std::clamp(candidate, low, std::max(t, low));
    window[i] = display_subtitle_window(subtitle, windows);
  }

  for (std::size_t i = 0; i < n; ++i) {
    // Without windows, a 5000 ms clock and speech at 300–1200 and 1500–2400 give displays of
    // 0–1500 and 1500–5000: the first is pulled back to 0 and the last is held to the clock.
    std::int64_t u = i == 0 ? 0 : speech_start[i];
    if (window[i] && (i == 0 || window[i - 1] != window[i])) u = window[i]->start_ms;
    const bool has_next = i + 1 < n;
    std::int64_t d = 0;
    if (!window[i] || (has_next && window[i + 1] == window[i])) {
      // The end is at least 1 ms after the start, even when two subtitles start together.
      d = std::max(has_next ? speech_start[i + 1] : t, saturating_add(u, 1));
    } else {
      d = std::max(window[i]->end_ms, saturating_add(u, 1));
    }
    Json& subtitle = subtitles[i];
    // An entry that is not an object is not written to, though its times have already counted for
    // its neighbours.
    if (!subtitle.is_object()) continue;
    // Must be read before duration_ms is overwritten below, since the marker depends on the old
    // value.
    const auto old_duration = display_first_ms(subtitle, {"duration_ms"});
    subtitle["speech_start_ms"] = speech_start[i];
    subtitle["speech_end_ms"] = speech_end[i];
    subtitle["display_start_ms"] = u;
    subtitle["display_end_ms"] = d;
    subtitle["start_ms"] = u;
    subtitle["end_ms"] = d;
    subtitle["duration_ms"] = std::max<std::int64_t>(saturating_sub(d, u), 1);
    // The marker is set only if the old duration was unusable or the display differs from the
    // speech; otherwise a marker already there is left alone.
    if (!old_duration || *old_duration <= 0 || u != speech_start[i] || d != speech_end[i]) {
      subtitle["display_timing_source"] = kContinuousDisplay;
    }
  }
}

std::vector<VideoTemplateLineDisplayMeta> video_template_line_display_metas(const Json& lines, std::int64_t clock_ms,
                                                                            const SegmentWindows& windows) {
  std::vector<VideoTemplateLineDisplayMeta> metas;
  if (!lines.is_array()) return metas;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Json& line = lines[k];
    if (!line.is_object()) continue;
    const auto text = json_str(line, "text");
    if (!text) continue;
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) continue;
    const double start = display_line_seconds(line, "start").value_or(0.0);
    // A missing end falls back to the start, so the length check below drops the line.
    const double end = display_line_seconds(line, "end").value_or(start);
    if (!(start < end)) continue;
    const std::int64_t start_ms = seconds_to_ms(start);
    const std::int64_t end_ms = seconds_to_ms(end);
    // The position k counts skipped lines too, so an id that depends on position still refers to
    // the original list. Target times start out equal to the speech times.
    metas.push_back({workbench_line_id(line, k), std::string(trimmed), start_ms, start_ms, end_ms, end_ms});
  }
  std::vector<std::optional<SegmentWindow>> window(metas.size());
  // Looked up after the filtering, so neighbours below are the lines that remain, in the order
  // given; they are not sorted.
  for (std::size_t i = 0; i < metas.size(); ++i) window[i] = display_line_window(metas[i].line_id, windows);
  for (std::size_t i = 0; i < metas.size(); ++i) {
    VideoTemplateLineDisplayMeta& meta = metas[i];
    // A first line without a window keeps its speech start here, whereas the first subtitle above
    // is pulled back to 0.
    if (window[i] && (i == 0 || window[i - 1] != window[i])) meta.target_start_ms = window[i]->start_ms;
    const bool has_next = i + 1 < metas.size();
    std::int64_t candidate = 0;
    if (!window[i] || (has_next && window[i + 1] == window[i])) {
      if (has_next) {
        // A line is held until the next one speaks but is not cut before its own speech ends:
        // speech at 0–2000 followed by a start at 1800 gives 2000, and the two overlap.
        candidate = std::max(meta.speech_end_ms, metas[i + 1].speech_start_ms);
      } else {
        // A clock of 0 counts as unknown, and the last line then ends with its speech.
        candidate = clock_ms != 0 ? std::max(meta.speech_end_ms, clock_ms) : meta.speech_end_ms;
      }
    } else {
      candidate = window[i]->end_ms;
    }
    meta.target_end_ms = std::max(candidate, saturating_add(meta.target_start_ms, 1));
  }
  return metas;
}

void apply_video_template_line_display_meta(Json& item, const VideoTemplateLineDisplayMeta& meta) {
  item["target_start_ms"] = meta.target_start_ms;
  item["target_end_ms"] = meta.target_end_ms;
  item["target_duration_ms"] = std::max<std::int64_t>(saturating_sub(meta.target_end_ms, meta.target_start_ms), 1);
  // start and end are in seconds and follow the display times, not the speech: 1234 ms becomes
  // 1.234. The speech times remain available in their own two keys.
  item["start"] = static_cast<double>(meta.target_start_ms) / 1000.0;
  item["end"] = static_cast<double>(meta.target_end_ms) / 1000.0;
  item["layout_start_ms"] = meta.target_start_ms;
  item["layout_end_ms"] = meta.target_end_ms;
  item["speech_start_ms"] = meta.speech_start_ms;
  item["speech_end_ms"] = meta.speech_end_ms;
  item["display_start_ms"] = meta.target_start_ms;
  item["display_end_ms"] = meta.target_end_ms;
}

}  // namespace kanvo::workbench_edit
