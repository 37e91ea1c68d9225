/*
 * Flattens the recognised words into one list of characters, then locates the subtitles in it one
 * after another. A single retimer serves the whole list and keeps a cursor into the characters, so
 * the order of the entries matters: where one subtitle is found shapes where the next is searched.
 * Each entry is tried by word range, then by line ids, then by text near its old time. A located
 * entry is rewritten from the characters it covers; the others pass through unchanged or are left
 * out.
 */
#include "workbench_edit/subtitle_retiming.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/value_rules.h"
#include "workbench_edit/word_timing.h"

namespace kanvo::workbench_edit {
namespace {

// Floor for a written duration: a single word lasting 1000–1040 ms gives a subtitle of 1000–1080
// ms.
constexpr std::int64_t kMinimumSubtitleMs = 80;
// The time window grows with the subtitle's own length within these bounds: a 1000 ms subtitle
// gets 1500 ms on either side, a 6000 ms one gets 4000 ms.
constexpr std::int64_t kWindowPadMinMs = 1500;
constexpr std::int64_t kWindowPadMaxMs = 4000;
// How many characters before the cursor a text search may begin, so a slightly overlong previous
// match does not hide the start of the next.
constexpr std::size_t kLineSearchBack = 2;
constexpr std::size_t kWindowSearchBack = 8;

struct RetimeOwnTiming {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

std::optional<std::int64_t> retime_ms(const Json& entry, std::string_view key) {
  const Json* value = json_get(entry, key);
  return value != nullptr ? json_ms(*value) : std::nullopt;
}

// An unusable `end_ms` falls back to start plus duration, so 1000 with a duration of 500 gives
// 1000–1500. An empty or reversed span counts as no timing at all.
std::optional<RetimeOwnTiming> retime_own_timing(const Json& entry) {
  const auto start = retime_ms(entry, "start_ms");
  if (!start) return std::nullopt;
  std::optional<std::int64_t> end = retime_ms(entry, "end_ms");
  if (!end) {
    if (const auto duration = retime_ms(entry, "duration_ms")) end = saturating_add(*start, *duration);
  }
  if (!end || *end <= *start) return std::nullopt;
  return RetimeOwnTiming{*start, *end};
}

// Every character carries the times of its whole word, with no interpolation: three characters of
// a word at 1000–1300 ms all say 1000–1300. A match can therefore begin and end only on word
// times.
std::vector<VideoTemplateCharTime> retime_char_timeline(const std::filesystem::path& task_dir, const Json& line_timeline) {
  std::vector<VideoTemplateCharTime> chars;
  for (const VideoTemplateWordTime& word : video_template_word_times_from_task(task_dir, line_timeline)) {
    for (std::size_t k = 0; k < word.chars.size(); ++k) {
      chars.push_back(VideoTemplateCharTime{word.line_id, word.word_idx, word.char_offset + k, word.target_start_ms,
                                            word.target_end_ms, word.source_start_ms, word.source_end_ms,
                                            word.chars[k]});
    }
  }
  return chars;
}

// Gives chars.size() when nothing fits, so the result also serves as an exclusive upper bound. The
// scan is linear and does not need the times to be sorted.
template <class Pred>
std::size_t retime_first(const std::vector<VideoTemplateCharTime>& chars, Pred&& pred) {
  const auto it = std::find_if(chars.begin(), chars.end(), pred);
  return static_cast<std::size_t>(it - chars.begin());
}

// Holds the character list and the progress through it; use one instance per subtitle list and
// call place in list order.
class SubtitleRetimer {
 public:
  explicit SubtitleRetimer(std::vector<VideoTemplateCharTime> chars) : chars_(std::move(chars)) {
    for (const auto& c : chars_) known_.insert(c.line_id);
  }

  std::size_t placed() const { return placed_; }

  // The entry as it goes to the output, or nothing when it is left out.
  std::optional<Json> place(const Json& entry) {
    const std::u32string sub = video_template_align_chars(video_template_text_value(entry));
    const std::set<std::string> ids = video_template_source_line_ids(entry);
    const auto timing = retime_own_timing(entry);
    // From the most explicit evidence to the weakest. A word range is taken without comparing the
    // text; the two later searches need the text to match.
    std::optional<SubtitleCharMatch> match = by_word_range(entry, ids);
    if (!match) match = by_source_lines(sub, ids);
    if (!match) match = by_time_window(sub, timing);
    if (!match || !entry.is_object()) {
      if (timing) {
        // An entry that was not located still moves the cursor past speech that ends before it
        // does: for an end of 5000, words ending at 4800 are passed and one ending at 5000 is not.
        // The max keeps this step from moving the cursor back.
        const std::size_t past = retime_first(chars_, [&](const auto& c) { return c.target_end_ms >= timing->end; });
        cursor_ = std::max(cursor_, past);
      }
      // An entry naming lines stays only if at least one of them has characters in the timeline;
      // an entry naming none always stays.
      const bool keep = ids.empty() || std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return known_.contains(id); });
      return keep ? std::optional<Json>(entry) : std::nullopt;
    }
    Json placed = entry;
    write(placed, *match);
    // The next text search starts around the character after this match. This may also move the
    // cursor back, since a word range is looked up without regard to it.
    cursor_ = match->last + 1;
    ++placed_;
    return placed;
  }

 private:
  // Scans the whole list and spans from the first to the last character whose word index is in the
  // inclusive range. Characters between them belong to the match even if they fail the tests.
  std::optional<SubtitleCharMatch> by_word_range(const Json& entry, const std::set<std::string>& ids) const {
    const auto first_idx = retime_ms(entry, "source_word_start_idx");
    const auto last_idx = retime_ms(entry, "source_word_end_idx");
    if (!first_idx || !last_idx || *last_idx < *first_idx) return std::nullopt;
    std::optional<SubtitleCharMatch> match;
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      const auto& c = chars_[i];
      if (c.word_idx < *first_idx || c.word_idx > *last_idx) continue;
      // Word indices may recur under several lines; the ids, when given, pick the intended ones.
      if (!ids.empty() && !ids.contains(c.line_id)) continue;
      if (!match) match = SubtitleCharMatch{i, i};
      match->last = i;
    }
    return match;
  }

  std::optional<SubtitleCharMatch> by_source_lines(const std::u32string& sub, const std::set<std::string>& ids) const {
    if (ids.empty()) return std::nullopt;
    const std::size_t first = retime_first(chars_, [&](const auto& c) { return ids.contains(c.line_id); });
    if (first == chars_.size()) return std::nullopt;
    // The range runs to the last character of any named line, including other lines lying between
    // them.
    std::size_t end = first;
    for (std::size_t i = first; i < chars_.size(); ++i) {
      if (ids.contains(chars_[i].line_id)) end = i + 1;
    }
    // For lines covering characters 100–119 and a cursor at 110, the search starts at 108. The
    // comparison before the subtraction prevents unsigned wrap-around near zero.
    const std::size_t lo = std::max(first, cursor_ >= kLineSearchBack ? cursor_ - kLineSearchBack : 0);
    if (lo >= end) return std::nullopt;
    return video_template_match_subtitle_chars_in_range(chars_, sub, lo, end);
  }

  // Without timing the search runs from the cursor to the end of the list. An entry at 2000–3000
  // ms searches words touching 500–4500 ms instead, from at most eight characters before the
  // cursor. If the cursor is already beyond the window, the range is empty and the matcher returns
  // nothing.
  std::optional<SubtitleCharMatch> by_time_window(const std::u32string& sub,
                                                  const std::optional<RetimeOwnTiming>& timing) const {
    std::size_t lo = cursor_;
    std::size_t hi = chars_.size();
    if (timing) {
      const std::int64_t pad = std::clamp(saturating_sub(timing->end, timing->start), kWindowPadMinMs, kWindowPadMaxMs);
      const std::int64_t from = saturating_sub(timing->start, pad);
      const std::int64_t to = saturating_add(timing->end, pad);
      const std::size_t w = retime_first(chars_, [&](const auto& c) { return c.target_end_ms >= from; });
      hi = std::max(w, retime_first(chars_, [&](const auto& c) { return c.target_start_ms > to; }));
      lo = std::max(w, cursor_ >= kWindowSearchBack ? cursor_ - kWindowSearchBack : 0);
    }
    return video_template_match_subtitle_chars_in_range(chars_, sub, lo, hi);
  }

  void write(Json& entry, const SubtitleCharMatch& match) const {
    const VideoTemplateCharTime& first = chars_[match.first];
    const VideoTemplateCharTime& last = chars_[match.last];
    const std::int64_t start = first.target_start_ms;
    const std::int64_t end = std::max(last.target_end_ms, saturating_add(start, kMinimumSubtitleMs));
    // The line holding most of the matched characters; on a tie the one met first.
    std::vector<std::string> order;
    std::map<std::string, std::size_t> counts;
    for (std::size_t i = match.first; i <= match.last; ++i) {
      const std::string& id = chars_[i].line_id;
      // Blank ids are neither counted nor listed; if all are blank, the first character's id stays
      // the main one.
      if (trim_unicode(id).empty()) continue;
      if (counts[id]++ == 0) order.push_back(id);
    }
    std::string main_id = first.line_id;
    std::size_t best = 0;
    for (const std::string& id : order) {
      if (counts[id] > best) {
        best = counts[id];
        main_id = id;
      }
    }
    entry["start_ms"] = start;
    entry["end_ms"] = end;
    entry["speech_start_ms"] = start;
    entry["speech_end_ms"] = end;
    entry["duration_ms"] = saturating_sub(end, start);
    entry["source_start_ms"] = first.source_start_ms;
    entry["source_end_ms"] = last.source_end_ms;
    entry["source_word_start_idx"] = first.word_idx;
    entry["source_word_end_idx"] = last.word_idx;
    entry["source_line_id"] = main_id;
    // Character positions count within one line, so a pair of them makes sense only when both ends
    // share it. The end is exclusive: positions 3 to 7 are written as 3 and 8.
    if (first.line_id == last.line_id) {
      entry["source_text_start"] = first.char_index;
      entry["source_text_end"] = last.char_index + 1;
    }
    if (!order.empty()) entry["source_line_ids"] = order;
    entry["timing_source"] = "asr_word_timeline";
  }

  std::vector<VideoTemplateCharTime> chars_;
  std::set<std::string> known_;
  // Index into chars_ from which the text searches take their starting point.
  std::size_t cursor_ = 0;
  std::size_t placed_ = 0;
};

}  // namespace

Json retime_sidecar_subtitles_by_asr_words(const Json& subtitles, const std::filesystem::path& task_dir,
                                           const Json& line_timeline) {
  if (!subtitles.is_array()) return subtitles;
  std::vector<VideoTemplateCharTime> chars = retime_char_timeline(task_dir, line_timeline);
  if (chars.empty()) return subtitles;
  SubtitleRetimer retimer(std::move(chars));
  Json out = Json::array();
  for (const Json& entry : subtitles) {
    if (auto kept = retimer.place(entry)) out.push_back(std::move(*kept));
  }
  // With nothing placed, the original list is returned, so entries that place left out are present
  // again.
  return retimer.placed() == 0 ? subtitles : out;
}

}  // namespace kanvo::workbench_edit
