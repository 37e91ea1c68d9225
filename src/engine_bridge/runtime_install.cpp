// Staged installation: stage folders, publishing by non-overwriting renames with backup and
// restore, archive removal and the recovery of an installation that a crash interrupted.
#include "engine_bridge/runtime_install.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_bridge/runtime_checks.h"
#include "base/entries.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// Replaces an installed folder through a stage created beside it: the old folder is renamed to a
// backup, the stage is renamed into place, and the backup is removed last, or renamed back if the
// switch fails. Stage and backup names carry the process id, by which recovery tells the leftovers
// of ended runs from the work of live ones. One atomic counter feeds both kinds of name. Recovery
// has to run before a new stage is created, because it treats this process's own folders as
// abandoned.
constexpr int kStageAttempts = 32;
constexpr std::string_view kStagePrefix = "_installing_";
constexpr std::string_view kDestinationExists = "安装目标已存在，未覆盖该目录";

std::atomic<std::uint64_t> INSTALL_SEQUENCE{0};

std::uint64_t next_sequence() { return INSTALL_SEQUENCE.fetch_add(1); }

std::string error_text(int code) { return std::system_category().message(code); }

FsError fs_error(const std::error_code& ec) {
  // A value from another error category is no errno, so it becomes 0 and only the text is
  // reported.
  return FsError{ec.category() == std::system_category() || ec.category() == std::generic_category() ? ec.value() : 0,
                 ec.message()};
}

// The clock's nanosecond count is 64 bits wide, so the stage name's 128-bit field never
// needs more.
std::uint64_t now_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Neither dots nor slashes pass, so a component cannot lead the stage name out of its parent.
bool valid_component(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// True when something's metadata can be read at the path (links followed).
bool metadata_readable(const fs::path& path) {
  // A dangling link counts as absent here; the rename that never replaces is what still refuses it
  // as a destination.
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// The path in canonical form, when it is a real folder and not a link to one.
Result<fs::path> checked_directory(const fs::path& path, std::string_view label) {
  std::error_code ec;
  // symlink_status looks at the entry itself; status would follow a link and accept it as a
  // directory.
  auto st = fs::symlink_status(path, ec);
  if (ec) return fail_fmt("读取{}失败：{}", label, ec.message());
  if (st.type() != fs::file_type::directory) return fail_fmt("{}必须是实际目录，不能是文件或符号链接。", label);
  auto canonical = fs::canonical(path, ec);
  if (ec) return fail_fmt("解析{}失败：{}", label, ec.message());
  return canonical;
}

fs::path unique_backup_path(const fs::path& parent, const std::string& name) {
  while (true) {
    // For "engine", pid 4242 and sequence 7 this gives ".engine.previous-4242-7". Recovery parses
    // this form, so the prefix and the dash after the pid must stay in step with it.
    fs::path candidate = parent / fmt::format(".{}.previous-{}-{}", name, ::getpid(), next_sequence());
    if (!metadata_readable(candidate)) return candidate;
  }
}

std::string rename_failure(std::string_view action, const fs::path& from, const fs::path& to, const FsError& error) {
  std::string suffix = error.code != 0 ? fmt::format("；系统错误码：{}", error.code) : std::string();
  return fmt::format("{}：{}{}。\n源目录：{}\n目标目录：{}", action, error.text, suffix, path_text(from), path_text(to));
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

}  // namespace

InstallStage::InstallStage(fs::path path, fs::path canonical_path)
    : path_(std::move(path)), canonical_path_(std::move(canonical_path)) {}

InstallStage::InstallStage(InstallStage&& other) noexcept
    : path_(std::move(other.path_)), canonical_path_(std::move(other.canonical_path_)) {
  // A moved-from path has an unspecified value; clearing it makes the old object's destructor
  // return at once instead of deleting the folder the new owner holds.
  other.path_.clear();
  other.canonical_path_.clear();
}

InstallStage::~InstallStage() {
  if (path_.empty() || !is_real_directory(path_)) return;
  std::error_code ec;
  // Only our own folder: a stage that was published, moved or replaced is left alone.
  auto canonical = fs::canonical(path_, ec);
  if (ec || canonical != canonical_path_) return;
  // A destructor cannot report a failure; what stays behind is left for a later recovery.
  fs::remove_all(path_, ec);
}

Result<InstallStage> create_install_stage(const fs::path& parent, std::string_view component) {
  if (!parent.is_absolute() || !valid_component(component)) {
    return fail("安装暂存目录的父路径或组件名称无效。");
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail_fmt("创建安装父目录失败：{}，{}", path_text(parent), ec.message());
  auto canonical_parent = checked_directory(parent, "安装父目录");
  if (!canonical_parent) return std::unexpected(canonical_parent.error());

  for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
    const std::uint64_t seq = next_sequence();
    // Component "ffmpeg", pid 4242 and sequence 3 give "_installing_ffmpeg-4242-<nanoseconds>-3".
    fs::path stage = parent / fmt::format("{}{}-{}-{}-{}", kStagePrefix, component, ::getpid(), now_nanos(), seq);
    // mkdir fails on anything that exists, links included, so success proves this call made the
    // folder. A taken name costs one attempt, and the next uses a new sequence number.
    if (::mkdir(stage.c_str(), 0777) != 0) {
      int err = errno;
      if (err == EEXIST) continue;
      return fail_fmt("创建独立安装暂存目录失败：{}，{}", path_text(stage), error_text(err));
    }
    auto canonical = fs::canonical(stage, ec);
    // Confirms that the new folder really landed in the parent checked above; rmdir can remove
    // only an empty folder.
    if (ec || canonical.parent_path() != *canonical_parent) {
      ::rmdir(stage.c_str());
      return fail("安装暂存目录未位于预期父目录中。");
    }
    return InstallStage(std::move(stage), std::move(canonical));
  }
  return fail("无法创建独立的安装暂存目录，请稍后重试。");
}

std::optional<FsError> rename_directory(const fs::path& from, const fs::path& to) {
  const int err = rename_without_replacing(from, to);
  if (err == 0) return std::nullopt;
  // Code 0 keeps the error number out of the message, since this text already explains the
  // refusal.
  if (err == EEXIST) return FsError{0, std::string(kDestinationExists)};
  return FsError{err, error_text(err)};
}

std::optional<FsError> remove_directory(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fs_error(ec);
  return std::nullopt;
}

Result<std::vector<std::string>> publish_staged_install(const fs::path& stage, const fs::path& target) {
  // publish_with holds the whole sequence; this passes it the real file-system operations.
  return publish_with(stage, target, rename_directory, remove_directory);
}

Result<std::vector<std::string>> publish_with(const fs::path& stage, const fs::path& target,
                                              const RenameOperation& rename, const RemoveOperation& remove) {
  auto s = checked_directory(stage, "安装暂存目录");
  if (!s) return std::unexpected(s.error());
  if (!target.has_parent_path()) return fail("安装目标没有父目录。");
  std::error_code ec;
  fs::path p = fs::canonical(target.parent_path(), ec);
  if (ec) return fail_fmt("读取安装目标父目录失败：{}", ec.message());
  if (!target.has_filename()) return fail("安装目标名称无效。");
  const std::string name = target.filename().string();
  // Only the parent is resolved. The last component stays as given, so a link at the target is
  // seen as a link and refused below.
  const fs::path t = p / name;

  const bool has_old = metadata_readable(t);
  fs::path operand = t;
  if (has_old) {
    auto o = checked_directory(t, "原运行环境目录");
    if (!o) return std::unexpected(o.error());
    operand = *o;
  }
  // With stage "/r/s" and target "/r", the backup rename would carry the stage away; with the two
  // swapped, a folder would be moved into itself.
  if (path_has_prefix(operand, *s) || path_has_prefix(*s, operand)) {
    return fail("安装暂存目录与目标目录不能相同或互相包含。");
  }

  const fs::path b = unique_backup_path(p, name);
  if (has_old) {
    // The old folder must leave first, because the publishing rename refuses an occupied target. A
    // failure here has changed nothing yet.
    if (auto err = rename(t, b)) return fail(rename_failure("备份原运行环境失败，原环境未被删除", t, b, *err));
  }
  // Between the two renames the target is missing; a crash at this point leaves the backup for
  // recovery to put back.
  if (auto err = rename(*s, t)) {
    const std::string m = rename_failure("安装目录发布失败", *s, t, *err);
    if (!has_old) return fail_fmt("{}\n本次没有可恢复的原环境。", m);
    // If restoring fails as well, the backup is not deleted and the message names its path.
    if (auto restore_err = rename(b, t)) {
      return fail_fmt("{}\n{}\n原环境备份保留在 {}。", m, rename_failure("恢复原环境失败", b, t, *restore_err),
                      path_text(b));
    }
    return fail_fmt("{}\n原环境已保留，已恢复到原安装目录。", m);
  }
  std::vector<std::string> warnings;
  if (has_old) {
    // The new folder is already in place, so a failed removal is a warning within a successful
    // result.
    if (auto err = remove(b)) {
      warnings.push_back(fmt::format("新运行环境已安装，但清理旧备份失败：{}，{}", path_text(b), err->text));
    }
  }
  return warnings;
}

Status remove_download_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return fail_fmt("组件已安装，但清理下载缓存失败：{}，{}", path_text(path), error_text(errno));
}

namespace {

// The process id that starts `rest` and ends at its first "-"; none when that is not a
// decimal number that fits a pid (an overlong one must not wrap around to a live process).
std::optional<pid_t> leading_pid(std::string_view rest) {
  const auto dash = rest.find('-');
  // "4242-7" yields 4242, while "-7" and "4242" yield none.
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(0, dash);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<pid_t> owner_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  return leading_pid(name.substr(prefix.size()));
}

// Signal 0 delivers nothing and only tests for existence. Zero and negative ids address process
// groups, hence the first test. A reused pid looks alive, which merely keeps a folder longer.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::vector<std::string> recover_interrupted_install(const fs::path& target, std::string_view component) {
  std::vector<std::string> warnings;
  const fs::path parent = target.parent_path();
  const std::string name = target.filename().string();
  const std::string backup_prefix = "." + name + ".previous-";
  // The closing dash keeps "ffmpeg2" out of a search for "ffmpeg". A stage of "ffmpeg-x" does
  // match, but the rest then starts with "x", which is no pid.
  const std::string stage_prefix = fmt::format("{}{}-", kStagePrefix, component);
  // Our own earlier folders are left-overs too: installations run one at a time.
  const auto abandoned = [](pid_t owner) { return owner == ::getpid() || !process_alive(owner); };
  std::vector<fs::path> backups;
  std::vector<fs::path> abandoned_backups;
  std::vector<fs::path> stale_stages;

  std::error_code ec;
  // Entries are only collected here and changed after the loop. A missing parent sets ec, so the
  // loop is skipped and no warning results.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(backup_prefix) && is_real_directory(it->path())) {
      // Every backup is counted, even one whose owner is alive or unreadable, so that a restore
      // happens only when the choice is unambiguous.
      backups.push_back(it->path());
      // A backup of another live process may be its only copy while it switches: kept.
      const auto owner = owner_after(entry, backup_prefix);
      if (owner && abandoned(*owner)) abandoned_backups.push_back(it->path());
    }
    if (auto owner = owner_after(entry, stage_prefix); owner && abandoned(*owner)) stale_stages.push_back(it->path());
  }
  // With several backups nothing here tells which one was installed last, so none is renamed, and
  // none is deleted while the target is missing.
  if (!metadata_readable(target)) {
    // A crash between the two publishing renames: the backup is the installed folder.
    if (backups.size() == 1) {
      if (auto err = rename_directory(backups.front(), target)) {
        warnings.push_back(rename_failure("恢复原环境失败", backups.front(), target, *err));
      }
    }
  } else {
    // The switch went through and only the removal of the old folder was missed.
    for (const auto& backup : abandoned_backups) {
      if (auto err = remove_directory(backup)) warnings.push_back(fmt::format("清理临时目录失败：{}", err->text));
    }
  }
  // Stages go whether or not the target exists, since an unpublished stage is never used as an
  // installation.
  for (const auto& stage : stale_stages) {
    if (auto err = remove_directory(stage)) {
      warnings.push_back(fmt::format("清理临时目录失败：{}", err->text));
    }
  }
  return warnings;
}

}  // namespace kanvo::engine_bridge
