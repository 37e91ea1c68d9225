// Text helpers. UTF-8 decoding follows the "maximal subpart" replacement policy so that
// lossy text matches what other UTF-8 decoders show for the same bytes.
#include "base/text.h"

namespace kanvo {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or the length of its maximal
// invalid subpart (at least 1) with `valid` false.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& valid, char32_t& value) {
  // The caller must pass an index inside the text.
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid = false;
  if (b0 < 0x80) {
    valid = true;
    value = b0;
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the one-byte invalid
  // case, as do stray continuation bytes and anything above 0xF4.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // Only the second byte has narrower limits: after 0xE0 and 0xF0 they shut out overlong forms,
    // after 0xED the surrogates, and after 0xF4 values beyond U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) return j;
    const auto b = static_cast<unsigned char>(s[i + j]);
    const unsigned char l = (j == 1) ? lo : 0x80;
    const unsigned char h = (j == 1) ? hi : 0xBF;
    // The offending byte is not consumed: E2 82 41 returns 2, and 41 is then decoded by itself as
    // "A".
    if (b < l || b > h) return j;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  valid = true;
  return need + 1;
}

}  // namespace

// Expects a Unicode scalar value; surrogates and values above U+10FFFF are not checked for. U+20AC
// is written as E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    bool valid = false;
    char32_t value = 0;
    const std::size_t n = sequence_at(bytes, i, valid, value);
    if (!valid) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // One invalid byte can grow to three, so this is a starting size and not a bound.
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool valid = false;
    char32_t value = 0;
    const std::size_t n = sequence_at(bytes, i, valid, value);
    if (valid) {
      out.append(bytes.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

// Needs pos inside the text. It advances by at least one byte even on a broken sequence, so loops
// over it end.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  bool valid = false;
  char32_t value = 0;
  const std::size_t n = sequence_at(text, pos, valid, value);
  pos += n;
  return valid ? value : U'\uFFFD';
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so pos stays in front of the first character that is not white space.
    std::size_t next = pos;
    const char32_t c = next_scalar(text, next);
    if (!is_unicode_white_space(c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over at most three continuation bytes to a possible lead byte. For "a" followed
    // by E3 80 80, start goes from 3 to 1, U+3000 is decoded, and end becomes 1.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t probe = start;
    const char32_t c = next_scalar(text, probe);
    // The decoded sequence must finish exactly at end; otherwise the tail is malformed and
    // trimming stops there.
    if (probe != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string_view trim_matches(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays intact.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    // Counts the bytes that are not continuation bytes: 61 E2 82 AC gives 2.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(std::string(text));
}

// Native paths may hold arbitrary bytes; where some were replaced, the text no longer leads back
// to the same file.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace kanvo
