// Subtitle text primitives. Characters are Unicode scalar values throughout; lengths and
// positions count them, never bytes.
#include "workbench_edit/text_matching.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/text.h"
#include "video_template_library/video_template_preview.h"

namespace kanvo::workbench_edit {

namespace {

// next_scalar moves pos on, so the loop header has no step of its own. The byte count is an upper
// bound for the number of scalars.
std::u32string scalars_of(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_scalar(text, pos));
  return out;
}

std::string utf8_of(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t c : scalars) append_utf8(out, c);
  return out;
}

// The ASCII and CJK ideograph ranges are answered directly; other characters go through the
// Unicode property lookups.
bool is_align_char(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return true;
  if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
  return is_unicode_alphabetic(c) || is_unicode_number(c);
}

// The style that decides the multi-line kind: `style_level` when present, else `style_id`.
std::string style_of(const Json& entry) {
  const Json* chosen = json_get(entry, "style_level");
  if (chosen == nullptr) chosen = json_get(entry, "style_id");
  // A `style_level` that is present but not a string gives "01" without a look at `style_id`.
  if (chosen == nullptr || !chosen->is_string()) return "01";
  return chosen->get<std::string>();
}

}  // namespace

std::string video_template_text_value(const Json& entry) {
  if (auto text = nonblank_json_string(entry, "text")) return *std::move(text);
  std::string joined;
  for (const std::string& line : video_template_library::trimmed_text_lines(json_get(entry, "lines"))) joined += line;
  return joined;
}

// Kept characters are copied as their original bytes, not encoded again: "ab | c" becomes "abc".
std::string video_template_text_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c) || c == U'|' || c == U'\uFF5C') continue;
    key.append(text.substr(begin, pos - begin));
  }
  return key;
}

// Subtitles and recognised words both pass through this filter, which is what makes their
// characters comparable one by one. A change here affects both sides and the character positions
// derived from them.
std::u32string video_template_align_chars(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    if (is_align_char(c)) out.push_back(c);
  }
  return out;
}

// Being a set, the result holds an id once even if both members name it.
std::set<std::string> video_template_source_line_ids(const Json& entry) {
  std::set<std::string> ids;
  if (auto id = nonblank_json_string(entry, "source_line_id")) ids.insert(*std::move(id));
  for (std::string& id : video_template_library::trimmed_text_lines(json_get(entry, "source_line_ids"))) ids.insert(std::move(id));
  return ids;
}

// With template lines "ab" and "cde", the text "abcdefg" is cut into "ab" and "cdefg".
std::vector<std::string> split_video_template_text_by_lengths(std::string_view text,
                                                              const std::vector<std::string>& lines) {
  const std::u32string chars = scalars_of(text);
  if (chars.empty()) return {};

  std::vector<std::size_t> lengths;
  for (const std::string& line : lines) {
    std::size_t visible = 0;
    for (std::size_t pos = 0; pos < line.size();) {
      if (!is_unicode_white_space(next_scalar(line, pos))) ++visible;
    }
    // Blank template lines give no length, so they never claim a piece.
    if (visible > 0) lengths.push_back(visible);
  }
  if (lengths.size() < 2) return {std::string(text)};

  std::vector<std::string> pieces;
  std::size_t begin = 0;
  // Stops once the text is used up: three characters against lengths 2, 2, 2 give pieces of 2 and
  // 1. Pieces that are blank after trimming are dropped too, so there can be fewer pieces than
  // template lines.
  for (std::size_t i = 0; i < lengths.size() && begin < chars.size(); ++i) {
    const bool last = i + 1 == lengths.size();
    const std::size_t end = last ? chars.size() : std::min(chars.size(), begin + lengths[i]);
    const std::string piece = utf8_of(std::u32string_view(chars).substr(begin, end - begin));
    const std::string_view trimmed = trim_unicode(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
    begin = end;
  }
  return pieces;
}

std::vector<std::string> workbench_subtitle_lines_for_text(std::string_view text, const Json& entry) {
  std::vector<std::string> lines = video_template_library::trimmed_text_lines(json_get(entry, "lines"));
  if (lines.empty() || style_of(entry) != "03") return {std::string(text)};

  const std::string text_key = video_template_text_key(text);
  // The same text apart from spacing and bars keeps the template's own line breaks.
  if (video_template_text_key(video_template_text_value(entry)) == text_key) return lines;

  const bool every_line_inside = std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const std::string key = video_template_text_key(line);
    // A line made up only of ignored characters has an empty key and does not stand in the way.
    return key.empty() || text_key.find(key) != std::string::npos;
  });
  if (every_line_inside) return lines;
  return split_video_template_text_by_lengths(text, lines);
}

namespace {

// The default value means rejection; last and score count only when accepted is set.
struct Candidate {
  bool accepted = false;
  std::size_t last = 0;
  std::size_t score = 0;
};

// Aligns sub against chars from s on, within [s, limit).
Candidate align_from(std::span<const VideoTemplateCharTime> chars, std::u32string_view sub, std::size_t s,
                     std::size_t limit) {
  const std::size_t m = sub.size();
  // Up to four characters must all be found, five to eight may lack one, longer texts two. The
  // skip budget grows as well: six characters allow four skipped ones.
  const std::size_t allowed_misses = m < 5 ? 0 : (m < 9 ? 1 : 2);
  const std::size_t skip_budget = m / 3 + 2;
  std::size_t p = s, j = 0, hits = 0, misses = 0, skipped = 0, last = s;

  const auto hit = [&] {
    last = p;
    ++hits;
    ++p;
    ++j;
  };
  while (j < m && p < limit) {
    // The subtitle's last character has no successor to resume at, so it cannot be passed over
    // here; if absent, it is counted after the loop.
    const bool miss_allowed = j + 1 < m && misses < allowed_misses;
    if (chars[p].ch == sub[j]) {
      hit();
      continue;
    }
    // For "abcdef" against "abdef", "c" is passed over at the "d", giving one miss and a score of
    // 3.
    if (miss_allowed && chars[p].ch == sub[j + 1]) {
      // sub[j] is absent from the speech; the next round hits at p.
      ++misses;
      ++j;
      continue;
    }
    // The first hit of a candidate is always at its start.
    if (hits == 0) return {};
    if (skipped >= skip_budget) return {};
    const std::size_t budget = skip_budget - skipped;
    bool resumed = false;
    // Takes the nearest place where the alignment can go on, preferring the expected character
    // over its successor at the same place. "abcdef" against "abxcdef" skips the "x" and scores 1.
    for (std::size_t q = p + 1; q < limit; ++q) {
      if (chars[q].ch == sub[j]) {
        skipped += q - p;
        p = q;
        hit();
        resumed = true;
        break;
      }
      if (miss_allowed && chars[q].ch == sub[j + 1]) {
        skipped += q - p;
        p = q;
        ++misses;
        ++j;
        resumed = true;
        break;
      }
      // Position p + budget has just been tried; going further would exceed the budget.
      if (q - p == budget) return {};
    }
    if (!resumed) {
      // The range ended within the budget: the rest of it counts as skipped, and the unmatched
      // characters become misses below.
      skipped += limit - p;
      break;
    }
  }
  misses += m - j;  // characters never reached count as absent
  if (misses > allowed_misses) return {};
  return {true, last, 3 * misses + skipped};
}

}  // namespace

std::optional<SubtitleCharMatch> video_template_match_subtitle_chars_in_range(
    std::span<const VideoTemplateCharTime> chars, std::u32string_view sub, std::size_t start, std::size_t end) {
  const std::size_t n = chars.size();
  if (sub.empty() || start >= n || end <= start) return std::nullopt;
  // The alignment also stops here, so a match never reaches past the requested range.
  const std::size_t limit = std::min(end, n);

  std::optional<SubtitleCharMatch> best;
  std::size_t best_score = 0;
  for (std::size_t s = start; s < limit; ++s) {
    const Candidate candidate = align_from(chars, sub, s, limit);
    if (!candidate.accepted) continue;
    const std::size_t span = candidate.last - s;
    // Every start is tried. A later one wins only with a lower score, or an equal score and a
    // strictly shorter span, so full ties stay with the earliest.
    if (best && (candidate.score > best_score ||
                 (candidate.score == best_score && span >= best->last - best->first))) {
      continue;
    }
    best = SubtitleCharMatch{s, candidate.last};
    best_score = candidate.score;
  }
  return best;
}

}  // namespace kanvo::workbench_edit
