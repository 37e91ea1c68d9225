/*
 * Reads SRT subtitles into timed JSON items, measures a video with ffprobe, lists the media files
 * below a folder in a shuffled order, and counts or cuts text by visible width. These jobs share
 * no state and can be called in any order, though the timeline length is meant to be taken from
 * subtitle items. The helpers at the top do strict number reading, splitting and weighing, and
 * answer with an empty value instead of a guess when a text does not fit. Times are unsigned
 * milliseconds throughout.
 */
#include "template_packs/template_test.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <limits>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/descent_guard.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "platform/process.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

// Splits at every occurrence of `separator`; an empty text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  // The pieces are views into the caller's text, which has to outlive them. There is one more
  // piece than there are separators, so piece 0 can be read without a check.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

// One optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  text = trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Sets value to value * factor + addend and answers false on overflow. After a false answer the
// value may hold a wrapped sum, so callers must drop it.
bool checked_mul_add(std::uint64_t& value, std::uint64_t factor, std::uint64_t addend) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) return false;
  return !__builtin_add_overflow(product, addend, &value);
}

Json subtitle_item(std::uint64_t index, const std::vector<std::string>& lines, std::uint64_t start,
                   std::uint64_t end) {
  std::string text;
  for (const std::string& line : lines) {
    // The space goes between lines only: "Hi" and "there" give "Hi there", with the separate lines
    // kept under "lines".
    if (!text.empty()) text.push_back(' ');
    text += line;
  }
  Json item = Json::object();
  item["index"] = index;
  // Padded to at least three digits: 7 gives "line_007" and 1000 gives "line_1000".
  item["line_id"] = fmt::format("line_{:03}", index);
  item["text"] = std::move(text);
  item["lines"] = lines;
  item["start_ms"] = start;
  item["end_ms"] = end;
  // Unsigned subtraction, so end must not lie before start; the parser drops such cues before
  // calling.
  item["duration_ms"] = end - start;
  return item;
}

// Rust-style float reading: an optional sign, then digits, "inf", "infinity" or "nan".
std::optional<double> read_float(std::string_view text) {
  // The sign is taken off by hand because from_chars accepts no leading "+". A second sign is
  // refused, so "+-1" is no number.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const std::string lower = ascii_lower(text);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars has its own spellings for infinity and not-a-number; this filter leaves it plain
    // decimal text only.
    if (lower.find_first_not_of("0123456789.e+-") != std::string::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range readings saturate as the parse of a decimal literal would.
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
      // from_chars leaves the value untouched on a range error, so the exponent decides: "1e-400"
      // reads as 0 and "1e400" as infinity.
      value = lower.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// Widths are counted in halves: an ASCII character weighs 1, any other 2, and white space nothing.
// Two Latin letters thus count as one Chinese character.
std::uint32_t weight_of(char32_t c) {
  if (is_unicode_white_space(c)) return 0;
  return c < 0x80 ? 1 : 2;
}

bool has_media_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".mp4" alone is a hidden name without an extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  // An extension with broken bytes can match none of the listed ones. The rest of the name is not
  // tested, so a file with an undecodable stem is still taken.
  if (!is_valid_utf8(ext)) return false;
  static constexpr std::string_view kExtensions[] = {"jpg", "jpeg", "png", "webp", "bmp", "mp4",
                                                     "mov", "m4v",  "avi", "mkv",  "webm"};
  const std::string lower = ascii_lower(ext);
  return std::find(std::begin(kExtensions), std::end(kExtensions), lower) != std::end(kExtensions);
}

}  // namespace

// Works block by block: the first line holding "-->" gives the times, the lines before it (usually
// the cue number) are ignored, and those after it are the text. A block without times or with an
// unreadable time fails the whole file, but a cue with no text or no positive length is just left
// out.
Result<std::vector<Json>> parse_srt_subtitles(const fs::path& path) {
  std::string content;
  if (const int error = posix_io::read_file(path, content); error != 0) {
    return fail_fmt("读取 SRT 字幕失败：{}", posix_io::errno_text(error));
  }
  if (!is_valid_utf8(content)) return fail("读取 SRT 字幕失败：stream did not contain valid UTF-8");

  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // CRLF and a lone CR both become one "\n", so that the search for blank lines below needs to
    // know a single form.
    if (content[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      text.push_back(content[i]);
    }
  }

  std::vector<Json> items;
  for (const std::string_view block : split_at(text, "\n\n")) {
    std::vector<std::string_view> lines;
    for (const std::string_view raw : split_at(block, "\n")) {
      const std::string_view line = trim_unicode(raw);
      if (!line.empty()) lines.push_back(line);
    }
    // Extra blank lines between cues leave empty blocks, which are no error.
    if (lines.empty()) continue;
    const auto timing = std::find_if(lines.begin(), lines.end(),
                                     [](std::string_view line) { return line.find("-->") != std::string_view::npos; });
    if (timing == lines.end()) return fail("SRT 字幕格式不正确，缺少时间轴。");
    const std::vector<std::string_view> times = split_at(*timing, "-->");
    // Both pieces exist, because the timing line was chosen for holding "-->".
    const std::optional<std::uint64_t> start = srt_timestamp_ms(times[0]);
    if (!start) return fail_fmt("SRT 开始时间解析失败：{}", trim_unicode(times[0]));
    const std::optional<std::uint64_t> end = srt_timestamp_ms(times[1]);
    if (!end) return fail_fmt("SRT 结束时间解析失败：{}", trim_unicode(times[1]));
    if (*end <= *start) continue;
    // The line views are copied into strings here, as the item outlives the text they point into.
    std::vector<std::string> text_lines(timing + 1, lines.end());
    if (text_lines.empty()) continue;
    // Numbered by the items kept, not by the file's own numbers, so skipped cues leave no gaps.
    items.push_back(subtitle_item(items.size() + 1, text_lines, *start, *end));
  }
  if (items.empty()) return fail("SRT 字幕中没有可用字幕。");
  return items;
}

// "00:01:02,5" gives 0 hours, 1 minute, 2 seconds and 500 ms, so the total runs 0, 1, 62, 62500.
// All three colon-separated parts are required, and a dot works as well as a comma. Minutes and
// seconds above 59 are accepted and simply add up.
std::optional<std::uint64_t> srt_timestamp_ms(std::string_view raw) {
  std::string text(trim_unicode(raw));
  std::replace(text.begin(), text.end(), ',', '.');
  const std::vector<std::string_view> pieces = split_at(text, ":");
  if (pieces.size() != 3) return std::nullopt;
  const std::optional<std::uint64_t> hours = read_unsigned(pieces[0]);
  const std::optional<std::uint64_t> minutes = read_unsigned(pieces[1]);
  if (!hours || !minutes) return std::nullopt;
  const std::vector<std::string_view> second_parts = split_at(pieces[2], ".");
  const std::optional<std::uint64_t> seconds = read_unsigned(second_parts[0]);
  if (!seconds) return std::nullopt;
  std::uint64_t millis = 0;
  if (second_parts.size() > 1) {
    int digits = 0;
    // Takes the first three digits of the fraction and passes over other characters: "1234" gives
    // 123.
    for (const char c : second_parts[1]) {
      if (c < '0' || c > '9') continue;
      if (digits == 3) break;
      millis = millis * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    }
    // Pads on the right, since these are decimal places: "5" means 500 ms and "05" means 50 ms.
    for (; digits < 3; ++digits) millis *= 10;
  }
  std::uint64_t total = *hours;
  // Hours to minutes, to seconds, to milliseconds; the chain stops at the first overflow, and the
  // time then counts as unreadable.
  if (!checked_mul_add(total, 60, *minutes) || !checked_mul_add(total, 60, *seconds) ||
      !checked_mul_add(total, 1000, millis)) {
    return std::nullopt;
  }
  return total;
}

std::uint64_t srt_timeline_duration_ms(const std::vector<Json>& items) {
  // Takes the latest end, not the last item's, because cues may overlap or stand out of order. An
  // empty list gives 0.
  std::uint64_t longest = 0;
  for (const Json& item : items) {
    const Json* end = json_get(item, "end_ms");
    // Parsed documents hold non-negative integers as unsigned, built ones may hold them signed.
    if (end == nullptr || !end->is_number_integer()) continue;
    // The sign is tested before the unsigned reading, as a negative number would turn into a huge
    // length.
    if (end->is_number_unsigned() || end->get<std::int64_t>() >= 0) longest = std::max(longest, end->get<std::uint64_t>());
  }
  return longest;
}

// Has three outcomes: a length, an empty value when ffprobe is not installed or prints no usable
// number, and an error when it cannot be run or reports failure. Callers must tell the empty value
// from an error.
Result<std::optional<std::uint64_t>> probe_video_duration_ms(const fs::path& video) {
  const std::optional<fs::path> ffprobe = engine_bridge::find_ffmpeg_tool("ffprobe");
  if (!ffprobe) return std::optional<std::uint64_t>();
  // An absolute path keeps a name such as "-x.mp4" or "concat:a" from reading as an option or protocol.
  std::error_code ec;
  fs::path absolute = fs::absolute(video, ec);
  if (ec) absolute = video;
  platform::ProcessRequest request;
  request.program = *ffprobe;
  // These options make ffprobe print the bare number of seconds, with no section header or key
  // name around it.
  request.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                  absolute.native()};
  auto outcome = platform::run_process(request);
  if (!outcome) return fail_fmt("执行 ffprobe 失败：{}", outcome.error().text);
  if (!outcome->succeeded()) {
    const std::string error = std::string(trim_unicode(utf8_lossy(outcome->stderr_bytes)));
    if (error.empty()) return fail("ffprobe 未能读取测试视频时长。");
    return fail_fmt("ffprobe 未能读取测试视频时长：{}", error);
  }
  const std::string output = utf8_lossy(outcome->stdout_bytes);
  const std::optional<double> seconds = read_float(trim_unicode(output));
  if (!seconds || std::isnan(*seconds)) return std::optional<std::uint64_t>();
  // "12.3456" gives 12346 ms; a negative length becomes 0.
  const double millis = std::round(std::max(*seconds, 0.0) * 1000.0);
  // The bound is 2 to the power 64. Converting a double that large, or infinity, to a 64-bit
  // integer is undefined, so the largest value is returned instead.
  if (millis >= 18446744073709551616.0) return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(millis));
}

// Walks the tree with its own stack of open folders instead of recursion, then sorts and shuffles
// the paths found. An unreadable folder fails the whole listing.
Result<std::vector<fs::path>> collect_test_materials(const fs::path& folder) {
  // Read with readdir and path texts: std::filesystem would stat every entry and build a path
  // object for each, several times the cost of the listing on large media folders. The
  // listing's own file type is used where the file system gives one; links are looked up.
  std::vector<std::string> found;
  DescentGuard guard;
  struct Level {
    std::unique_ptr<DIR, int (*)(DIR*)> dir;
    std::string path;
  };
  std::vector<Level> stack;
  auto open = [&](std::string dir_path) -> Status {
    // A folder met again (a link back up the tree, or a second link to it) is passed over.
    if (!guard.enter(fs::path(dir_path))) return ok();
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return fail_fmt("读取素材目录失败：{}", posix_io::errno_text(errno));
    stack.push_back({std::unique_ptr<DIR, int (*)(DIR*)>(dir, &::closedir), std::move(dir_path)});
    return ok();
  };
  if (auto opened = open(folder.native()); !opened) return std::unexpected(opened.error());
  // The top folder is read until it ends or a subfolder is pushed; once that subfolder is
  // finished, reading resumes where it stopped.
  while (!stack.empty()) {
    Level& level = stack.back();
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(level.dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_fmt("读取素材目录失败：{}", posix_io::errno_text(errno));
      stack.pop_back();
      continue;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;

    // Looked up relative to the open folder, so only the entries kept need a path text.
    unsigned char type = entry->d_type;
    struct stat st {};
    const int dir_fd = ::dirfd(level.dir.get());
    if (type == DT_UNKNOWN) {
      // Does not follow links here, so that a link is recognised as one and a dangling one is
      // skipped below instead of failing the listing.
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail_fmt("读取素材文件失败：{}", posix_io::errno_text(errno));
      }
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) continue;  // a dangling link points at nothing to take
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_DIR && (type != DT_REG || !has_media_extension(name))) continue;
    // A fresh text is built because opening a folder pushes onto the stack, which may move its
    // elements; `level` must not be used after that call.
    std::string path = level.path;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    if (type == DT_DIR) {
      if (auto opened = open(std::move(path)); !opened) return std::unexpected(opened.error());
    } else {
      found.push_back(std::move(path));
    }
  }
  if (found.empty()) return fail("素材目录中没有可用的图片或视频。");

  // Sorted by display text, which is the path text itself unless it is not UTF-8 (or carries a
  // verbatim prefix).
  std::vector<std::optional<std::string>> display_keys(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!is_valid_utf8(found[i]) || found[i].starts_with(R"(\\?\)")) display_keys[i] = display_path(fs::path(found[i]));
  }
  // The views point into `found` and `display_keys`, so neither may change until the sort is over.
  auto key = [&](std::uint32_t i) -> std::string_view { return display_keys[i] ? *display_keys[i] : found[i]; };
  std::vector<std::uint32_t> order(found.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Small indices are sorted instead of the paths, and equal keys keep the order in which they
  // were found.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<fs::path> list;
  list.reserve(order.size());
  // Each index occurs once, so each path is moved out once; `found` and the keys must not be read
  // from here on.
  for (const std::uint32_t i : order) list.emplace_back(std::move(found[i]));

  const uint128 nanos = current_unix_time_nanos();
  // Sorting first means the final order depends on the paths and this clock value, not on the
  // order the file system listed them in.
  const std::uint64_t seed = nanos == 0 ? 1 : static_cast<std::uint64_t>(nanos);
  const std::uint64_t n = list.size();
  if (n >= 2) {
    for (std::uint64_t i = 0; i < n; ++i) {
      // Overflow merely wraps, and the remainder keeps j below n. With three files a, b, c and
      // seed 1, j is 1, 1 and 2, so only the first swap changes anything and the result is b, a,
      // c.
      const std::uint64_t j = (seed + (37 + 11 * i) * i) % n;
      std::swap(list[i], list[j]);
    }
  }
  return list;
}

std::uint64_t visible_char_count(std::string_view text) {
  std::uint64_t halves = 0;
  for (std::size_t pos = 0; pos < text.size();) halves += weight_of(next_scalar(text, pos));
  if (halves == 0) return 0;
  // Halves are rounded down, but visible text counts as at least 1: "你好ab" weighs 6 and gives 3,
  // "abc" gives 1 and "a" also gives 1.
  return std::max<std::uint64_t>(halves / 2, 1);
}

// Keeps the longest beginning whose weight fits, then strips separators from its end. With a limit
// of 2 the budget is 4 halves, so "你好ab" is cut to "你好". The cut falls between whole characters,
// never inside one.
std::string trim_to_visible_chars(std::string_view text, std::uint64_t max_chars) {
  // Doubling turns characters into halves; a limit too large to double means practically no limit.
  const std::uint64_t budget =
      max_chars > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : max_chars * 2;
  std::string out;
  std::uint64_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_scalar(text, pos);
    const std::uint32_t weight = weight_of(c);
    if (weight != 0) {
      // Stops at the first character that does not fit, even if a narrower one further on would.
      // The second test catches the sum wrapping round when the budget is the largest value.
      if (used + weight > budget || used + weight < used) break;
      used += weight;
    }
    out.append(text.substr(begin, pos - begin));
  }
  static constexpr std::string_view kTrailing[] = {" ", "，", "。", "、", "；"};
  // Repeats until a full pass removes nothing, because taking one mark away may bare another: "好。，
  // " loses the space, then the comma, then the full stop. Text that was not cut is stripped in
  // the same way.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (const std::string_view tail : kTrailing) {
      if (out.ends_with(tail)) {
        out.resize(out.size() - tail.size());
        trimmed = true;
      }
    }
  }
  return out;
}

}  // namespace kanvo::template_packs
