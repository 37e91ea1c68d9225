/*
 * Converts download records and HTTP header values between text and typed values, and takes file
 * digests. Resume records go out as JSON and come back through a strict reader, while progress
 * records are only written. The header readers give nothing for input they do not accept, never a
 * partly filled value. response_state picks the validator that a resume record carries, and one
 * decimal parser serves ranges, delays and date fields alike. The functions share no mutable state
 * and need no order of calls.
 */
#include "engine_bridge/download_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/hashing.h"
#include "base/posix_io.h"

namespace kanvo::engine_bridge {

namespace {

using posix_io::errno_text;

std::optional<unsigned> parse_small(std::string_view text) {
  const auto v = parse_decimal_u64(text);
  // The bound keeps the narrowing to unsigned lossless. Leading zeros are fine: "06" gives 6.
  if (!v || *v > 100000) return std::nullopt;
  return static_cast<unsigned>(*v);
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; parse_http_date takes it from a name, which
// ensures that.
unsigned month_length(unsigned year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end; January and February belong
  // to the year before. For 1970-01-01 this makes y 1969.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years. 1969 gives era 4 and, below,
  // year 369 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: 1 January gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the zero to 1970-01-01. For that day, 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since the epoch; the weekday is not examined.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    // Blanks at the end of the text would otherwise add an empty field and break the count of six.
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  if (fields.size() != 6 || fields[5] != "GMT") return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month_it = std::find(kMonths.begin(), kMonths.end(), fields[2]);
  if (month_it == kMonths.end()) return std::nullopt;
  const auto month = static_cast<unsigned>(month_it - kMonths.begin()) + 1;
  const auto year = parse_small(fields[3]);
  if (!year || *year < 1970 || *year > 9999) return std::nullopt;
  const auto day = parse_small(fields[1]);
  // Checked after year and month because the limit depends on both: 29 Feb passes for 2024 and is
  // refused for 2023.
  if (!day || *day < 1 || *day > month_length(*year, month)) return std::nullopt;
  const std::string_view time = fields[4];
  const std::size_t c1 = time.find(':');
  // Without a first colon c2 is npos as well, so the next test covers both cases; it also refuses
  // a third colon.
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : time.find(':', c1 + 1);
  if (c2 == std::string_view::npos || time.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
  const auto hour = parse_small(time.substr(0, c1));
  const auto minute = parse_small(time.substr(c1 + 1, c2 - c1 - 1));
  const auto second = parse_small(time.substr(c2 + 1));
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The example above is day 9075, so 9075 * 86400 + 31777 = 784111777.
  return days_from_civil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records.

std::string write_resume_state(const ResumeState& state) {
  OrderedJson value = OrderedJson::object();
  value["validator"] = state.validator;
  value["use_etag"] = state.use_etag;
  // An unknown total is written as null, which parse_resume_state reads back as unknown.
  value["total_bytes"] = state.total_bytes ? OrderedJson(*state.total_bytes) : OrderedJson(nullptr);
  return to_compact(value);
}

std::optional<ResumeState> parse_resume_state(std::string_view text) {
  // A repeated member would leave it open which value counts, so such a record is refused.
  auto parsed = parse_json(text, JsonDuplicates::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  const auto validator = json_str(value, "validator");
  const auto use_etag = json_bool(value, "use_etag");
  if (!validator || !use_etag) return std::nullopt;
  ResumeState state{std::string(*validator), *use_etag, std::nullopt};
  if (const Json* total = json_get(value, "total_bytes"); total != nullptr && !total->is_null()) {
    state.total_bytes = json_value_u64(*total);
    // A total that is present but not an unsigned 64-bit number refuses the whole record; only a
    // missing or null one means unknown.
    if (!state.total_bytes) return std::nullopt;
  }
  return state;
}

std::optional<ResumeState> read_resume_state(const std::filesystem::path& path) {
  std::string text;
  if (posix_io::read_file(path, text) != 0) return std::nullopt;
  return parse_resume_state(text);
}

std::string_view stage_name(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::Downloading: return "downloading";
    case DownloadStage::Retrying: return "retrying";
    case DownloadStage::Verifying: return "verifying";
    case DownloadStage::Completed: return "completed";
    case DownloadStage::Failed: return "failed";
  }
  // Reached only by a value that matches no case above.
  return "failed";
}

OrderedJson progress_json(const DownloadProgress& p) {
  OrderedJson value = OrderedJson::object();
  value["download_id"] = p.download_id;
  value["label"] = p.label;
  value["downloaded_bytes"] = p.downloaded_bytes;
  value["total_bytes"] = p.total_bytes ? OrderedJson(*p.total_bytes) : OrderedJson(nullptr);
  value["attempt"] = p.attempt;
  value["stage"] = stage_name(p.stage);
  value["message"] = p.message ? OrderedJson(*p.message) : OrderedJson(nullptr);
  return value;
}

// ---------------------------------------------------------------------------------------------
// Header readers.

bool is_valid_header_text(std::string_view value) {
  // Bytes above 127 fail whether char is signed or not: they are either negative or greater than
  // '~'. An empty text passes.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::optional<std::string> header(const platform::HttpHeaders& headers, std::string_view name) {
  const std::string* value = platform::find_header(headers, name);
  if (value == nullptr || !is_valid_header_text(*value)) return std::nullopt;
  return *value;
}

ResumeState response_state(const platform::HttpHeaders& headers, std::optional<std::uint64_t> total_bytes) {
  if (const std::string* etag = platform::find_header(headers, "ETag")) {
    // An empty ETag settles the matter: the validator stays empty and Last-Modified is not
    // consulted.
    if (etag->empty()) return {"", true, total_bytes};
    // A weak tag, marked "W/", does not promise identical bytes and so cannot vouch for joining
    // two parts; Last-Modified is tried instead.
    if (is_valid_header_text(*etag) && !etag->starts_with("W/")) return {*etag, true, total_bytes};
  }
  if (auto modified = header(headers, "Last-Modified")) return {*modified, false, total_bytes};
  return {"", false, total_bytes};
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // One plus sign is allowed; "+" alone and "++5" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: 18446744073709551615 passes, and one
    // more is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = text.substr(0, slash);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_decimal_u64(range.substr(0, dash));
  const auto end = parse_decimal_u64(range.substr(dash + 1));
  const auto total = parse_decimal_u64(text.substr(slash + 1));
  // The end is inclusive and so must lie below the total: "bytes 100-199/1000" passes and covers
  // 100 bytes. A total of "*" is not a number and gives nothing.
  if (!start || !end || !total || *start > *end || *end >= *total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

std::optional<std::chrono::nanoseconds> retry_after_delay(const platform::HttpHeaders& headers,
                                                          std::chrono::system_clock::time_point now) {
  using std::chrono::nanoseconds;
  const auto value = header(headers, "Retry-After");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000'000);
  if (const auto seconds = parse_decimal_u64(text)) {
    // Nanoseconds in 64 bits hold about 9.2 billion seconds; longer delays are held at the maximum
    // instead of overflowing.
    return *seconds >= kMaxSeconds ? nanoseconds::max() : nanoseconds(std::chrono::seconds(*seconds));
  }
  const auto when = parse_http_date(text);
  if (!when) return std::nullopt;
  const auto now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t diff_seconds = *when - now_ns / 1'000'000'000;
  // Keeps the multiplication below within 64 bits: 9,000,000,000 seconds is 9e18 nanoseconds, just
  // under the limit of about 9.22e18.
  if (diff_seconds >= 9'000'000'000) return nanoseconds::max();
  // The current time's fraction is taken off: a date 10 whole seconds ahead, at a quarter past the
  // second, leaves 9.75 seconds. A past date comes out negative and becomes zero below.
  const std::int64_t diff = diff_seconds * 1'000'000'000 - now_ns % 1'000'000'000;
  return nanoseconds(std::max<std::int64_t>(diff, 0));
}

// ---------------------------------------------------------------------------------------------
// File digests.

Result<std::string> hash_file(const std::filesystem::path& path) {
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  Sha256 hash;
  if (const int error = sha256_fd(fd.get(), hash); error != 0) return fail(errno_text(error));
  return hash.finish_hex();
}

// Adds the package wording to hash_file's bare system error; a good digest passes through
// unchanged.
Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto digest = hash_file(path);
  if (!digest) return fail_fmt("读取资源包 SHA256 失败：{}", digest.error());
  return digest;
}

}  // namespace kanvo::engine_bridge
