/*
 * Builds a table of recognised words by index, then follows each line's `word_indices` through it
 * and converts both ends of every word from source to target time. The conversion prefers the
 * line's talking segments and falls back to stretching its whole span. Results are gathered in
 * line order and nothing is kept between calls, so the words file is read each time.
 */
#include "workbench_edit/word_timing.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/helpers.h"
#include "base/text.h"
#include "workbench_edit/export_task_files.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

constexpr double kSegmentSlackSeconds = 0.0005;
// Keeps a zero, negative or tiny saved speed from dividing by zero or throwing the time far off.
constexpr double kMinimumSpeed = 0.1;

struct WordTimingEntry {
  std::string text;
  double start = 0.0;
  double end = 0.0;
};

// A time the save wrote: plain seconds; `alias` only when `key` is absent. Present but not a
// number reads as nothing.
std::optional<double> word_timing_saved_seconds(const Json& object, std::string_view key, std::string_view alias = {}) {
  // The time rule is deliberately absent: a saved 1500 means 1500 seconds.
  const Json* value = json_get(object, key);
  if (value == nullptr && !alias.empty()) value = json_get(object, alias);
  return value != nullptr ? json_value_f64(*value) : std::nullopt;
}

// Collects the words of all segments under their index; a later word with the same index replaces
// the earlier one. Words without an integer index, a non-blank text or a valid end are left out.
std::map<std::int64_t, WordTimingEntry> word_timing_table(const Json& segments_file) {
  std::map<std::int64_t, WordTimingEntry> table;
  const Json* segments = json_arr(segments_file, "segments");
  if (segments == nullptr) return table;
  for (const Json& segment : *segments) {
    const Json* words = json_arr(segment, "words");
    if (words == nullptr) continue;
    for (const Json& word : *words) {
      const Json* idx_value = json_get(word, "idx");
      const auto idx = idx_value != nullptr ? json_value_i64(*idx_value) : std::nullopt;
      if (!idx) continue;
      const Json* text = json_get(word, "text");
      if (text == nullptr) text = json_get(word, "word");
      if (text == nullptr || !text->is_string()) continue;
      const std::string_view trimmed = trim_unicode(text->get_ref<const std::string&>());
      if (trimmed.empty()) continue;
      // A missing start counts as 0, whereas a missing end drops the word.
      const double start = read_time(word, "start", "start_ms").value_or(0.0);
      const auto end = read_time(word, "end", "end_ms");
      // Written as a negation so that NaN is rejected as well.
      if (!end || !(*end > start)) continue;
      table[*idx] = WordTimingEntry{std::string(trimmed), start, *end};
    }
  }
  return table;
}

}  // namespace

std::optional<double> video_template_source_to_target_seconds(const Json& line, double x) {
  if (const Json* segments = json_arr(line, "talking_segments"); segments != nullptr) {
    for (const Json& segment : *segments) {
      const double a = word_timing_saved_seconds(segment, "source_start").value_or(0.0);
      const double b = word_timing_saved_seconds(segment, "source_end").value_or(a);
      // A segment of 1.0–2.0 s also accepts 2.0004. The first fit wins, so a time on a shared
      // border goes to the earlier segment. Segments without a positive source length are passed
      // over.
      if (x - kSegmentSlackSeconds > b || a > x + kSegmentSlackSeconds || a >= b) continue;
      const double c = word_timing_saved_seconds(segment, "target_start").value_or(0.0);
      double v = word_timing_saved_seconds(segment, "speed").value_or(1.0);
      if (v < kMinimumSpeed) v = kMinimumSpeed;
      // For a segment starting at source 10 and target 3 with speed 2, x = 12 gives 3 + 2 / 2 = 4.
      // The max pins a time admitted by the slack just before the start to the start.
      return c + std::max(x - a, 0.0) / v;
    }
  }
  const double a = word_timing_saved_seconds(line, "source_start").value_or(0.0);
  const double b = word_timing_saved_seconds(line, "source_end").value_or(a);
  const double c = word_timing_saved_seconds(line, "target_start", "start").value_or(a);
  const auto f = word_timing_saved_seconds(line, "target_end", "end");
  if (!f || b <= a || *f <= c) return std::nullopt;
  // Linear over the whole line: source 10–20 onto target 5–10 takes 12 to 6. Times outside the
  // span land on its nearer end.
  const double r = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return c + (*f - c) * r;
}

std::vector<VideoTemplateWordTime> video_template_word_times_from_task(const fs::path& task_dir,
                                                                       const Json& line_timeline) {
  std::vector<VideoTemplateWordTime> out;
  const auto segments_file = json_file_value(task_dir / "speech" / "segments.json");
  if (!segments_file) return out;
  const auto table = word_timing_table(*segments_file);
  const Json* lines = json_arr(line_timeline, "lines");
  if (table.empty() || lines == nullptr) return out;
  for (std::size_t k = 0; k < lines->size(); ++k) {
    const Json& line = (*lines)[k];
    const Json* indices = json_arr(line, "word_indices");
    if (indices == nullptr) continue;
    const std::string id = workbench_line_id(line, k);
    // Restarts for every line, since character positions count within one line.
    std::uint64_t offset = 0;
    for (const Json& element : *indices) {
      const auto idx = json_value_i64(element);
      if (!idx) continue;
      const auto found = table.find(*idx);
      // Indices without a usable word are skipped and leave the offset unchanged.
      if (found == table.end()) continue;
      const WordTimingEntry& word = found->second;
      std::u32string chars = video_template_align_chars(word.text);
      if (chars.empty()) continue;
      // Each end is converted on its own and may go through a different segment. A line that gives
      // no mapping leaves the source time as it is.
      const double start = video_template_source_to_target_seconds(line, word.start).value_or(word.start);
      const double end = video_template_source_to_target_seconds(line, word.end).value_or(word.end);
      // Drops words that lose their length: with a source span of 10–20, a word at 21–22 has both
      // ends pinned to the same target time.
      if (!(start < end)) continue;
      // Taken before chars is moved into the record, after which its size can no longer be relied
      // on.
      const std::size_t length = chars.size();
      out.push_back(VideoTemplateWordTime{id, *idx, std::move(chars), offset, seconds_to_ms(start), seconds_to_ms(end),
                                          seconds_to_ms(word.start), seconds_to_ms(word.end)});
      // Only kept words advance it: words of two and three characters get offsets 0 and 2.
      offset += length;
    }
  }
  return out;
}

}  // namespace kanvo::workbench_edit
