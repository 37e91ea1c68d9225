/*
 * Turns the reviewed lines into subtitle objects for the export. A first pass over the current
 * subtitles builds lookups by text key and by own id. A second pass walks the lines, picks a match
 * for each and overwrites a copy of it with the line's id, text and times. The lookups point into
 * the subtitle array, so that array must stay unchanged while the lines are matched.
 */
#include "workbench_edit/line_subtitles.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "workbench_edit/export_task_files.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

// The entry's own non-blank `line_id` (or `id` when `line_id` is absent), trimmed.
std::optional<std::string> line_subtitles_own_id(const Json& entry) {
  const Json* value = json_get(entry, "line_id");
  if (value == nullptr) value = json_get(entry, "id");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

double line_subtitles_seconds(const Json& line, std::string_view key, double fallback) {
  const Json* value = json_get(line, key);
  return value != nullptr ? json_value_f64(*value).value_or(fallback) : fallback;
}

}  // namespace

LineTimelineSubtitles build_line_timeline_subtitles(const Json& lines, const Json& current_subtitles) {
  LineTimelineSubtitles out;
  static const Json kNoSubtitles = Json::array();
  const Json& current = current_subtitles.is_array() ? current_subtitles : kNoSubtitles;
  std::map<std::string, std::deque<const Json*>> groups;
  std::map<std::string, const Json*> by_id;
  for (std::size_t k = 0; k < current.size(); ++k) {
    const Json& entry = current[k];
    const std::string key = video_template_text_key(video_template_text_value(entry));
    if (!key.empty()) {
      // This id comes from a helper that also takes the position, while `by_id` holds only ids the
      // entry itself carries.
      out.plan_subtitle_keys[workbench_line_id(entry, k)] = key;
      groups[key].push_back(&entry);
    }
    // When two entries carry the same id, the later one wins.
    if (auto id = line_subtitles_own_id(entry)) by_id[*id] = &entry;
  }
  if (!lines.is_array()) return out;

  static const Json kEmptyMatch = Json::object();
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const Json& line = lines[j];
    const std::string id = workbench_line_id(line, j);
    const auto raw_text = json_str(line, "text");
    const std::string text(raw_text ? trim_unicode(*raw_text) : std::string_view());
    if (text.empty()) continue;
    const std::string key = video_template_text_key(text);
    const Json* match = nullptr;
    if (const auto found = by_id.find(id); found != by_id.end()) {
      match = found->second;
    } else if (auto group = groups.find(key); group != groups.end() && !group->second.empty()) {
      match = group->second.front();
      // Taking entries off the front pairs repeated texts in order: two lines "yes" get the first
      // and then the second "yes" subtitle.
      group->second.pop_front();
    } else if (current.size() == lines.size()) {
      match = &current[j];
    } else {
      // A line with no match still gets a subtitle, built from an empty object.
      match = &kEmptyMatch;
    }
    if (!match->is_object()) continue;
    const std::vector<std::string> display_lines = workbench_subtitle_lines_for_text(text, *match);
    const double start = line_subtitles_seconds(line, "start", 0.0);
    const double end = line_subtitles_seconds(line, "end", start);
    // A missing end falls back to the start, so such a line is dropped here. The negated test also
    // drops times that are NaN.
    if (!(start < end)) continue;
    const std::int64_t start_ms = seconds_to_ms(start);
    const std::int64_t end_ms = seconds_to_ms(end);
    out.largest_end_ms = std::max(out.largest_end_ms, end_ms);

    Json subtitle = *match;
    subtitle["line_id"] = id;
    // Counts positions in `lines`, so skipped lines leave gaps: with a blank second line the
    // indexes run 1, 3.
    subtitle["index"] = j + 1;
    subtitle["text"] = text;
    subtitle["lines"] = display_lines;
    subtitle["start_ms"] = start_ms;
    subtitle["speech_start_ms"] = start_ms;
    subtitle["end_ms"] = end_ms;
    subtitle["speech_end_ms"] = end_ms;
    // Times under a millisecond apart can convert to the same value, hence the minimum of 1.
    subtitle["duration_ms"] = std::max<std::int64_t>(saturating_sub(end_ms, start_ms), 1);
    if (const Json* v = json_get(line, "source_start")) subtitle["source_start"] = *v;
    if (const Json* v = json_get(line, "source_end")) subtitle["source_end"] = *v;
    out.subtitles.push_back(std::move(subtitle));
    out.line_ids.insert(id);
    // For lines with the same text key, the last one built is kept.
    if (!key.empty()) out.text_key_to_line_id[key] = id;
  }
  return out;
}

}  // namespace kanvo::workbench_edit
