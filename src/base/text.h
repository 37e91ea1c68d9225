// Text helpers shared by every subsystem: lossy UTF-8, Unicode white-space trimming,
// ASCII case folding, scalar counting and paths built from outside text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kanvo {

// Bytes read as UTF-8; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// What a read reports for bytes that are not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// Unicode character properties as the installed ICU reads them (its Unicode version decides
// characters assigned later).
bool is_unicode_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_unicode_number(char32_t c);
// Full Unicode lower-casing with the root locale (ICU): "\u212AEY" gives "key", "İ" gives "i̇".
// Text that is not valid UTF-8 is read lossily first.
std::string unicode_lower(std::string_view text);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
// Removes every `c` from both ends ("\"\"a\"" gives "a").
std::string_view trim_matches(std::string_view text, char c);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Decodes the scalar at `pos` of valid UTF-8 and advances `pos`; U+FFFD on a broken sequence.
char32_t next_scalar(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// A path from outside text; nothing when the text holds a NUL (it would cut the path short).
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// A path's bytes as UTF-8 text (lossy).
std::string path_text(const std::filesystem::path& path);

}  // namespace kanvo
