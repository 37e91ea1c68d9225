// Checks on the texts the analysis reads for every segment, with the usual cases (ASCII, and the
// three-byte characters of most CJK text) decided without decoding a character.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace kanvo::video_template_analysis {

// Whether a character led by E4-EC, EE or EF (most CJK) stands whole at `pos`: with any two
// continuation bytes such a sequence is valid UTF-8, and it is never white space.
[[gnu::always_inline]] inline bool common_three_byte_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (!((lead >= 0xE4 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) || pos + 2 >= text.size()) return false;
  return (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
         (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80;
}

// An ASCII byte that is not white space: a text that starts (ends) with one has nothing to trim
// there.
inline bool ascii_not_space(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && !(byte >= 0x09 && byte <= 0x0D);
}

// trim_unicode(text).
inline std::string_view trimmed(std::string_view text) {
  if (!text.empty() && ascii_not_space(text.front()) && ascii_not_space(text.back())) return text;
  return trim_unicode(text);
}

// Whether the text is empty or white space only: trim_unicode_start(text).empty().
inline bool is_blank(std::string_view text) {
  if (text.empty()) return true;
  if (ascii_not_space(text.front()) || common_three_byte_at(text, 0)) return false;
  return trim_unicode_start(text).empty();
}

}  // namespace kanvo::video_template_analysis
