/*
 * Gives review lines their ids and reconciles their times with the words they hold. Times are read
 * in one of two ways: a line flagged `seconds` is taken as written, while a line from outside goes
 * through the time rule. The sanitising step measures the span of the words, compares it with the
 * line's own times through the same readers, and on a mismatch replaces the times and sets the
 * flag, so later reads follow the new values.
 */
#include "workbench_edit/review_lines.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {

namespace {

// Words farther than this from the line's own times mean the line's times are stale.
constexpr double kFarFromWords = 2.0;

std::optional<std::string> non_blank_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A missing or non-numeric time reads as 0 in both modes. A line with neither time therefore
// becomes 0 to 0, which the sanitising step treats as unusable.
double computed_or_rule(const ReviewLine& line, std::string_view key, std::string_view ms_key) {
  if (line.seconds) {
    const Json* value = json_get(line.value, key);
    return value != nullptr ? json_value_f64(*value).value_or(0.0) : 0.0;
  }
  return read_time(line.value, key, ms_key).value_or(0.0);
}

}  // namespace

std::string line_id(const Json& line, std::size_t position) {
  const Json* id = json_get(line, "line_id");
  if (id == nullptr) id = json_get(line, "id");
  if (id != nullptr) {
    if (auto text = non_blank_text(*id)) return std::move(*text);
  }
  // Position 0 gives "line_001"; an `index` of 12 gives "line_012", and 1234 stays "line_1234"
  // because the width is a minimum.
  std::uint64_t number = position + 1;
  if (const Json* index = json_get(line, "index")) {
    if (const auto whole = json_value_u64(*index)) number = *whole;
  }
  return fmt::format("line_{:03}", number);
}

double line_start(const ReviewLine& line) { return computed_or_rule(line, "start", "start_ms"); }
double line_end(const ReviewLine& line) { return computed_or_rule(line, "end", "end_ms"); }

std::vector<std::int64_t> line_word_indices(const Json& line) {
  std::vector<std::int64_t> out;
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return out;
  for (const Json& word : *words) {
    if (const Json* idx = json_get(word, "idx")) {
      if (const auto value = json_value_i64(*idx)) out.push_back(*value);
    }
  }
  return out;
}

ReviewLine sanitize_review_line(ReviewLine line, std::size_t position) {
  if (!line.value.is_object()) return line;
  const Json* words = json_arr(line.value, "words");
  if (words == nullptr) return line;
  double first = std::numeric_limits<double>::infinity();
  double last = 0.0;
  bool counted = false;
  for (const Json& word : *words) {
    // Word times come from outside: the time rule applies.
    const double start = read_time(word, "start", "start_ms").value_or(0.0);
    const double end = read_time(word, "end", "end_ms").value_or(0.0);
    // A word that ends before it starts is left out of the span; one with equal times still
    // counts.
    if (start > end) continue;
    counted = true;
    first = std::min(first, start);
    last = std::max(last, end);
  }
  if (!counted) return line;
  const double start = line_start(line);
  const double end = line_end(line);
  // Written as a negated comparison so that equal times, and NaN, also count as unusable.
  const bool unusable = !(start < end);
  // The gap between the two spans is measured, so an overlapping line is not far, whatever its
  // length. With words at 10.0 to 12.0, a line starting at 14.5 is 2.5 s off and gets rewritten;
  // one starting at exactly 14.0 is kept.
  const bool far = start - last > kFarFromWords || first - end > kFarFromWords;
  if (!unusable && !far) return line;

  line.seconds = true;
  line.value["start"] = first;
  line.value["end"] = last;
  // The id the line already answers to, so a deletion sent under it still matches.
  if (!line.value.contains("line_id")) line.value["line_id"] = line_id(line.value, position);
  return line;
}

}  // namespace kanvo::workbench_edit
