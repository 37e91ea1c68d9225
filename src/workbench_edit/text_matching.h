// Text primitives that tie subtitle entries to workbench lines and to recognised speech:
// the text of an entry, its comparison key and alignment characters, the line ids it names,
// the display lines of a multi-line subtitle, and the fuzzy location of a subtitle inside a
// timeline of recognised characters. All pure: no file, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::workbench_edit {

// One alignment character of the recognised speech, with the timing of the word it belongs to.
struct VideoTemplateCharTime {
  std::string line_id;
  std::int64_t word_idx = 0;
  // Position among the alignment characters of its line.
  std::uint64_t char_index = 0;
  std::int64_t target_start_ms = 0;
  std::int64_t target_end_ms = 0;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_ms = 0;
  char32_t ch = 0;
};

// Positions in the character list, both inclusive, first <= last.
struct SubtitleCharMatch {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const SubtitleCharMatch&) const = default;
};

// The trimmed `text`, or (when blank) the trimmed non-empty string `lines` joined without a
// separator; empty for anything else.
std::string video_template_text_value(const Json& entry);

// The text without white space, "|" and "｜": two texts are the same line when their keys match.
std::string video_template_text_key(std::string_view text);

// Letters and numbers of the text, in order (no case folding); everything else is dropped.
std::u32string video_template_align_chars(std::string_view text);

// The trimmed, non-empty `source_line_id` and `source_line_ids` of an entry.
std::set<std::string> video_template_source_line_ids(const Json& entry);

// Cuts the text into pieces as long as the template lines (white space not counted); the last
// piece takes the rest. Fewer than two non-blank template lines give the text itself, untrimmed.
std::vector<std::string> split_video_template_text_by_lengths(std::string_view text,
                                                              const std::vector<std::string>& lines);

// Display lines of a workbench line's text, given the subtitle entry used as its template: the
// text alone, except for a multi-line ("03") entry, whose lines are kept or cut to the text.
std::vector<std::string> workbench_subtitle_lines_for_text(std::string_view text, const Json& entry);

// Locates the subtitle's alignment characters among chars[start, end): a few characters may be
// absent from the speech and a few recognised characters skipped; the best placement has the
// fewest 3 × misses + skipped, then the shortest span, then the earliest start.
std::optional<SubtitleCharMatch> video_template_match_subtitle_chars_in_range(
    std::span<const VideoTemplateCharTime> chars, std::u32string_view sub, std::size_t start, std::size_t end);

}  // namespace kanvo::workbench_edit
