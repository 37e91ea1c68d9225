#include "base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/posix_io.h"

namespace kanvo {

namespace fs = std::filesystem;

namespace {

std::mutex& fault_mutex() {
  static std::mutex m;
  return m;
}

AtomicWriteFault& fault_hook() {
  static AtomicWriteFault hook;
  return hook;
}

std::error_code injected_fault(AtomicWriteStep step) {
  std::lock_guard lock(fault_mutex());
  return fault_hook() ? fault_hook()(step) : std::error_code();
}

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_temp(const fs::path& temp, std::string_view bytes) {
  if (auto ec = injected_fault(AtomicWriteStep::WriteTemp)) return ec;
  posix_io::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return last_error();
  if (int error = posix_io::write_all(fd.get(), bytes); error != 0) return {error, std::system_category()};
  if (::fsync(fd.get()) != 0) return last_error();
  if (int error = fd.close_checked(); error != 0) return {error, std::system_category()};
  return {};
}

std::error_code rename_step(AtomicWriteStep step, const fs::path& from, const fs::path& to) {
  if (auto ec = injected_fault(step)) return ec;
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code link_step(const fs::path& from, const fs::path& to) {
  if (auto ec = injected_fault(AtomicWriteStep::LinkBackup)) return ec;
  return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

// Exists as an entry of its own (a dangling link counts: it would block link()).
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void sync_folder(const fs::path& dir) {
  // Best effort: some file systems refuse fsync on folders, and the new content is in place.
  posix_io::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::string step_message(std::string_view pattern, const std::error_code& ec) {
  return fmt::format(fmt::runtime(pattern), ec.message());
}

}  // namespace

void set_atomic_write_fault_for_testing(AtomicWriteFault fault) {
  std::lock_guard lock(fault_mutex());
  fault_hook() = std::move(fault);
}

Status atomic_write_file(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path temp =
      dir / (options.temp_name.empty() ? target.filename().native() + ".tmp" : options.temp_name);
  const AtomicWriteMessages& messages = options.messages;
  auto abandon = [&](std::string_view pattern, const std::error_code& ec) {
    ::unlink(temp.c_str());
    return fail(step_message(pattern, ec));
  };

  if (auto ec = write_temp(temp, bytes)) return abandon(messages.write_temp, ec);

  enum class Kept { Nothing, AsLink, Moved } kept = Kept::Nothing;
  std::optional<fs::path> backup;
  if (options.backup_name && exists_following_links(target)) {
    backup = dir / *options.backup_name;
    if (entry_exists(*backup)) {
      std::error_code ec = injected_fault(AtomicWriteStep::RemoveStaleBackup);
      if (!ec && ::unlink(backup->c_str()) != 0) ec = last_error();
      if (ec) return abandon(messages.remove_stale_backup, ec);
    }
    // A second link keeps the target in place through the swap, so a crash between the
    // steps never leaves the folder without the file; moving it aside is the fallback.
    if (!link_step(target, *backup)) {
      kept = Kept::AsLink;
    } else if (auto ec = rename_step(AtomicWriteStep::RenameBackup, target, *backup)) {
      return abandon(messages.backup_old, ec);
    } else {
      kept = Kept::Moved;
    }
  }

  if (auto ec = rename_step(AtomicWriteStep::Commit, temp, target)) {
    if (kept == Kept::Moved) {
      ::rename(backup->c_str(), target.c_str());
    } else if (kept == Kept::AsLink) {
      ::unlink(backup->c_str());
    }
    return abandon(messages.commit, ec);
  }
  if (kept != Kept::Nothing) ::unlink(backup->c_str());
  sync_folder(dir);
  return ok();
}

}  // namespace kanvo
