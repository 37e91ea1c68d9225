/*
 * Decides whether a local path may be used by the page, and works out which bytes of a file a
 * Range header asks for. A requested path is first resolved to an existing canonical path, then
 * compared with single files, folder prefixes and glob patterns; one hit is enough. Folders and
 * files can be added from several threads while requests are judged, so those collections are read
 * and changed under one mutex. The pattern builders escape real folder names before joining them
 * to wildcards, and the matcher relies on that escaping.
 */
#include "platform/asset_scope.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace kanvo::platform {
namespace {

// Cuts at '/' and drops empty pieces, so "/a//b/" gives "a" and "b". The views point into `text`,
// which must outlive the result.
std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Matches one segment without recursion. For "a*c" against "abcc", the star first stands for
// nothing, then for "b"; that leaves a final "c" over, so it grows to "bc" and the match succeeds.
bool segment_match(std::string_view pattern, std::string_view text) {
  // Classic wildcard match with backtracking on the last '*'; "\x" is the character x itself.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A backslash at the very end of the pattern has nothing to escape and is compared as an
    // ordinary character.
    const bool escaped = p + 1 < pattern.size() && pattern[p] == '\\';
    if (escaped && pattern[p + 1] == text[t]) {
      p += 2;
      ++t;
    } else if (!escaped && p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
      ++p;
      ++t;
    } else if (!escaped && p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries the rest of the pattern from there.
      // `mark` grows each time, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool match_segments(const std::vector<std::string_view>& pattern, std::size_t pi,
                    const std::vector<std::string_view>& path, std::size_t ti) {
  if (pi == pattern.size()) return ti == path.size();
  // Compared with the raw pattern text, so a real folder named "**", which literal() turns into
  // "\*\*", is not taken for the wildcard.
  if (pattern[pi] == "**") {
    for (std::size_t skip = ti; skip <= path.size(); ++skip) {
      if (match_segments(pattern, pi + 1, path, skip)) return true;
    }
    return false;
  }
  return ti < path.size() && segment_match(pattern[pi], path[ti]) && match_segments(pattern, pi + 1, path, ti + 1);
}

// The weak form resolves the part that exists and keeps the rest, so a folder that is yet to be
// created still gets a usable root. On an error the path stays as given.
std::string canonical_root(const std::filesystem::path& root) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(root, ec);
  return (ec ? root : canonical).generic_string();
}

// A real folder is matched by its name alone: a folder called "a?b" or "*" must not admit
// "aXb" or its neighbours, so the pattern's own characters are escaped.
std::string literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The backslash needs escaping too, or a folder named "a\b" would be read as "a" followed by
    // an escaped "b".
    if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Only the root is escaped; `rest` keeps its wildcards and must not begin with a slash.
std::string under(const std::filesystem::path& root, std::string_view rest) {
  return fmt::format("{}/{}", literal(canonical_root(root)), rest);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  const bool absolute_pattern = pattern.starts_with('/');
  // segments() loses the leading slash, so without this test "a/b" would match "/a/b". Patterns
  // that begin with "**" are exempt because they may match at any depth of an absolute path.
  if (absolute_pattern != path.starts_with('/') && !pattern.starts_with("**")) return false;
  return match_segments(segments(pattern), 0, segments(path), 0);
}

std::vector<std::string> AssetScope::application_patterns(const AssetScopeRoots& roots) {
  constexpr std::string_view kPresets = "JianyingPro/User Data/Presets/Combination/Presets/**/*";
  std::vector<std::string> patterns = {
      under(roots.local_data, kPresets),
      under(roots.home, fmt::format("AppData/Local/{}", kPresets)),
      under(roots.home, "Movies/JianyingPro/User Data/Presets/Combination/Presets/**/*"),
      under(roots.home, "Movies/JianyingPro/User Data/Presets/Combination/Resources/**/*"),
      "**/Combination/Presets/**/*",
      "**/Combination/Resources/**/*",
  };
  if (roots.resources) patterns.push_back(under(*roots.resources, "builtin-presets/**/*"));
  patterns.push_back(under(roots.working_dir, "resources/builtin-presets/**/*"));
  patterns.push_back("**/kanvo-agent-kit/layout-templates/**/*");
  patterns.push_back("**/kanvo-agent-kit/cover-templates/**/*");
  for (const char* folder : {"cover-templates", "layout", "presets", "ai-presets", "ai-resources", "hot-templates",
                             "video-templates", "sucai"}) {
    patterns.push_back(under(roots.local_data, fmt::format("com.molan.tevani/{}/**/*", folder)));
  }
  patterns.push_back(under(roots.home, "Library/Application Support/com.molan.tevani/**/*"));
  return patterns;
}

namespace {

Status check_addable(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (text.find('\0') != std::string::npos) return fail("asset scope: a path holds a NUL byte");
  if (!path.is_absolute()) return fail_fmt("asset scope: not an absolute path: {}", text);
  return ok();
}

}  // namespace

Status AssetScope::allow_dir(const std::filesystem::path& dir) {
  if (auto checked = check_addable(dir); !checked) return checked;
  // A trailing slash must go, because allows() expects a '/' right after the stored prefix:
  // "/a/b/" would not admit "/a/b/c". A bare "/" is kept and has its own case there.
  std::string root = canonical_root(dir);
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  std::lock_guard lock(mutex_);
  // Adding the same folder again leaves the list unchanged, so repeated calls do not lengthen the
  // scan in allows().
  if (std::find(dirs_.begin(), dirs_.end(), root) == dirs_.end()) dirs_.push_back(std::move(root));
  return ok();
}

Status AssetScope::allow_file(const std::filesystem::path& file) {
  if (auto checked = check_addable(file); !checked) return checked;
  std::string canonical = canonical_root(file);
  std::lock_guard lock(mutex_);
  files_.insert(std::move(canonical));
  return ok();
}

// Expects a path that is already canonical; nothing is resolved here. The hash lookup comes first,
// ahead of the linear scans.
bool AssetScope::allows(const std::string& canonical) const {
  std::lock_guard lock(mutex_);
  if (files_.contains(canonical)) return true;
  for (const auto& dir : dirs_) {
    // The '/' after the prefix marks a segment boundary: "/a/b" admits "/a/b/c" but neither
    // "/a/bc" nor "/a/b" itself.
    if (dir == "/" || (canonical.size() > dir.size() && canonical.starts_with(dir) && canonical[dir.size()] == '/')) {
      return true;
    }
  }
  for (const auto& pattern : patterns_) {
    if (glob_match(pattern, canonical)) return true;
  }
  return false;
}

std::vector<std::string> AssetScope::open_path_patterns(const AssetScopeRoots& roots) {
  constexpr std::string_view kPresets = "JianyingPro/User Data/Presets/Combination/Presets/**";
  return {
      under(roots.local_data, kPresets),
      under(roots.home, fmt::format("AppData/Local/{}", kPresets)),
      under(roots.local_data, "com.molan.tevani/backups/**"),
  };
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view requested) const {
  return resolve_existing(requested, true);
}

std::optional<std::filesystem::path> AssetScope::resolve_entry(std::string_view requested) const {
  return resolve_existing(requested, false);
}

// Refuses by spelling first, then resolves links, then checks the type, and asks the scope last,
// so the path judged is the very one returned.
std::optional<std::filesystem::path> AssetScope::resolve_existing(std::string_view requested, bool files_only) const {
  if (!requested.starts_with('/') || requested.find('\0') != std::string_view::npos) return std::nullopt;
  for (const auto segment : segments(requested)) {
    // Dot segments are refused even when they would lead back inside an allowed folder.
    if (segment == ".." || segment == ".") return std::nullopt;
  }
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(requested)), ec);
  if (ec) return std::nullopt;
  const auto type = std::filesystem::status(canonical, ec).type();
  const bool wanted = type == std::filesystem::file_type::regular ||
                      (!files_only && type == std::filesystem::file_type::directory);
  if (ec || !wanted) return std::nullopt;
  if (!allows(canonical.generic_string())) return std::nullopt;
  return canonical;
}

// Turns the header into an inclusive range that lies within the file. An empty header, as for a
// request without one, means the whole file.
RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos) return {};
  const auto spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text must be digits to its end: "12x", "-5" and a number too big for 64 bits all count
    // as not a number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto first_text = spec.substr(0, dash);
  const auto last_text = spec.substr(dash + 1);
  const auto first = number(first_text);
  const auto last = number(last_text);
  // A part that is there but not a number makes the header one we do not understand.
  if ((!first_text.empty() && !first) || (!last_text.empty() && !last) || (!first && !last)) return {};
  if (!first) {  // the last N bytes
    if (*last == 0 || size == 0) return {RangeOutcome::Unsatisfiable, {}};
    // For 1000 bytes, "bytes=-100" gives 900 to 999, and "bytes=-5000" is cut to 0 to 999.
    const auto count = std::min(*last, size);
    return {RangeOutcome::Partial, {size - count, size - 1}};
  }
  // This also catches every start in an empty file, so `size - 1` below cannot wrap round.
  if (*first >= size) return {RangeOutcome::Unsatisfiable, {}};
  if (last && *last < *first) return {};
  // An end past the file is pulled back: "bytes=990-5000" of 1000 bytes gives 990 to 999.
  return {RangeOutcome::Partial, {*first, last ? std::min(*last, size - 1) : size - 1}};
}

}  // namespace kanvo::platform
