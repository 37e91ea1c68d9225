// The checking scanner behind the kept-document readers and the tree builder: it accepts
// exactly the JSON texts the JSON library's parser accepts, building nothing itself.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_words.h"

namespace kanvo::json_scan {

inline constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the first array or object opens one level deeper than kMaxJsonDepth, counted outside
// strings (the text need not be valid JSON); nothing when the text stays within.
inline std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Skip the string: up to the next quote that no backslash escapes.
      for (++i; i < text.size(); ++i) {
        i = json_words::quote_or_backslash(text, i);
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') break;
        ++i;  // the escaped character
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// ---- Values of what the scanner has checked ----

inline unsigned hex_digit(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

inline unsigned hex4_at(const char* at) {
  return hex_digit(at[0]) << 12 | hex_digit(at[1]) << 8 | hex_digit(at[2]) << 4 | hex_digit(at[3]);
}

inline char* put_utf8(char* out, unsigned code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | code >> 6);
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | code >> 12);
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | code >> 18);
    *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The length of a checked string's characters (the text between its quotes) once its escapes
// are decoded.
inline std::size_t decoded_size(std::string_view raw) {
  std::size_t size = raw.size();
  for (std::size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at)) {
    if (raw[at + 1] != 'u') {
      size -= 1;  // two bytes written, one meant
      at += 2;
      continue;
    }
    const unsigned code = hex4_at(raw.data() + at + 2);
    if (code >= 0xD800 && code <= 0xDBFF) {
      size -= 12 - 4;  // a surrogate pair: a character of four bytes
      at += 12;
    } else {
      size -= 6 - (code < 0x80 ? 1 : code < 0x800 ? 2 : 3);
      at += 6;
    }
  }
  return size;
}

// Decodes a checked string's characters (the text between its quotes) to `out` and answers
// their length. No escape decodes longer than it is written, so `out` may be raw.data()
// itself: the text is then decoded in place.
inline std::size_t decode_checked(std::string_view raw, char* out) {
  const char* at = raw.data();
  const char* const end = at + raw.size();
  char* to = out;
  while (at < end) {
    const auto* slash = static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(end - at)));
    const char* run_end = slash != nullptr ? slash : end;
    if (to != at) std::memmove(to, at, static_cast<std::size_t>(run_end - at));
    to += run_end - at;
    if (slash == nullptr) break;
    const char e = slash[1];
    at = slash + 2;
    switch (e) {
      case 'b': *to++ = '\b'; break;
      case 'f': *to++ = '\f'; break;
      case 'n': *to++ = '\n'; break;
      case 'r': *to++ = '\r'; break;
      case 't': *to++ = '\t'; break;
      case 'u': {
        unsigned code = hex4_at(at);
        at += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // The scanner let through only a high surrogate followed by "\u" and a low one.
          code = 0x10000 + ((code - 0xD800) << 10) + (hex4_at(at + 2) - 0xDC00);
          at += 6;
        }
        to = put_utf8(to, code);
        break;
      }
      default: *to++ = e;  // '"', '\\', '/'
    }
  }
  return static_cast<std::size_t>(to - out);
}

// A number as the JSON library makes it: an integer without fraction or exponent is unsigned
// when not negative and signed when negative ("-0" too), and a float once it leaves 64 bits;
// floats rounded as strtod rounds them.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Integer, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t integer = 0;
  double floating = 0;
};

// The value of a number's text JsonScanner::number_text has checked (`integral` as it told);
// nothing for a number the library refuses (one that overflows a double).
inline std::optional<Number> number_of(const char* first, const char* last, bool integral) {
  Number number;
  if (integral) {
    const bool negative = *first == '-';
    const char* digits = first + (negative ? 1 : 0);
    std::uint64_t value = 0;
    bool fits = last - digits <= 20;
    for (const char* d = digits; fits && d < last; ++d) {
      fits = !__builtin_mul_overflow(value, 10u, &value) &&
             !__builtin_add_overflow(value, static_cast<unsigned>(*d - '0'), &value);
    }
    if (fits && !negative) {
      number.unsigned_value = value;
      return number;
    }
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (fits && value <= kMostNegative) {
      number.kind = Number::Kind::Integer;
      number.integer = value == kMostNegative ? INT64_MIN : -static_cast<std::int64_t>(value);
      return number;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value unset; strtod gives what the parser gives (0 or a denormal on
    // underflow, infinity on overflow).
    const std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  number.kind = Number::Kind::Float;
  number.floating = value;
  return number;
}

// Accepts exactly the JSON texts the parser accepts (no comments, nothing after the value,
// non-finite numbers refused, strings in well-formed UTF-8 with paired surrogate escapes),
// without building anything.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : t_(text) {}

  // Tells `done` now and then, as the scanner moves on, that the text before a position will
  // not be read again.
  void on_progress(std::function<void(std::size_t)> done, std::size_t step) {
    done_ = std::move(done);
    step_ = step;
    next_report_ = step;
  }

  std::size_t position() const { return i_; }
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void advance() { ++i_; }
  void seek(std::size_t at) { i_ = at; }

  // The parser skips one UTF-8 byte order mark before the document.
  bool skip_bom() {
    if (t_.empty() || static_cast<unsigned char>(t_[0]) != 0xEF) return true;
    if (t_.size() < 3 || static_cast<unsigned char>(t_[1]) != 0xBB || static_cast<unsigned char>(t_[2]) != 0xBF) {
      return false;
    }
    i_ = 3;
    return true;
  }

  void skip_space() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
      // Pretty text indents each line with a run of spaces: past it eight bytes at a time.
      while (i_ + 8 <= t_.size()) {
        const std::uint64_t other = json_words::load_word(t_.data() + i_) ^ (json_words::kByteOnes * ' ');
        if (other != 0) {
          i_ += static_cast<std::size_t>(std::countr_zero(other)) / 8;
          break;
        }
        i_ += 8;
      }
    }
  }

  // At an opening quote: past the closing one. `escaped` tells whether the text held escapes.
  bool string(bool& escaped) {
    escaped = false;
    ++i_;
    while (true) {
      i_ = json_words::plain_run_end(t_, i_);
      if (i_ >= t_.size()) return false;
      const auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        escaped = true;
        if (!escape()) return false;
        continue;
      }
      // Characters beyond ASCII mostly come in runs (CJK text): read them one after another.
      do {
        if (!utf8_sequence()) return false;
      } while (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) >= 0x80);
    }
  }

  // At an opening quote: past the closing one, with the characters between the quotes.
  bool string(std::string_view& raw, bool& escaped) {
    const std::size_t start = i_;
    if (!string(escaped)) return false;
    raw = t_.substr(start + 1, i_ - start - 2);
    return true;
  }

  // At a number's first byte: past its text, checked against the grammar only. `integral`
  // tells that it has neither fraction nor exponent.
  bool number_text(bool& integral, bool& exponent) {
    integral = true;
    exponent = false;
    if (t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) return false;
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    } else {
      return false;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      integral = false;
      ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      integral = false;
      exponent = true;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    return true;
  }

  // At a number's first byte: past its text, and its value as the library makes it; nothing for
  // a number the library refuses.
  std::optional<Number> number_value() {
    const std::size_t start = i_;
    bool integral = true;
    bool exponent = false;
    if (!number_text(integral, exponent)) return std::nullopt;
    return number_of(t_.data() + start, t_.data() + i_, integral);
  }

  bool number() {
    const std::size_t start = i_;
    bool integral = true;
    bool exponent = false;
    if (!number_text(integral, exponent)) return false;
    // Without an exponent a token this short cannot overflow a double; the parser refuses any
    // number whose value does.
    if (!exponent && i_ - start <= 300) return true;
    const std::string token(t_.substr(start, i_ - start));
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // One whole value, inside `outer_depth` open arrays and objects.
  bool value(std::size_t outer_depth) {
    // '{' or '[' per open container; kept from one value to the next, so that skipping many
    // small containers allocates once.
    std::vector<char>& open = open_;
    open.clear();
    while (true) {
      if (i_ >= next_report_) report();
      skip_space();
      if (i_ >= t_.size()) return false;
      const char c = t_[i_];
      bool done = true;  // a whole value was read
      if (c == '{' || c == '[') {
        if (outer_depth + open.size() + 1 > kMaxJsonDepth) return false;
        ++i_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (i_ < t_.size() && t_[i_] == close) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          done = false;
        }
      } else if (c == '"') {
        bool escaped = false;
        if (!string(escaped)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        return false;
      }
      if (!done) continue;
      // After a value: close containers until one continues with another element.
      while (true) {
        if (open.empty()) return true;
        skip_space();
        if (i_ >= t_.size()) return false;
        const char top = open.back();
        if (t_[i_] == ',') {
          ++i_;
          if (top == '{' && !member_name()) return false;
          break;
        }
        if (t_[i_] != (top == '{' ? '}' : ']')) return false;
        ++i_;
        open.pop_back();
      }
    }
  }

  // Only space after the document. The parser reads a NUL byte as the end of its input, but
  // the depth bound holds for the whole text, the bytes after the NUL included.
  bool finished() {
    skip_space();
    return i_ >= t_.size() || (t_[i_] == '\0' && !too_deep_at(t_.substr(i_)));
  }

  // A member's name and the colon after it.
  bool member_name() {
    skip_space();
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    bool escaped = false;
    if (!string(escaped)) return false;
    skip_space();
    if (i_ >= t_.size() || t_[i_] != ':') return false;
    ++i_;
    return true;
  }

 private:
  bool hex4(unsigned& code) {
    if (i_ + 4 > t_.size()) return false;
    const char* first = t_.data() + i_;
    const auto [end, error] = std::from_chars(first, first + 4, code, 16);
    if (error != std::errc() || end != first + 4) return false;
    i_ += 4;
    return true;
  }

  bool escape() {
    ++i_;
    if (i_ >= t_.size()) return false;
    const char e = t_[i_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return false;
    }
    unsigned code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code < 0xD800 || code > 0xDBFF) return true;
    if (t_.substr(i_, 2) != "\\u") return false;
    i_ += 2;
    unsigned low = 0;
    return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
  }

  // One multi-byte character, well-formed as RFC 3629 has it.
  bool utf8_sequence() {
    // Most CJK text: a lead byte E1-EC takes any two continuation bytes.
    if (i_ + 2 < t_.size()) {
      const auto lead = static_cast<unsigned char>(t_[i_]);
      if (lead >= 0xE1 && lead <= 0xEC && (static_cast<unsigned char>(t_[i_ + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(t_[i_ + 2]) & 0xC0) == 0x80) {
        i_ += 3;
        return true;
      }
    }
    const auto at = [&](std::size_t k) -> unsigned {
      return i_ + k < t_.size() ? static_cast<unsigned char>(t_[i_ + k]) : 0u;
    };
    const unsigned b0 = at(0);
    const auto cont = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
      const unsigned b = at(k);
      return b >= low && b <= high;
    };
    std::size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = cont(1) ? 2 : 0;
    } else if (b0 == 0xE0) {
      length = cont(1, 0xA0) && cont(2) ? 3 : 0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      length = cont(1) && cont(2) ? 3 : 0;
    } else if (b0 == 0xED) {
      length = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (b0 == 0xF0) {
      length = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      length = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (b0 == 0xF4) {
      length = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    i_ += length;
    return length > 0;
  }

  void report() {
    if (done_) done_(i_);
    next_report_ = i_ + step_;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<char> open_;
  std::function<void(std::size_t)> done_;
  std::size_t step_ = 0;
  std::size_t next_report_ = static_cast<std::size_t>(-1);
};

}  // namespace kanvo::json_scan
