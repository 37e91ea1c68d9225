/*
 * Works out where the program's data lives and answers questions about paths, names and the time
 * for its callers. Some path helpers ask the file system and turn an error into a plain no, while
 * others work purely on the path's text and touch no disk. The data folder is computed afresh from
 * the environment on each call, and the secret-file check compares resolved paths against it. Both
 * time functions read through one replaceable clock, the state shared here, which a mutex guards.
 */
#include "base/paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/path_name.h"
#include "base/text.h"

namespace kanvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolderName = "com.molan.tevani";

// The error_code overload keeps a missing temporary folder from throwing; the path it returns is
// then empty, so /tmp stands in.
fs::path temp_folder() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

// Takes a decoded scalar, not a byte: U+0085 is C2 85 in UTF-8, and testing bytes would also hit
// the continuation bytes of ordinary letters.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// A function-local static is built on first use, so the clock also works when another file's
// static initializer asks for the time.
std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

SystemClockSource& clock_source() {
  static SystemClockSource source;
  return source;
}

// The replacement clock runs with the mutex held, so it must not ask for the time or set the clock
// itself: the mutex is not recursive.
std::chrono::system_clock::time_point read_clock() {
  std::lock_guard lock(clock_mutex());
  if (clock_source()) return clock_source()();
  return std::chrono::system_clock::now();
}

}  // namespace

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Copies the value, since a later change to the environment may invalidate getenv's pointer. A
// variable set to nothing comes back as an empty string, not as nullopt, so callers test for that.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

fs::path app_data_dir() {
  // LOCALAPPDATA stays the override (tests and portable set-ups use it); then the XDG data
  // folder, then its default under HOME. An empty or relative value counts as unset: it would
  // put the data folder below whatever the working folder happens to be.
  fs::path base;
  if (auto local = unicode_env("LOCALAPPDATA"); local && fs::path(*local).is_absolute()) {
    base = *local;
  } else if (auto xdg = unicode_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = unicode_env("HOME"); home && !home->empty()) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    base = temp_folder();
  }
  return base / kAppFolderName;
}

// Both sides are made canonical, so a link or ".." leading into the data folder is seen for what
// it reaches. A path that does not resolve, such as a missing file, gives false.
bool is_secret_data_file(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return false;
  const fs::path data = fs::canonical(app_data_dir(), error);
  if (error) return false;
  // Climbs towards the root with `name` always the entry just below `folder`, hence `name` is
  // updated first. With data at /d/app, /d/app/webview/c/x climbs until folder is /d/app and name
  // is "webview": true. For /d/app/sub/agent-context.json the name reached is "sub": false.
  for (fs::path folder = resolved.parent_path(), name = resolved.filename();; name = folder.filename(), folder = folder.parent_path()) {
    if (folder == data) {
      const std::string& text = name.native();
      return text.starts_with("client-settings.sqlite3") || text.starts_with("agent-context.json") ||
             text == "webview";
    }
    // The root is its own parent, so without this test a path outside the data folder would loop
    // forever.
    if (folder.empty() || folder == folder.parent_path()) return false;
  }
}

std::string display_path(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  constexpr std::string_view kVerbatimUnc = R"(\\?\UNC\)";
  constexpr std::string_view kVerbatim = R"(\\?\)";
  // The longer prefix is tried first because it also begins with the shorter one:
  // \\?\UNC\srv\share becomes \\srv\share, where the other branch would leave UNC\srv\share.
  if (text.starts_with(kVerbatimUnc)) return R"(\\)" + text.substr(kVerbatimUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

Result<std::string> clean_entry_name(std::string_view value, std::string_view label,
                                     std::initializer_list<std::string_view> reserved) {
  auto name = clean_folder_name(value, label);
  if (!name) return name;
  // Compares the trimmed name, so " Index " cannot slip past a reserved "index". The caller gets
  // its own spelling back, not the lowered one.
  const std::string lowered = ascii_lower(*name);
  for (const std::string_view taken : reserved) {
    if (lowered == ascii_lower(taken)) return fail_fmt("{}名称无效。", label);
  }
  return name;
}

Result<std::string> clean_folder_name(std::string_view value, std::string_view label) {
  auto refuse = [&] { return fail_fmt("{}名称无效。", label); };
  // Checked before trimming and scanning, which both decode the text.
  if (!is_valid_utf8(value)) return refuse();
  const std::string_view name = trim_unicode(value);
  // "." would name the library folder itself; control characters make names that cannot be shown.
  if (name.empty() || name == "." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return refuse();
  }
  // next_scalar moves `pos` past the character it decodes, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_control(next_scalar(name, pos))) return refuse();
  }
  return std::string(name);
}

UnixTime current_unix_time() {
  const auto since_epoch = read_clock().time_since_epoch();
  // A negative count cast to unsigned would turn into a huge time.
  if (since_epoch < decltype(since_epoch)::zero()) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Only the part below one second is left here. 1.234567891 s gives seconds 1 and nanos
  // 234567891, so micros is 1000000 + 234567 = 1234567, the rest cut off.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  UnixTime t;
  t.seconds = static_cast<std::uint64_t>(seconds.count());
  t.micros = static_cast<uint128>(t.seconds) * 1'000'000u +
             static_cast<uint128>(nanos.count() / 1000);
  return t;
}

uint128 current_unix_time_nanos() {
  const auto since_epoch = read_clock().time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  return static_cast<uint128>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

std::int64_t unix_micros_i64(const UnixTime& t) {
  constexpr auto kMax = static_cast<uint128>(std::numeric_limits<std::int64_t>::max());
  // Compared at 128 bits before narrowing; a larger value cast directly could come out negative.
  return static_cast<std::int64_t>(t.micros > kMax ? kMax : t.micros);
}

void set_clock_for_testing(SystemClockSource clock) {
  std::lock_guard lock(clock_mutex());
  clock_source() = std::move(clock);
}

std::optional<fs::path> last_path_component(const fs::path& path) {
  std::optional<fs::path> last;
  for (const fs::path& part : path) {
    // A trailing separator shows up as an empty last component, so "/a/b/" still ends in b. ".."
    // is not skipped: "a/.." must give nothing rather than a.
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == ".." || *last == path.root_name() || *last == path.root_directory()) return std::nullopt;
  return last;
}

std::optional<fs::path> first_existing_file(const fs::path& dir, std::string_view stem,
                                            std::span<const std::string_view> exts) {
  // The order of `exts` is the preference: with png before jpg and both present, the png is
  // returned.
  for (const std::string_view ext : exts) {
    std::string name(stem);
    name.push_back('.');
    name.append(ext);
    fs::path candidate = dir / name;
    if (exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> first_existing_file_text(const fs::path& dir, std::string_view stem,
                                                    std::initializer_list<std::string_view> exts) {
  const auto found = first_existing_file(dir, stem, exts);
  if (!found) return std::nullopt;
  return display_path(*found);
}

Status clear_dir_if_exists(const fs::path& path) {
  if (!exists_following_links(path)) return ok();
  std::error_code ec;
  // Looks at the entry itself, where the existence test above followed links; a link to a folder
  // must reach the remove branch, not remove_all.
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return fail_fmt("清理缓存失败：{}", ec.message());
  if (fs::is_symlink(own)) {
    fs::remove(path, ec);
  } else if (!fs::is_directory(own)) {
    // A plain file at this path is reported as an error and left in place.
    ec = std::make_error_code(std::errc::not_a_directory);
  } else {
    // remove_all never follows links met inside the tree.
    fs::remove_all(path, ec);
  }
  if (ec) return fail_fmt("清理缓存失败：{}", ec.message());
  return ok();
}

Status write_json(const fs::path& path, const Json& value) { return atomic_write_pretty_json(path, value); }
Status write_json(const fs::path& path, const OrderedJson& value) { return atomic_write_pretty_json(path, value); }

std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so a byte from 0x80 up gives a valid index into kHex: é is C3 A9 and becomes %C3%A9.
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {

// The path's text without trailing separators and "." components.
std::string_view without_trailing_dots(std::string_view text) {
  // Each round drops slashes, then one "." component: "/x/tpl/./" goes to "/x/tpl/." and
  // "/x/tpl/", then "/x/tpl". A name such as "a." stays whole, and "/" ends up empty. The result
  // is a view into the caller's text.
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last != ".") return text;
    text.remove_suffix(1);
  }
}

fs::path lexical_parent(std::string_view text) {
  text = without_trailing_dots(text);
  const std::size_t slash = text.rfind('/');
  // Nothing is left of "/" after trimming, so the root has no parent here, unlike with
  // parent_path.
  if (slash == std::string_view::npos || text.empty()) return {};
  std::string_view parent = text.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  // For "/x" the text before the slash is empty, which means the root and not a missing parent.
  if (parent.empty()) return fs::path("/");
  return fs::path(std::string(parent));
}

}  // namespace

std::optional<std::string> path_final_name(const fs::path& path) {
  const std::string_view text = without_trailing_dots(path.native());
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

PathNames path_names(const fs::path& path) {
  PathNames names;
  names.name = path_final_name(path);
  names.parent = lexical_parent(path.native());
  // Taken from the parent already found: "/x" has parent "/" and an empty grandparent. `name` is
  // judged separately, so "/x/.." has no name but still has the parent "/x".
  if (!names.parent.empty()) names.grandparent = lexical_parent(names.parent.native());
  return names;
}

bool path_strictly_inside(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, so "/a/bc" is not inside "/a/b" as a text prefix test would
  // say. Reaching the end of `outer` means all of it matched, and a remainder in `inner` means it
  // goes deeper.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

}  // namespace kanvo
