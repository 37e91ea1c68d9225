// Byte tests on eight bytes at once, shared by the JSON writer and the kept-document scanner:
// most strings of a document are plain ASCII with nothing to escape.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kanvo::json_words {

static_assert(std::endian::native == std::endian::little, "the first matching byte is the lowest set bit");

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteHighs = 0x8080808080808080ULL;

// Non-zero when some byte of `w` is zero (exact for the word as a whole); its lowest set bit
// is in the first zero byte.
constexpr std::uint64_t zero_byte(std::uint64_t w) { return (w - kByteOnes) & ~w & kByteHighs; }

// High bits of the bytes below 0x20, quotes and backslashes (exact for the word as a whole;
// its lowest set bit is in the first such byte).
constexpr std::uint64_t escaped_bytes(std::uint64_t w) {
  return ((w - kByteOnes * 0x20) & ~w & kByteHighs) | zero_byte(w ^ (kByteOnes * '"')) |
         zero_byte(w ^ (kByteOnes * '\\'));
}

inline std::uint64_t load_word(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

// Where the first byte at or after `from` stands that ends a plain run inside a string: a
// quote, a backslash, a control character or a byte that is not ASCII (text.size() when none).
inline std::size_t plain_run_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t w = load_word(text.data() + at);
    if (const std::uint64_t stop = escaped_bytes(w) | (w & kByteHighs)) {
      return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    }
  }
  for (; at < text.size(); ++at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
  }
  return at;
}

// Where the first quote or backslash at or after `from` stands (text.size() when none).
inline std::size_t quote_or_backslash(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t w = load_word(text.data() + at);
    if (const std::uint64_t stop = zero_byte(w ^ (kByteOnes * '"')) | zero_byte(w ^ (kByteOnes * '\\'))) {
      return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    }
  }
  for (; at < text.size(); ++at) {
    if (text[at] == '"' || text[at] == '\\') break;
  }
  return at;
}

}  // namespace kanvo::json_words
