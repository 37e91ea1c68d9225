/*
 * Turns loosely formed input into values that callers can use: request ids, file contents, JSON
 * fields and query parameters. The JSON accessors for both document types share one template each,
 * so they treat blank or missing values alike. Depending on the function, unusable input yields an
 * empty optional, a failed Result with a text, zero or a substitute.
 */
#include "base/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/hashing.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo {

namespace {

constexpr std::size_t kMaxRequestIdLength = 80;

// Tests the whole code point, so safe_request_id() narrows only ASCII characters to char.
bool is_request_id_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string of nothing but whitespace counts as absent; any other comes back trimmed.
template <class J>
std::optional<std::string> nonblank_string_of(const J& value, std::string_view key) {
  const auto text = json_str(value, key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

template <class J>
Result<std::string> required_string_of(const J& value, std::string_view key) {
  if (auto text = nonblank_string_of(value, key)) return std::move(*text);
  return fail_fmt("缺少 {}。", key);
}

template <class J>
std::uint64_t u64_or_zero(const J* value) {
  if (value == nullptr) return 0;
  return json_value_u64(*value).value_or(0);
}

}  // namespace

std::string safe_request_id(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    // Each code point becomes one character, so a multi-byte letter leaves a single underscore.
    mapped.push_back(is_request_id_char(c) ? static_cast<char>(c) : '_');
  }
  const std::size_t first = mapped.find_first_not_of('_');
  // Nothing usable is left, as with empty text. The id then comes from a hash of the original
  // text, so the same input gets the same id again.
  if (first == std::string::npos) return "request-" + sha256_hex(text).substr(0, 16);
  const std::size_t last = mapped.find_last_not_of('_');
  // Outer underscores go before the length limit applies: "_ab c_" maps to "_ab_c_", where first
  // is 1 and last is 4, giving the four characters "ab_c".
  return mapped.substr(first, std::min(last - first + 1, kMaxRequestIdLength));
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore the flag.
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(posix_io::errno_text(errno));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the type check holds for the very file that
  // is read below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(posix_io::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFileText));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  if (const int error = posix_io::read_all(fd.get(), bytes); error != 0) return fail(posix_io::errno_text(error));
  return bytes;
}

std::optional<Json> json_file_value(const std::filesystem::path& path) {
  auto read = read_regular_file(path);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> nonblank_json_string(const Json& value, std::string_view key) {
  return nonblank_string_of(value, key);
}

Result<std::string> required_json_string(const Json& value, std::string_view key) {
  return required_string_of(value, key);
}

Result<std::string> required_json_string(const OrderedJson& value, std::string_view key) {
  return required_string_of(value, key);
}

std::uint64_t value_as_u64(const Json* value) { return u64_or_zero(value); }
std::uint64_t value_as_u64(const OrderedJson* value) { return u64_or_zero(value); }

// The first matching name wins, compared after decoding. For "a=1&b", "b" gives an empty string,
// while "c" gives nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    // Without "=", eq is npos and the whole piece is the name.
    const std::string_view raw_name = piece.substr(0, eq);
    if (percent_decode(raw_name) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

namespace {

std::string decode_escapes(std::string_view bytes, bool plus_is_space) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // An escape needs two hex digits after the "%"; otherwise the "%" is copied as it stands, so
    // "%4" and "%zz" stay unchanged.
    if (c == '%' && i + 2 < bytes.size() &&
        hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". Output is not decoded again, so "%2541" ends
      // as "%41".
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// UTF-8 is repaired only after decoding, since one character may be spread over several escapes.
std::string percent_decode(std::string_view bytes) { return utf8_lossy(decode_escapes(bytes, true)); }

// Keeps "+" and returns the raw bytes, which need not be valid UTF-8.
std::string percent_decode_bytes(std::string_view bytes) { return decode_escapes(bytes, false); }

}  // namespace kanvo
