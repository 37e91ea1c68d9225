/*
 * Holds the parts of the library pipeline that do not depend on the index type: copying folders,
 * finding and reading a preset's draft, installing built-in packages and guarding an index file
 * before it is replaced. Failures are returned as text built from the caller's message patterns. A
 * process-wide table of file stamps, behind a mutex, links reads to writes: read_index records a
 * file that parsed, and keep_unreadable_index_aside consults the record before the next write
 * replaces that file.
 */
#include "resource_libraries/library_files.h"

#include <array>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include "base/descent_guard.h"
#include "base/hashing.h"
#include "base/path_name.h"
#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::resource_libraries {

namespace {

namespace fs = std::filesystem;

// Preset folders are a few levels deep; a deeper tree is no preset.
constexpr int kMaxCopyDepth = 64;

std::string message_with(std::string_view pattern, std::string_view cause) {
  return fmt::format(fmt::runtime(pattern), cause);
}

// The pattern's placeholder count must agree with copy_file_names_paths: three for source, target
// and cause, or one for the cause alone.
std::string copy_file_message(const CopyMessages& messages, const fs::path& from, const fs::path& to,
                              std::string_view cause) {
  if (messages.copy_file_names_paths) {
    return fmt::format(fmt::runtime(messages.copy_file), display_path(from), display_path(to), cause);
  }
  return message_with(messages.copy_file, cause);
}

Status copy_one_file(const fs::path& from, const fs::path& to, const CopyMessages& messages) {
  std::error_code ec;
  // A link left at the target is replaced, never written through.
  if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
  // Clears what the link check may have set, such as an error for a target that does not exist
  // yet.
  ec.clear();
  // Only regular files (links followed) are copied; a FIFO or a device is refused, not read.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(copy_file_message(messages, from, to, ec.message()));
  // Links are followed here too, so the copy gets the permission bits of the file a link points
  // to.
  const fs::perms perms = fs::status(from, ec).permissions();
  if (!ec) fs::permissions(to, perms & fs::perms::mask, ec);
  if (ec) return fail(copy_file_message(messages, from, to, ec.message()));
  return ok();
}

// Copies one folder and recurses into its subfolders with the same guard, so a folder entered
// anywhere in the tree is known at all levels. The first failure ends the whole copy.
Status copy_level(const fs::path& source, const fs::path& target, const CopyMessages& messages,
                  DescentGuard& guard, int depth) {
  // The root is depth 0, so level 64 is still copied and level 65 is refused.
  if (depth > kMaxCopyDepth) {
    return fail(message_with(messages.list_source,
                             fmt::format("目录层级超过 {} 层：{}", kMaxCopyDepth, display_path(source))));
  }
  if (!guard.enter(source)) {
    return fail(message_with(messages.list_source, fmt::format("目录被链接重复引用：{}", display_path(source))));
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(message_with(messages.create_target, ec.message()));
  // A folder made by this copy is never copied into itself again, whatever link leads to it.
  guard.enter(target);
  fs::directory_iterator it(source, ec);
  if (ec) return fail(message_with(messages.list_source, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(message_with(messages.read_entry, ec.message()));
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    std::error_code status_ec;
    // Links are followed: a link to a folder becomes a folder; a broken one fails as a file.
    const bool folder = fs::is_directory(it->status(status_ec));
    if (folder) {
      if (auto copied = copy_level(from, to, messages, guard, depth + 1); !copied) return copied;
    } else if (auto copied = copy_one_file(from, to, messages); !copied) {
      return copied;
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop without
  // another pass. Without this check, a listing cut short would count as a complete copy.
  if (ec) return fail(message_with(messages.read_entry, ec.message()));
  return ok();
}

}  // namespace

Status copy_dir(const fs::path& source, const fs::path& target, const CopyMessages& messages) {
  std::error_code source_ec;
  std::error_code target_ec;
  const fs::path real_source = fs::canonical(source, source_ec);
  // The target may not exist yet, so it is resolved as far as it does exist. Comparing resolved
  // paths catches a target that lies inside the source through a link, where the copy would meet
  // its own output. If either path cannot be resolved, the check is skipped.
  const fs::path real_target = fs::weakly_canonical(fs::absolute(target), target_ec);
  if (!source_ec && !target_ec && (real_target == real_source || path_strictly_inside(real_target, real_source))) {
    return fail(message_with(messages.list_source, fmt::format("目标目录 {} 位于源目录 {} 之内", display_path(target),
                                                               display_path(source))));
  }
  DescentGuard guard;
  return copy_level(source, target, messages, guard, 0);
}

std::optional<fs::path> source_draft_path(const fs::path& preset_dir) {
  static constexpr std::array<std::string_view, 3> kNames = {"draft_content.json", "template-2.tmp", "template.tmp"};
  for (const std::string_view name : kNames) {
    fs::path candidate = preset_dir / "preset_draft" / name;
    if (is_file_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Json> read_preset_draft(const fs::path& draft_file, std::string_view read_message,
                               std::string_view parse_message) {
  auto text = read_regular_file(draft_file);
  if (!text) return fail(message_with(read_message, text.error()));
  // Tested before parsing, so wrongly encoded text is reported as a read failure, not as a JSON
  // error.
  if (!is_valid_utf8(*text)) return fail(message_with(read_message, kNotUtf8Text));
  auto draft = parse_json(*text);
  if (!draft) return fail(message_with(parse_message, draft.error()));
  return std::move(*draft);
}

// The id depends on the path alone, not on the folder's content: an edited preset keeps its id, a
// moved one gets a new id.
std::string user_package_id(std::string_view prefix, const fs::path& folder) {
  return std::string(prefix) + sha256_hex(display_path(folder)).substr(0, 24);
}

std::uint64_t duration_ms_of(const Json& material) {
  // Integer division drops the remainder: 2500999 microseconds become 2500 ms, and anything below
  // 1000 becomes 0.
  const auto micros = json_u64(material, "duration");
  return micros ? *micros / 1000 : 0;
}

std::string text_member(const Json& object, std::string_view key) {
  return std::string(json_str(object, key).value_or(""));
}

std::optional<std::string> folder_name_text(const fs::path& folder) {
  const auto last = last_path_component(folder);
  if (!last || !is_valid_utf8(last->native())) return std::nullopt;
  return last->native();
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, so a link to a folder takes the plain remove branch and the
  // folder behind it stays.
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  // remove_all never follows links met inside the tree.
  if (fs::is_directory(own)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

fs::path development_resource_dir() { return fs::path(KANVO_DEV_RESOURCE_DIR); }

fs::path builtin_source_dir(const AppHandle& app, const fs::path& development_dir, std::string_view group,
                            std::string_view name) {
  if (app.resource_dir) {
    for (const fs::path& candidate : {*app.resource_dir / "resources" / group / name, *app.resource_dir / group / name}) {
      if (is_dir_following_links(candidate)) return candidate;
    }
  }
  // Returned without a check, so the result is no proof that the folder exists.
  return development_dir / "resources" / group / name;
}

Status install_builtin_copy(const fs::path& source, const fs::path& target,
                            Status (*copy)(const fs::path&, const fs::path&), std::string_view message) {
  // An existing folder counts as installed; its content is not compared with the source.
  if (is_dir_following_links(target)) return ok();
  // For a target "packages/abc" this is "packages/.abc.copying". Being in the same parent folder,
  // it can be put in place by a rename instead of a second copy.
  const fs::path staging = target.parent_path() / ("." + target.filename().native() + ".copying");
  if (const auto removed = remove_tree(staging)) return fail(message_with(message, removed.message()));
  if (auto copied = copy(source, staging); !copied) return copied;
  std::error_code ec;
  // The target name appears in one step, after the copy is complete. If the copy or this rename
  // fails, the staging folder stays until the next call removes it.
  fs::rename(staging, target, ec);
  if (ec) return fail(message_with(message, ec.message()));
  return ok();
}

std::optional<std::string> index_file_text(const fs::path& path) {
  auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

namespace {

// Identifies one state of a file. Replacing the file changes the inode, and editing it in place
// changes the change time, so a stale stamp no longer compares equal.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Follows links and gives nothing for a missing file or one that is not regular. Seconds and
// nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::mutex& stamps_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold stamps_mutex while they use the returned reference.
std::map<fs::path, FileStamp>& readable_stamps() {
  static std::map<fs::path, FileStamp> stamps;
  return stamps;
}

}  // namespace

void remember_readable_index(const fs::path& path) {
  // Taken before the lock, so no other thread waits on the mutex during a file system call.
  const auto stamp = stamp_of(path);
  std::lock_guard lock(stamps_mutex());
  if (stamp) {
    readable_stamps()[path] = *stamp;
  } else {
    // A file that cannot be stamped loses its old entry, so an earlier success does not vouch for
    // it.
    readable_stamps().erase(path);
  }
}

bool known_readable_index(const fs::path& path) {
  const auto stamp = stamp_of(path);
  std::lock_guard lock(stamps_mutex());
  const auto found = readable_stamps().find(path);
  return stamp && found != readable_stamps().end() && found->second == *stamp;
}

// Checks from cheap to costly: no file, a matching stamp, then a full read and parse. A file that
// fails all three is set aside, including one that cannot be read at all. Taking the parser as a
// function pointer keeps this out of the template.
Status keep_unreadable_index_aside(const fs::path& path, bool (*readable)(std::string_view),
                                   std::string_view message) {
  std::error_code ec;
  // Looks at the link itself, so a broken link counts as present and is set aside too.
  if (!fs::exists(fs::symlink_status(path, ec))) return ok();
  if (known_readable_index(path)) return ok();
  if (auto text = index_file_text(path); text && readable(*text)) return ok();
  return keep_file_aside(path, message);
}

}  // namespace kanvo::resource_libraries
