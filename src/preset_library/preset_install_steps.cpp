// The steps of a preset installation: the folder copy, the resource copy with its numbered
// names, and the rewrite of the preset's references; see preset_install_steps.h.
#include "preset_library/preset_install_steps.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/hashing.h"
#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "engine_bridge/runtime_checks.h"

namespace kanvo::preset_library::install_steps {

namespace fs = std::filesystem;
using posix_io::errno_text;

namespace {

// Paths are limited in length anyway; this keeps a hostile tree from exhausting the stack.
constexpr int kMaxFolderDepth = 128;
// The highest suffix tried. With the plain name at n = 0 that makes 1000 candidates, and
// place_resource and available_resource_path share the limit so they agree on when the names have
// run out.
constexpr int kMaxNumberedNames = 999;

// Names only the condition. The resource copy and the rewrite put their own operation in front of
// it, while the preset copy reports it bare.
std::string too_deep(const fs::path& dir) { return fmt::format("目录层级过深：{}", display_path(dir)); }
std::string loops_back(const fs::path& dir) { return fmt::format("目录包含指回自身的链接：{}", display_path(dir)); }

// One test for both sides: the preset copy leaves out what it matches, and source_resource_dirs
// picks up the top-level folders it matches. Changing it for one side alone would lose resources
// or copy them twice.
bool is_resources_name(const fs::path& name) { return ascii_lower(name.native()) == "resources"; }

// Anything at the path, a dangling link included; a path that cannot be examined counts as
// taken, so nothing is ever written there.
bool anything_at(const fs::path& path) {
  // symlink_status looks at a link itself, so a dangling link is seen as present. A missing path
  // also sets the error code, which is why that one error has to be told apart from the others
  // before the status is used.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return fs::exists(st);
}

// A relative path as the references write it: '/' between components.
std::string slash_text(const fs::path& relative) {
  // The keys of the rename map must hold '/' only, because rewrite_resource_refs turns a backslash
  // reference into that form before it looks it up.
  std::string text = path_text(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Copies the files of one level and recurses into its folders. The depth counts from 0 at the
// preset folder, so 128 levels below it are accepted and the next one fails.
Status copy_preset_dir_in(const fs::path& source, const fs::path& target, DescentGuard& guard, int depth) {
  if (depth > kMaxFolderDepth) return fail(too_deep(source));
  if (!guard.enter(source)) return fail(loops_back(source));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(ec.message());
  // A link in the source that leads into the copy must not copy the copy into itself.
  guard.enter(target);
  fs::directory_iterator it(source, ec);
  if (ec) return fail(ec.message());
  // A failed increment turns the iterator into the end iterator, so the loop just stops. The error
  // shows only in the check after the loop, and the calls inside use error codes of their own.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const fs::path name = entry.filename();
    std::error_code type_ec;
    // Links are followed, so a linked folder arrives as a real folder with its contents. An entry
    // whose type cannot be read counts as a file here, and the file copy then reports the failure.
    // A dangling link therefore fails the whole copy.
    if (fs::is_directory(entry, type_ec)) {
      // Only folders are left out; a plain file named "resources" is copied like any other.
      if (is_resources_name(name)) continue;
      if (auto copied = copy_preset_dir_in(entry, target / name, guard, depth + 1); !copied) return copied;
      continue;
    }
    std::error_code copy_ec;
    fs::copy_file(entry, target / name, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return fail(copy_ec.message());
  }
  if (ec) return fail(ec.message());
  return ok();
}

// Copies the file to a path where nothing was, never replacing what appeared meanwhile.
// Answers false when something is there now.
Result<bool> copy_to_free(const fs::path& file, const fs::path& destination) {
  std::error_code ec;
  // With no option set, an existing destination is an error instead of being overwritten. It is
  // answered as false, apart from real failures, so that place_resource can compare the newcomer
  // and go on.
  fs::copy_file(file, destination, fs::copy_options::none, ec);
  if (!ec) return true;
  if (ec == std::errc::file_exists) return false;
  return fail_fmt("复制资源文件失败：{}", ec.message());
}

// Stores one resource file and answers the path it is stored under.
Result<fs::path> place_resource(ResourceCopy& copy, const fs::path& file, const fs::path& target) {
  // Filled by the first comparison that needs it, so the source is hashed at most once however
  // many candidates follow.
  std::optional<std::string> digest;
  // Tries the plain name, then -1, -2 and so on. If "a.png" holds other bytes and "a-1.png" is
  // free, the file goes to "a-1.png". A second installation finds its own bytes in "a-1.png" and
  // answers that path, so repeated installations do not pile up copies.
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    const fs::path candidate = n == 0 ? target : numbered_resource_path(target, n);
    if (!anything_at(candidate)) {
      auto copied = copy_to_free(file, candidate);
      if (!copied) return fail(copied.error());
      if (*copied) return candidate;
    }
    // Also reached when the candidate was free a moment ago but taken by the time of the copy;
    // what is there now is judged like any other existing file.
    auto same = resource_files_match(file, candidate, digest, copy.hasher);
    if (!same) return fail(same.error());
    if (*same) return candidate;
  }
  // Every numbered name holds another preset's file; none of them may be overwritten.
  const auto free = available_resource_path(target);
  // A name may have been freed since the loop passed it. This gets one attempt, and losing that
  // name again ends in the failure below.
  if (free) {
    auto copied = copy_to_free(file, *free);
    if (!copied) return fail(copied.error());
    if (*copied) return *free;
  }
  return fail_fmt("资源文件重名过多，已取消安装：{}", display_path(target));
}

Status copy_resource_file(ResourceCopy& copy, const fs::path& file) {
  // Worked out from the path text alone, without resolving links, so a file reached through a
  // linked folder keeps the link's name in its stored path.
  const fs::path relative = file.lexically_relative(copy.root);
  if (relative.empty()) return fail_fmt("生成资源路径失败：{}", display_path(file));
  const fs::path target = copy.resource_root / relative;
  std::error_code ec;
  // Folders are created only for the files they hold, so an empty folder in the source leaves no
  // trace in the shared folder.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail_fmt("创建资源目录失败：{}", ec.message());
  auto stored = place_resource(copy, file, target);
  if (!stored) return fail(stored.error());
  // The file sits under its own name, copied now or found there with the same bytes, so the
  // references to it already fit and no rename is recorded.
  if (*stored == target) return ok();
  const fs::path stored_relative = stored->lexically_relative(copy.resource_root);
  if (stored_relative.empty()) return fail_fmt("生成重命名资源路径失败：{}", display_path(*stored));
  // For a target "img/a.png" stored as "img/a-1.png" the map gains "img/a.png" -> "img/a-1.png",
  // both relative to their resource folders.
  copy.map.insert_or_assign(slash_text(relative), slash_text(stored_relative));
  return ok();
}

Status rewrite_in(const fs::path& dir, const RenameMap& map, DescentGuard& guard, int depth) {
  if (depth > kMaxFolderDepth) return fail_fmt("读取预设目录失败：{}", too_deep(dir));
  if (!guard.enter(dir)) return fail_fmt("读取预设目录失败：{}", loops_back(dir));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail_fmt("读取预设目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code type_ec;
    // Follows links. A dangling one passes this check as missing, and if it has a matching
    // extension it is skipped below when reading fails.
    const fs::file_status st = fs::status(entry, type_ec);
    if (type_ec && type_ec != std::errc::no_such_file_or_directory) {
      return fail_fmt("读取预设文件失败：{}", type_ec.message());
    }
    if (fs::is_directory(st)) {
      if (auto done = rewrite_in(entry, map, guard, depth + 1); !done) return done;
      continue;
    }
    const std::string ext = ascii_lower(entry.extension().native());
    if (ext != ".json" && ext != ".tmp") continue;
    auto text = read_regular_file(entry);
    // A file that cannot be read as text is passed over without failing the installation, unlike a
    // file whose status cannot be read.
    if (!text || !is_valid_utf8(*text)) continue;
    std::string rewritten = rewrite_resource_refs(*text, map);
    if (rewritten == *text) continue;
    // write_file answers an errno value, with 0 for success.
    if (const int error = posix_io::write_file(entry, rewritten); error != 0) {
      return fail_fmt("更新预设资源引用失败：{}", errno_text(error));
    }
  }
  if (ec) return fail_fmt("读取预设目录失败：{}", ec.message());
  return ok();
}

// Characters after which a path in a reference cannot go on.
bool ends_path(char c) {
  // Space, '.' and '/' are absent because a path can go on after them: the key "a.png" must not
  // match inside "a.png.bak". The backslash ends a path so that an escaped quote after it is
  // recognised; rewrite_resource_refs still tries longer ends, so backslash separators do not cut
  // a match short.
  switch (c) {
    case '"': case '\'': case '\\': case '?': case '#': case '&': case ')':
    case ']': case '}': case ',': case ';': case '<': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace

Status copy_preset_dir(const fs::path& source, const fs::path& target) {
  DescentGuard guard;
  return copy_preset_dir_in(source, target, guard, 0);
}

// The source's resource folders: every top-level folder the copy of the preset leaves out
// (its name is "resources" in any letter case), "Resources" itself first.
static std::vector<fs::path> source_resource_dirs(const fs::path& source_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A folder that cannot be listed ends the loop at once and counts as having no resources.
  for (fs::directory_iterator it(source_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_resources_name(it->path().filename()) && is_dir_following_links(it->path())) found.push_back(it->path());
  }
  // The listing order is not fixed, so sorting makes the result repeatable: "RESOURCES",
  // "Resources" and "resources" come out as "Resources", "RESOURCES", "resources". The order
  // matters because earlier folders claim names in the shared folder first.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    const bool a_exact = a.filename() == "Resources";
    const bool b_exact = b.filename() == "Resources";
    return a_exact != b_exact ? a_exact : a < b;
  });
  return found;
}

static Result<RenameMap> install_resource_dir(const fs::path& source_resources, const fs::path& combination_dir,
                                       const ResourceHasher& hasher);

Result<RenameMap> install_preset_resources(const fs::path& source_dir, const fs::path& combination_dir,
                                           const ResourceHasher& hasher) {
  RenameMap all;
  for (const fs::path& source_resources : source_resource_dirs(source_dir)) {
    auto map = install_resource_dir(source_resources, combination_dir, hasher);
    if (!map) return map;
    // merge leaves a key that is already present alone, so when two folders renamed the same
    // relative path, the rename of the earlier folder stands.
    all.merge(*map);
  }
  return all;
}

static Result<RenameMap> install_resource_dir(const fs::path& source_resources, const fs::path& combination_dir,
                                       const ResourceHasher& hasher) {
  // A path that is empty or made only of slashes has no parent to hold the shared folder, so it is
  // refused before anything is created.
  std::string_view combination_text = combination_dir.native();
  while (!combination_text.empty() && combination_text.back() == '/') combination_text.remove_suffix(1);
  if (combination_text.empty()) return fail("剪映组合预设目录无效。");
  const fs::path resource_root = path_names(combination_dir).parent / "Resources";

  std::error_code ec;
  // Has to come before the canonical call on the same folder, which fails for a path that does not
  // exist.
  fs::create_directories(resource_root, ec);
  if (ec) return fail_fmt("创建剪映资源目录失败：{}", ec.message());
  const fs::path real_source = fs::canonical(source_resources, ec);
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  const fs::path real_root = fs::canonical(resource_root, ec);
  if (ec) return fail_fmt("创建剪映资源目录失败：{}", ec.message());
  // Both paths are resolved first, so links cannot hide the nesting. With the shared folder inside
  // the source, the walk would meet the files it has just stored and copy them again.
  if (engine_bridge::path_has_prefix(real_root, real_source)) {
    return fail_fmt("复制资源文件失败：剪映资源目录位于预设的 Resources 目录内：{}", display_path(resource_root));
  }

  ResourceCopy copy{source_resources, resource_root, {}, hasher ? hasher : ResourceHasher(sha256_file_hex), {}};
  // A link in the source that leads into the shared folder must not copy it into itself.
  copy.guard.enter(resource_root);
  if (auto copied = copy_resource_files(copy, source_resources); !copied) return fail(copied.error());
  // A member of a local is not moved implicitly on return; without the move the map would be
  // copied.
  return std::move(copy.map);
}

Status copy_resource_files(ResourceCopy& copy, const fs::path& dir, int depth) {
  if (depth > kMaxFolderDepth) return fail_fmt("复制资源文件失败：{}", too_deep(dir));
  if (!copy.guard.enter(dir)) return fail_fmt("复制资源文件失败：{}", loops_back(dir));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code type_ec;
    const fs::file_status st = fs::status(entry, type_ec);
    // A dangling link names nothing to copy.
    if (type_ec == std::errc::no_such_file_or_directory) continue;
    // Any other error stops the installation, since a resource skipped silently would leave the
    // preset pointing at nothing.
    if (type_ec) return fail_fmt("读取资源文件失败：{}", type_ec.message());
    // Entries that are neither folder nor regular file, such as sockets and pipes, are passed
    // over; reading a pipe could block forever.
    if (fs::is_directory(st)) {
      if (auto copied = copy_resource_files(copy, entry, depth + 1); !copied) return copied;
    } else if (fs::is_regular_file(st)) {
      if (auto copied = copy_resource_file(copy, entry); !copied) return copied;
    }
  }
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  return ok();
}

Result<bool> resource_files_match(const fs::path& source_file, const fs::path& existing_file,
                                  std::optional<std::string>& digest, const ResourceHasher& hasher) {
  struct stat source {};
  // stat follows links, so an existing link to a file with the same bytes counts as a match.
  if (::stat(source_file.c_str(), &source) != 0) {
    return fail_fmt("读取资源文件信息失败：{}，{}", display_path(source_file), errno_text(errno));
  }
  struct stat existing {};
  if (::stat(existing_file.c_str(), &existing) != 0) {
    // A dangling link holds no content of ours.
    if (errno == ENOENT) return false;
    return fail_fmt("读取已有资源信息失败：{}，{}", display_path(existing_file), errno_text(errno));
  }
  // The cheap test comes first: files of 100 and 101 bytes are told apart without reading either.
  if (!S_ISREG(existing.st_mode) || source.st_size != existing.st_size) return false;
  // The conditional makes a temporary, which the const reference keeps alive to the end of the
  // function.
  const ResourceHasher& hash = hasher ? hasher : ResourceHasher(sha256_file_hex);
  if (!digest) {
    auto computed = hash(source_file);
    if (!computed) return fail(computed.error());
    digest = std::move(*computed);
  }
  auto other = hash(existing_file);
  if (!other) return fail(other.error());
  return same_digest(*digest, *other);
}

// Splits at the last dot: "a.tar.gz" with 2 gives "a.tar-2.gz". A leading dot starts no extension,
// so ".hidden" with 1 gives ".hidden-1". The views point into `name`, which must outlive them.
fs::path numbered_resource_path(const fs::path& path, int n) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  std::string_view stem = has_ext ? std::string_view(name).substr(0, dot) : std::string_view(name);
  std::string_view ext = has_ext ? std::string_view(name).substr(dot) : std::string_view();
  // The new name is written into the preset's text files, so it has to be valid UTF-8. An
  // extension that is not is dropped.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "resource";
  if (!is_valid_utf8(ext)) ext = {};
  return path.parent_path() / fmt::format("{}-{}{}", stem, n, ext);
}

// The answer holds only for the moment of the check, so the file must still be copied in a way
// that refuses to overwrite.
std::optional<fs::path> available_resource_path(const fs::path& path) {
  if (!anything_at(path)) return path;
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    fs::path candidate = numbered_resource_path(path, n);
    if (!anything_at(candidate)) return candidate;
  }
  return std::nullopt;
}

// Example: the map holds "img/a.png" -> "img/a-1.png" and the text is "Resources/img/a.png" in
// quotes. The marker is at 1, the path starts at 11, and the longest key of 9 puts the limit at
// 20, where the closing quote ends the path. The text up to 11 is kept, the new path is appended,
// and the search resumes at 20.
std::string rewrite_resource_refs(std::string_view text, const RenameMap& map) {
  if (map.empty()) return std::string(text);
  std::size_t longest = 0;
  for (const auto& [old_path, stored] : map) longest = std::max(longest, old_path.size());

  constexpr std::string_view kMarker = "Resources";
  std::string out;
  std::size_t copied = 0;
  std::size_t at = text.find(kMarker);
  while (at != std::string_view::npos) {
    const std::size_t separator = at + kMarker.size();
    if (separator >= text.size() || (text[separator] != '/' && text[separator] != '\\')) {
      at = text.find(kMarker, separator);
      continue;
    }
    const bool backslashed = text[separator] == '\\';
    const std::size_t start = separator + 1;
    const std::size_t limit = std::min(text.size(), start + longest);
    std::size_t best_end = 0;
    const std::string* best = nullptr;
    // The loop does not stop at the first match, so the longest one wins. With keys "a" and
    // "a,b.png", the text "Resources/a,b.png" matches "a" at the comma and then "a,b.png" at the
    // end, which replaces it.
    for (std::size_t end = start + 1; end <= limit; ++end) {
      if (end < text.size() && !ends_path(text[end])) continue;
      std::string_view candidate = text.substr(start, end - start);
      std::string unslashed;
      if (backslashed) {
        // The backslash form of a key holds no '/'.
        if (candidate.find('/') != std::string_view::npos) continue;
        unslashed.assign(candidate);
        std::replace(unslashed.begin(), unslashed.end(), '\\', '/');
        candidate = unslashed;
      }
      // The map's transparent comparison takes the view directly, without building a string for
      // each candidate.
      if (const auto found = map.find(candidate); found != map.end()) {
        best_end = end;
        best = &found->second;
      }
    }
    if (best == nullptr) {
      // Resumes right after the separator, because the next marker may start there: in
      // "Resources/Resources/a.png" the key "a.png" matches only from the second one.
      at = text.find(kMarker, start);
      continue;
    }
    // Ends at the start of the path, so the marker and its separator stay as written.
    out.append(text.substr(copied, start - copied));
    if (backslashed) {
      std::string stored = *best;
      std::replace(stored.begin(), stored.end(), '/', '\\');
      out.append(stored);
    } else {
      out.append(*best);
    }
    // Both positions refer to the source text, which keeps the search out of the replacement just
    // appended.
    copied = best_end;
    at = text.find(kMarker, best_end);
  }
  out.append(text.substr(copied));
  return out;
}

Status rewrite_resource_refs_in_dir(const fs::path& dir, const RenameMap& map) {
  DescentGuard guard;
  return rewrite_in(dir, map, guard, 0);
}

}  // namespace kanvo::preset_library::install_steps
