// The JSON writer is ours because the stored hashes depend on exact text: nlohmann's dump()
// writes floats as "12" / "1e-07" and escapes differently from the system's form.
#include "base/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <zstd.h>

#include "base/json_scanner.h"
#include "base/json_tree.h"
#include "base/json_words.h"
#include "base/lean_json.h"
#include "base/text.h"

namespace kanvo {

namespace {

std::string strip_parser_prefix(std::string what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

// Where the first array or object opens one level deeper than kMaxJsonDepth, as the parser
// would report it ("line L, column C", both from 1); nothing when the text stays within.
// Brackets inside strings do not count; the text need not be valid JSON.
std::optional<std::string> too_deep(std::string_view text) {
  const auto at = json_scan::too_deep_at(text);
  if (!at) return std::nullopt;
  const std::string_view before = text.substr(0, *at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = *at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format("parse error at line {}, column {}: nesting deeper than {} levels", line, column, kMaxJsonDepth);
}

template <class J>
std::optional<Result<J>> fast_tree(std::string_view text, JsonDuplicates duplicates) {
  if constexpr (std::is_same_v<J, Json>) {
    return json_tree::build(text, duplicates);
  } else {
    return json_tree::build_ordered(text, duplicates);
  }
}

template <class J>
Result<J> library_parse(std::string_view text, JsonDuplicates duplicates) {
  // The parser itself is iterative, but every consumer of a value (walks, the writer, the
  // sanitisers) recurses: a bound here bounds all of them.
  if (auto deep = too_deep(text)) return fail(std::move(*deep));
  try {
    if (duplicates == JsonDuplicates::LastWins) return J::parse(text.begin(), text.end());
    // One key set per open object; the callback sees keys before their values.
    std::vector<std::unordered_set<std::string>> open_keys;
    std::optional<std::string> duplicate;  // an empty name can repeat too
    auto callback = [&](int /*depth*/, nlohmann::detail::parse_event_t event, J& parsed) {
      using E = nlohmann::detail::parse_event_t;
      if (event == E::object_start) {
        open_keys.emplace_back();
      } else if (event == E::object_end) {
        if (!open_keys.empty()) open_keys.pop_back();
      } else if (event == E::key && !open_keys.empty()) {
        const auto& key = parsed.template get_ref<const typename J::string_t&>();
        if (!open_keys.back().insert(key).second && !duplicate) duplicate = key;
      }
      return true;
    };
    J value = J::parse(text.begin(), text.end(), callback);
    if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const std::exception& e) {
    return fail(strip_parser_prefix(e.what()));
  }
}

template <class J>
Result<J> parse_impl(std::string_view text, JsonDuplicates duplicates) {
  // Most texts are well-formed: built in one pass, as the parser below would build them. Every
  // other text takes the parser's way, which gives the error its text.
  if (auto built = fast_tree<J>(text, duplicates)) return std::move(*built);
  if constexpr (!std::is_same_v<J, Json>) {
    // The parser's records look a name up member by member: a refused text of a large object
    // would take the square of its size. The error is worded alike for both kinds of value.
    auto generic = library_parse<Json>(text, duplicates);
    if (!generic) return fail(std::move(generic.error()));
  }
  return library_parse<J>(text, duplicates);
}

constexpr char kHex[] = "0123456789abcdef";

using json_words::kByteHighs;
using json_words::kByteOnes;
using json_words::zero_byte;

// Copies a few bytes, what most pieces of a document are, without a call: copies of fixed size
// that overlap, reading nothing outside the source.
[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from, std::size_t size) {
  if (size <= 3) {
    if (size == 0) return;
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  } else if (size <= 7) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else {
    std::memcpy(to, from, size);
  }
}

// Text gathered in a local buffer before it goes to `out`: a document is mostly short strings
// and punctuation, each too small to be worth an append of its own.
class TextBuffer {
 public:
  explicit TextBuffer(std::string& out) : out_(out) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { drain(); }

  [[gnu::always_inline]] void put(const char* data, std::size_t size) {
    if (size > kSize - used_) {
      put_long(data, size);
      return;
    }
    // A piece of known size (punctuation, literals) is one plain copy already.
    if (__builtin_constant_p(size)) {
      if (size != 0) std::memcpy(buf_ + used_, data, size);  // an empty view may hold no pointer
    } else {
      copy_bytes(buf_ + used_, data, size);
    }
    used_ += size;
  }
  [[gnu::always_inline]] void put(char c) {
    if (used_ == kSize) drain();
    buf_[used_++] = c;
  }
  // A string written as it stands, between quotes.
  void put_quoted(std::string_view text) {
    if (text.size() + 2 > kSize - used_) {
      put('"');
      put(text.data(), text.size());
      put('"');
      return;
    }
    buf_[used_] = '"';
    copy_bytes(buf_ + used_ + 1, text.data(), text.size());
    used_ += text.size() + 2;
    buf_[used_ - 1] = '"';
  }
  [[gnu::always_inline]] void newline(int indent, int depth) {
    const auto spaces = static_cast<std::size_t>(indent * depth);
    if (spaces <= kRowSpaces) {
      put(kRow + 1, spaces + 1);  // the line feed and the indentation in one piece
    } else {
      put('\n');
      drain();
      out_.append(spaces, ' ');
    }
  }

  // A comma, then a line break indented to `depth`.
  [[gnu::always_inline]] void comma_newline(int indent, int depth) {
    const auto spaces = static_cast<std::size_t>(indent * depth);
    if (spaces <= kRowSpaces) {
      put(kRow, spaces + 2);
    } else {
      put(',');
      newline(indent, depth);
    }
  }

  // The writer's output interface, as std::string has it.
  void push_back(char c) { put(c); }
  void append(const char* first, const char* last) { put(first, static_cast<std::size_t>(last - first)); }
  void append(std::string_view text) { put(text.data(), text.size()); }
  TextBuffer& operator+=(std::string_view text) {
    put(text.data(), text.size());
    return *this;
  }

  // The length of the text written so far.
  std::size_t size() const { return out_.size() + used_; }
  std::string& drained() {
    drain();
    return out_;
  }

 private:
  static constexpr std::size_t kSize = 16 * 1024;
  // A comma, a line feed and the most indentation written in one piece.
  static constexpr char kRow[] =
      ",\n                                                                              "
      "                                                                                  ";
  static constexpr std::size_t kRowSpaces = sizeof kRow - 3;

  [[gnu::noinline]] void drain() {
    out_.append(buf_, used_);
    used_ = 0;
  }
  [[gnu::noinline]] void put_long(const char* data, std::size_t size) {
    drain();
    if (size > kSize) {
      out_.append(data, size);
      return;
    }
    std::memcpy(buf_, data, size);
    used_ = size;
  }

  std::string& out_;
  std::size_t used_ = 0;
  char buf_[kSize];
};

// Hands the text written so far to a sink once it reaches `chunk` bytes, so a large document
// can go to a file without being held whole.
struct ChunkFlush {
  std::size_t chunk;
  const std::function<void(std::string_view)>& sink;
  void maybe(TextBuffer& out) const {
    if (out.size() < chunk) return;
    std::string& text = out.drained();
    sink(text);
    text.clear();
  }
};

// The writer below calls these for both kinds of output.
using ::kanvo::append_json_float;
using ::kanvo::append_json_string;

// Stands in for the text where only its length is wanted: counts what the writer appends.
struct TextLength {
  std::size_t n = 0;
  void push_back(char /*c*/) { ++n; }
  void append(const char* first, const char* last) { n += static_cast<std::size_t>(last - first); }
  void append(std::size_t count, char /*c*/) { n += count; }
  TextLength& operator+=(std::string_view text) {
    n += text.size();
    return *this;
  }
};

// Whether the string is written as it stands, between quotes: valid UTF-8 with nothing to
// escape. Told eight bytes at a time; UTF-8 is checked only when some byte is not ASCII.
bool written_as_is(std::string_view text) {
  bool plain = true;
  std::uint64_t seen = 0;  // every byte or'ed together: bit 7 set means some byte is not ASCII
  std::size_t at = 0;
  for (; plain && at + 8 <= text.size(); at += 8) {
    const std::uint64_t w = json_words::load_word(text.data() + at);
    plain = json_words::escaped_bytes(w) == 0;
    seen |= w;
  }
  if (plain && at < text.size() && text.size() >= 8) {
    // The last eight bytes, overlapping some already told plain.
    const std::uint64_t w = json_words::load_word(text.data() + text.size() - 8);
    plain = json_words::escaped_bytes(w) == 0;
    seen |= w;
    at = text.size();
  }
  if (text.size() >= 4 && text.size() < 8) {
    // Four to seven bytes, most names among them: two loads of four, overlapping.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text.data(), 4);
    std::memcpy(&last, text.data() + text.size() - 4, 4);
    const std::uint64_t w = std::uint64_t{first} | std::uint64_t{last} << 32;
    plain = json_words::escaped_bytes(w) == 0;
    seen |= w;
    at = text.size();
  }
  for (; plain && at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    plain = c >= 0x20 && c != '"' && c != '\\';
    seen |= c;
  }
  return plain && ((seen & kByteHighs) == 0 || is_valid_utf8(text));
}

template <class Out>
void put_json_string(Out& out, std::string_view text) {
  // Most strings need no escape: one pass to tell, then one copy.
  if (written_as_is(text)) {
    if constexpr (std::is_same_v<Out, TextBuffer>) {
      out.put_quoted(text);
    } else {
      out.push_back('"');
      out.append(text);
      out.push_back('"');
    }
    return;
  }
  // Strings should already be UTF-8; anything else is written as U+FFFD rather than raw bytes.
  const std::string repaired = is_valid_utf8(text) ? std::string() : utf8_lossy(text);
  const std::string_view s = repaired.empty() ? text : std::string_view(repaired);
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (esc != nullptr) {
      // Every short escape is two bytes.
      out.push_back(esc[0]);
      out.push_back(esc[1]);
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

// Room for any float's text: sign, 17 digits, point, exponent or leading zeros (24 at most).
constexpr std::size_t kFloatRoom = 48;

// Writes the float's text at `text` (kFloatRoom bytes) and tells where it ends. Shortest
// round-trip form: "12.0", "0.1", "1e-7", "1.5e16", "-0.0"; "null" when not finite.
char* float_text(char* text, double value) {
  char* out = text;
  const auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  const auto zeros = [&out](int count) {
    for (; count > 0; --count) *out++ = '0';
  };
  if (!std::isfinite(value)) {
    put("null");
    return out;
  }
  if (value == 0.0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
    return out;
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e+16", "3.0000000000000004e-01".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  char digit_buf[32];
  std::size_t digit_count = 0;
  for (const char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digit_buf[digit_count++] = ch;
  }
  const std::string_view digits(digit_buf, digit_count);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (negative) *out++ = '-';
  const int n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      if (n <= exponent + 1) {
        put(digits);
        zeros(exponent + 1 - n);
        put(".0");
      } else {
        put(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
        *out++ = '.';
        put(digits.substr(static_cast<std::size_t>(exponent + 1)));
      }
    } else {
      put("0.");
      zeros(-exponent - 1);
      put(digits);
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    put(digits.substr(1));
  }
  *out++ = 'e';
  return std::to_chars(out, text + kFloatRoom, exponent).ptr;
}

void append_json_string(TextBuffer& out, std::string_view text) { put_json_string(out, text); }

void append_json_float(TextBuffer& out, double value) {
  char text[kFloatRoom];
  out.put(text, static_cast<std::size_t>(float_text(text, value) - text));
}

void newline_indent(TextLength& out, int indent, int depth) { out.n += 1 + static_cast<std::size_t>(indent * depth); }

// How long append_json_string's text of `text` is.
void append_json_string(TextLength& out, std::string_view text) {
  if (written_as_is(text)) {
    out.n += text.size() + 2;
    return;
  }
  const std::string repaired = is_valid_utf8(text) ? std::string() : utf8_lossy(text);
  const std::string_view s = repaired.empty() ? text : std::string_view(repaired);
  std::size_t n = s.size() + 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) {
      n += 1;
    } else if (c < 0x20) {
      n += 5;
    }
  }
  out.n += n;
}

void append_json_float(TextLength& out, double value) {
  char text[kFloatRoom];
  out.n += static_cast<std::size_t>(float_text(text, value) - text);
}

template <class Out, class J>
void write_value(Out& out, const J& v, int indent, int depth, const ChunkFlush* flush = nullptr);

// Marks the binary values that hold compact JSON text ("kJSON" in ASCII).
constexpr std::uint64_t kPrewrittenSubtype = 0x6b4a534f4eULL;

// Marks the binary values that hold compact JSON text compressed (a zstd frame, "kJSZ").
constexpr std::uint64_t kCompressedSubtype = 0x6b4a535aULL;

// The bytes of a binary value of that subtype, or nothing.
template <class J>
std::optional<std::string_view> binary_of(const J& v, std::uint64_t subtype) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class J>
std::optional<std::string_view> prewritten_of(const J& v) {
  return binary_of(v, kPrewrittenSubtype);
}

// The length and zstd frame of a value made by CompressingText, or nothing.
template <class J>
std::optional<std::string_view> compressed_of(const J& v) {
  return binary_of(v, kCompressedSubtype);
}

// A compressed held value: the length of its text (eight bytes, little-endian), then a zstd frame.
constexpr std::size_t kSizeBytes = 8;

std::size_t compressed_text_size(std::string_view held) {
  if (held.size() < kSizeBytes) throw std::runtime_error("held JSON text: damaged");
  std::uint64_t size = 0;
  std::memcpy(&size, held.data(), kSizeBytes);
  return static_cast<std::size_t>(size);
}

// The held text handed to `sink` in pieces, in order.
template <class Sink>
void decompress_pieces(std::string_view held, Sink&& sink) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) throw std::bad_alloc();
  const std::string_view frame = held.substr(std::min(held.size(), kSizeBytes));
  const auto piece = std::make_unique_for_overwrite<char[]>(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t left = 1;
  while (left != 0) {
    ZSTD_outBuffer out{piece.get(), ZSTD_DStreamOutSize(), 0};
    left = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(left) || (left != 0 && out.pos == 0 && in.pos == in.size)) {
      throw std::runtime_error("held JSON text: damaged");
    }
    if (out.pos != 0) sink(std::string_view(piece.get(), out.pos));
  }
}

void newline_indent(TextBuffer& out, int indent, int depth) { out.newline(indent, depth); }

// Where the quote that closes the string opened before `from` stands (text.size() when none):
// a quote is escaped when an odd run of backslashes stands before it (each run counted once).
// Eight bytes at a time: most strings of a document are short keys and ids.
std::size_t closing_quote(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (;;) {
    while (at + 8 <= text.size()) {
      const std::uint64_t w = json_words::load_word(text.data() + at);
      if (const std::uint64_t found = zero_byte(w ^ (kByteOnes * '"'))) {
        at += static_cast<std::size_t>(std::countr_zero(found)) / 8;
        break;
      }
      at += 8;
    }
    while (at < text.size() && text[at] != '"') ++at;
    if (at >= text.size()) return text.size();
    std::size_t backslashes = 0;
    while (at - backslashes > from && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
    from = ++at;
  }
}

// Writes compact text as write_value would write its value at `depth`: the same text when
// compact, with the line breaks and indentation of pretty text otherwise.
// Only compact text is sized.
void write_prewritten(TextLength& out, std::string_view text, int /*indent*/, int /*depth*/,
                      const ChunkFlush* /*flush*/) {
  out.n += text.size();
}

// Where the first ',', '}' or ']' at or after `from` stands (text.size() when none): the end of
// a number or literal. Eight bytes at a time.
std::size_t value_run_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t w = json_words::load_word(text.data() + at);
    if (const std::uint64_t stop =
            zero_byte(w ^ (kByteOnes * ',')) | zero_byte(w ^ (kByteOnes * '}')) | zero_byte(w ^ (kByteOnes * ']'))) {
      return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    }
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

void write_prewritten(TextBuffer& pretty, std::string_view text, int indent, int depth, const ChunkFlush* flush) {
  if (indent == 0) {
    pretty.put(text.data(), text.size());
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '"': {
        std::size_t end = std::min(closing_quote(text, i + 1) + 1, text.size());
        // A name goes out with the separator after it.
        if (end < text.size() && text[end] == ':') {
          pretty.put(text.data() + i, end - i);
          pretty.put(": ", 2);
          i = end + 1;
          continue;
        }
        pretty.put(text.data() + i, end - i);
        i = end;
        continue;
      }
      case '{':
      case '[':
        if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
          pretty.put(text.data() + i, 2);
          i += 2;
          continue;
        }
        pretty.put(c);
        pretty.newline(indent, ++depth);
        break;
      case '}':
      case ']':
        pretty.newline(indent, --depth);
        pretty.put(c);
        break;
      case ',':
        if (flush) flush->maybe(pretty);
        pretty.comma_newline(indent, depth);
        break;
      case ':':
        pretty.put(": ", 2);
        break;
      default: {
        // A number or a literal, up to the next structural character.
        const std::size_t end = value_run_end(text, i + 1);
        pretty.put(text.data() + i, end - i);
        i = end;
        continue;
      }
    }
    ++i;
  }
}

void write_compressed(TextLength& out, std::string_view frame, int /*indent*/, int /*depth*/,
                      const ChunkFlush* /*flush*/) {
  out.n += compressed_text_size(frame);
}

// Compact text goes out piece by piece; pretty text is re-indented from the whole text, made for
// the while (it is written after the large parts of a document that are held compressed).
void write_compressed(TextBuffer& out, std::string_view frame, int indent, int depth, const ChunkFlush* flush) {
  if (indent == 0) {
    decompress_pieces(frame, [&](std::string_view piece) { out.put(piece.data(), piece.size()); });
    return;
  }
  std::string text;
  text.reserve(compressed_text_size(frame));
  decompress_pieces(frame, [&](std::string_view piece) { text += piece; });
  write_prewritten(out, text, indent, depth, flush);
}

// Before an element or member: the comma after the one before, and in pretty text the line
// break and indentation.
template <class Out>
void item_start(Out& out, bool first, int indent, int depth) {
  if constexpr (std::is_same_v<Out, TextBuffer>) {
    if (indent > 0 && !first) {
      out.comma_newline(indent, depth);
      return;
    }
  }
  if (!first) out.push_back(',');
  if (indent > 0) newline_indent(out, indent, depth);
}

template <class Out, class J>
void write_value(Out& out, const J& v, int indent, int depth, const ChunkFlush* flush) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_float:
      append_json_float(out, v.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, v.template get_ref<const typename J::string_t&>());
      return;
    case value_t::binary:
      if (const auto text = prewritten_of(v)) {
        write_prewritten(out, *text, indent, depth, flush);
      } else if (const auto frame = compressed_of(v)) {
        write_compressed(out, *frame, indent, depth, flush);
      } else {
        out += "null";
      }
      return;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        item_start(out, first, indent, depth + 1);
        first = false;
        write_value(out, item, indent, depth + 1, flush);
        if constexpr (std::is_same_v<Out, TextBuffer>) {
          if (flush) flush->maybe(out);
        }
      }
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        item_start(out, first, indent, depth + 1);
        first = false;
        append_json_string(out, it.key());
        out += indent > 0 ? ": " : ":";
        write_value(out, it.value(), indent, depth + 1, flush);
        if constexpr (std::is_same_v<Out, TextBuffer>) {
          if (flush) flush->maybe(out);
        }
      }
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// A lean document's compact text, written by the same pieces as Json's. The parse told which
// strings stand as they are written, so those are not looked at again.
struct LeanWriter {
  template <class Out>
  static void put_string(Out& out, std::string_view text, bool plain) {
    if (!plain) {
      append_json_string(out, text);
    } else if constexpr (std::is_same_v<Out, TextBuffer>) {
      out.put_quoted(text);
    } else {
      out.n += text.size() + 2;
    }
  }

  template <class Out>
  static void write(Out& out, const LeanValue& v) {
    switch (v.kind()) {
      case LeanValue::Kind::Null: out += "null"; return;
      case LeanValue::Kind::Boolean: out += v.u_.boolean ? "true" : "false"; return;
      case LeanValue::Kind::Integer: {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.u_.integer).ptr);
        return;
      }
      case LeanValue::Kind::Unsigned: {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.u_.unsigned_number).ptr);
        return;
      }
      case LeanValue::Kind::Float: append_json_float(out, v.u_.floating); return;
      case LeanValue::Kind::String: put_string(out, v.text(), (v.flags_ & LeanValue::kTextPlain) != 0); return;
      case LeanValue::Kind::Array: {
        out.push_back('[');
        bool first = true;
        // A parsed document nests at most kMaxJsonDepth deep.
        for (const LeanValue& element : v.elements()) {
          if (!first) out.push_back(',');
          first = false;
          write(out, element);
        }
        out.push_back(']');
        return;
      }
      case LeanValue::Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const LeanMember member : v.members()) {
          if (!first) out.push_back(',');
          first = false;
          put_string(out, member.name(), member.name_->plain != 0);
          out.push_back(':');
          write(out, member.value());
        }
        out.push_back('}');
        return;
      }
    }
  }
};

namespace {

template <class J>
std::string dump(const J& value, int indent) {
  std::string out;
  {
    TextBuffer buffer(out);
    write_value(buffer, value, indent, 0);
  }
  return out;
}

}  // namespace

Result<Json> parse_json(std::string_view text, JsonDuplicates duplicates) {
  return parse_impl<Json>(text, duplicates);
}

Result<OrderedJson> parse_ordered_json(std::string_view text, JsonDuplicates duplicates) {
  return parse_impl<OrderedJson>(text, duplicates);
}

std::string to_compact(const Json& value) { return dump(value, 0); }
void append_compact(std::string& out, const Json& value) {
  TextBuffer buffer(out);
  write_value(buffer, value, 0, 0);
}
std::size_t compact_size(const Json& value) {
  TextLength length;
  write_value(length, value, 0, 0);
  return length.n;
}

void append_compact(std::string& out, const LeanValue& value) {
  TextBuffer buffer(out);
  LeanWriter::write(buffer, value);
}
std::size_t compact_size(const LeanValue& value) {
  TextLength length;
  LeanWriter::write(length, value);
  return length.n;
}

namespace {

// The longest text a string of `bytes` bytes is written as: every byte escaped as \u00XX (a
// byte of invalid UTF-8 becomes U+FFFD, three bytes), and the quotes.
std::size_t string_bound(std::size_t bytes) { return 6 * bytes + 2; }

std::size_t size_bound(const Json& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
    case value_t::boolean: return 5;
    case value_t::number_integer:
    case value_t::number_unsigned: return 20;
    // Sign, 17 digits, point, exponent or leading zeros: 24 at most.
    case value_t::number_float: return 32;
    case value_t::string: return string_bound(v.get_ref<const std::string&>().size());
    case value_t::binary: {
      if (const auto text = prewritten_of(v)) return text->size();
      if (const auto frame = compressed_of(v)) return compressed_text_size(*frame);
      return 4;
    }
    case value_t::array: {
      std::size_t n = 2;
      for (const Json& item : v) n += size_bound(item) + 1;
      return n;
    }
    case value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
        n += string_bound(key.size()) + size_bound(item) + 2;
      }
      return n;
    }
  }
  return 0;
}

}  // namespace

std::size_t compact_size_bound(const Json& value) { return size_bound(value); }

namespace {

template <class J>
void pretty_chunks(const J& value, std::size_t chunk, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out.reserve(chunk + chunk / 4);
  const ChunkFlush flush{chunk, sink};
  {
    TextBuffer buffer(out);
    write_value(buffer, value, 2, 0, &flush);
  }
  if (!out.empty()) sink(out);
}

}  // namespace

void write_pretty_chunks(const Json& value, std::size_t chunk, const std::function<void(std::string_view)>& sink) {
  pretty_chunks(value, chunk, sink);
}
void write_pretty_chunks(const OrderedJson& value, std::size_t chunk,
                         const std::function<void(std::string_view)>& sink) {
  pretty_chunks(value, chunk, sink);
}
std::string to_compact(const OrderedJson& value) { return dump(value, 0); }

Json prewritten_json(std::string_view compact_text) {
  // Through byte pointers, so the copy is one block move rather than a loop converting chars.
  const auto* first = reinterpret_cast<const std::uint8_t*>(compact_text.data());
  return Json::binary(std::vector<std::uint8_t>(first, first + compact_text.size()), kPrewrittenSubtype);
}
Json prewritten_json(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  for (const std::string_view piece : pieces) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(piece.data());
    bytes.insert(bytes.end(), first, first + piece.size());
  }
  return Json::binary(std::move(bytes), kPrewrittenSubtype);
}

struct CompressingText::State {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{nullptr, &ZSTD_freeCCtx};
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;

  static std::size_t check(std::size_t code) {
    if (ZSTD_isError(code)) throw std::runtime_error(std::string("held JSON text: ") + ZSTD_getErrorName(code));
    return code;
  }
  void start() {
    bytes.assign(kSizeBytes, 0);
    size = 0;
  }
  // Feeds `piece` (or ends the frame), keeping what comes out; answers what is left to flush.
  std::size_t step(std::string_view piece, ZSTD_EndDirective mode) {
    std::uint8_t out_room[1 << 16];
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    std::size_t left = 0;
    do {
      ZSTD_outBuffer out{out_room, sizeof out_room, 0};
      left = check(ZSTD_compressStream2(context.get(), &out, &in, mode));
      bytes.insert(bytes.end(), out_room, out_room + out.pos);
    } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
    return left;
  }
};

CompressingText::CompressingText() : state_(std::make_unique<State>()) {
  state_->context.reset(ZSTD_createCCtx());
  if (!state_->context) throw std::bad_alloc();
  // The fastest level: what it saves of a document's large parts is most of them.
  State::check(ZSTD_CCtx_setParameter(state_->context.get(), ZSTD_c_compressionLevel, 1));
  state_->start();
}
CompressingText::~CompressingText() = default;

void CompressingText::add(std::string_view piece) {
  if (piece.empty()) return;
  state_->size += piece.size();
  state_->step(piece, ZSTD_e_continue);
}

Json CompressingText::finish() {
  state_->step({}, ZSTD_e_end);
  std::memcpy(state_->bytes.data(), &state_->size, kSizeBytes);
  state_->bytes.shrink_to_fit();
  Json held = Json::binary(std::move(state_->bytes), kCompressedSubtype);
  state_->start();
  return held;
}

bool compressed_text_pieces(const Json& value, const std::function<void(std::string_view)>& sink) {
  const auto held = compressed_of(value);
  if (!held) return false;
  decompress_pieces(*held, sink);
  return true;
}

std::optional<std::string_view> prewritten_text(const Json& value) { return prewritten_of(value); }
std::optional<std::string_view> prewritten_text(const OrderedJson& value) { return prewritten_of(value); }
std::string to_pretty(const Json& value) { return dump(value, 2); }
std::string to_pretty(const OrderedJson& value) { return dump(value, 2); }

void append_json_string(std::string& out, std::string_view text) { put_json_string(out, text); }

void append_json_float(std::string& out, double value) {
  char text[kFloatRoom];
  out.append(text, float_text(text, value));
}

}  // namespace kanvo
