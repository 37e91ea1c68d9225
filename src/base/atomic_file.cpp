#include "base/atomic_file.h"
#include "base/file_aside.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/entries.h"
#include "base/posix_io.h"
#include "base/paths.h"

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

// 64 bits that differ per call and per process; the kernel's generator when it answers,
// else a counter mixed with the pid and the clock (still unique within this process).
std::uint64_t temp_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  static std::atomic<std::uint64_t> counter{0};
  value = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  value ^= static_cast<std::uint64_t>(::getpid()) << 40;
  value ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return value;
}

// ".<name>.<16 hex>.tmp" beside the target; long names are cut so the whole stays a valid
// file name (at most 255 bytes).
fs::path temp_path(const fs::path& dir, const fs::path& target) {
  std::string name = target.filename().native();
  constexpr std::size_t kMaxKept = 200;
  if (name.size() > kMaxKept) name.resize(kMaxKept);
  return dir / fmt::format(".{}.{:016x}.tmp", name, temp_suffix());
}

// Writes the new content to an open file: 0 or an errno value.
using ContentWriter = std::function<int(int fd)>;

// Creates the temporary file exclusively under a fresh name, so no other writer's file is
// ever opened or truncated; `temp` receives the name taken. A content writer that throws
// leaves no temporary behind.
std::error_code write_temp(const fs::path& dir, const fs::path& target, const ContentWriter& content,
                           const std::optional<mode_t>& mode, fs::path& temp) {
  if (auto ec = injected_fault(AtomicWriteStep::WriteTemp)) return ec;
  posix_io::UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    temp = temp_path(dir, target);
    fd = posix_io::UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) {
    const std::error_code ec = last_error();
    temp.clear();  // nothing of ours to remove
    return ec;
  }
  // The umask may have taken bits the caller asked for; the caller's bits are exact.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return last_error();
  int error = 0;
  try {
    error = content(fd.get());
  } catch (...) {
    fd.reset();
    ::unlink(temp.c_str());
    temp.clear();
    throw;
  }
  if (error != 0) return {error, std::system_category()};
  if (::fsync(fd.get()) != 0) return last_error();
  if (int closed = fd.close_checked(); closed != 0) return {closed, std::system_category()};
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

namespace {

ContentWriter bytes_writer(std::string_view bytes) {
  return [bytes](int fd) { return posix_io::write_all(fd, bytes); };
}

Status atomic_write_with(const fs::path& target, const ContentWriter& content, const AtomicWriteOptions& options) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  const AtomicWriteMessages& messages = options.messages;
  auto abandon = [&](std::string_view pattern, const std::error_code& ec) {
    if (!temp.empty()) ::unlink(temp.c_str());
    return fail(step_message(pattern, ec));
  };

  if (auto ec = write_temp(dir, target, content, options.mode, temp)) return abandon(messages.write_temp, ec);

  enum class Kept { Nothing, AsLink, Moved } kept = Kept::Nothing;
  std::optional<fs::path> backup;
  if (options.backup_name && exists_following_links(target)) {
    backup = dir / *options.backup_name;
    // A dangling link counts: it would block link().
    if (entry_present(*backup)) {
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
  if (options.sync_folder) sync_folder(dir);
  return ok();
}

}  // namespace

Status atomic_write_file(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  return atomic_write_with(target, bytes_writer(bytes), options);
}

StagedFileWrites::~StagedFileWrites() {
  for (const Staged& entry : staged_) {
    if (!entry.committed) ::unlink(entry.temp.c_str());
  }
}

Status StagedFileWrites::stage(const fs::path& target, std::string_view bytes, std::string_view message) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A folder in the target's place would only fail at the rename, after other targets moved.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(step_message(message, std::make_error_code(std::errc::is_a_directory)));
  }
  fs::path temp;
  if (auto ec = write_temp(dir, target, bytes_writer(bytes), std::nullopt, temp)) {
    if (!temp.empty()) ::unlink(temp.c_str());
    return fail(step_message(message, ec));
  }
  staged_.push_back(Staged{target, std::move(temp)});
  return ok();
}

Status StagedFileWrites::commit(std::size_t index, std::string_view message) {
  Staged& entry = staged_.at(index);
  if (auto ec = rename_step(AtomicWriteStep::Commit, entry.temp, entry.target)) return fail(step_message(message, ec));
  entry.committed = true;
  if (index + 1 == staged_.size()) {
    std::set<fs::path> dirs;
    for (const Staged& staged : staged_) dirs.insert(staged.target.has_parent_path() ? staged.target.parent_path() : ".");
    for (const fs::path& dir : dirs) sync_folder(dir);
  }
  return ok();
}

namespace {

// Pieces of this size go to the file as they are written, so a large document is never held
// whole as text.
constexpr std::size_t kPrettyChunk = std::size_t{1} << 20;

// Starts the disk writes of a large file while the rest of it is still being made, so that the
// fsync before the rename waits for the last few megabytes instead of the whole file.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(int fd) : fd_(fd) {}
  void written(std::size_t bytes) {
    end_ += bytes;
#ifdef __linux__
    constexpr off_t kStep = off_t{4} << 20;
    if (end_ - start_ < kStep) return;
    // Advice only: a refusal leaves the work to the fsync.
    ::sync_file_range(fd_, start_, end_ - start_, SYNC_FILE_RANGE_WRITE);
    start_ = end_;
#endif
  }

 private:
  int fd_;
  off_t start_ = 0;
  off_t end_ = 0;
};

// Whether arrays and objects nest deeper than the reader accepts. Walked with its own stack:
// the value may be nested far deeper than the call stack allows.
template <class J>
bool nested_deeper_than_readable(const J& value) {
  std::vector<std::pair<const J*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth + 1 > kMaxJsonDepth) return true;
    for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

template <class J>
Status write_pretty(const fs::path& target, const J& value, const PrettyJsonOptions& options) {
  const PrettyJsonMessages& messages = options.messages;
  // A file that could never be read back (copied members can nest a value past the limit) is
  // refused before anything is written.
  if (nested_deeper_than_readable(value)) {
    return fail(fmt::format(fmt::runtime(messages.serialise),
                            fmt::format("nesting deeper than {} levels", kMaxJsonDepth)));
  }
  if (options.create_folders && target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(step_message(messages.create_folder, ec));
  }
  const ContentWriter content = [&](int fd) {
    int error = 0;
    EarlyWriteback writeback(fd);
    write_pretty_chunks(value, kPrettyChunk, [&](std::string_view piece) {
      if (error == 0) error = posix_io::write_all(fd, piece);
      if (error == 0) writeback.written(piece.size());
    });
    if (error == 0 && options.final_line_feed) error = posix_io::write_all(fd, "\n");
    return error;
  };
  AtomicWriteOptions write;
  write.backup_name = options.backup_name;
  write.mode = options.mode;
  write.messages = messages.write;
  write.sync_folder = options.sync_folder;
  try {
    return atomic_write_with(target, content, write);
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(messages.serialise), e.what()));
  }
}

}  // namespace

Status atomic_write_pretty_json(const fs::path& target, const Json& value, const PrettyJsonOptions& options) {
  return write_pretty(target, value, options);
}

Status atomic_write_pretty_json(const fs::path& target, const OrderedJson& value,
                                const PrettyJsonOptions& options) {
  return write_pretty(target, value, options);
}

std::string escape_format_braces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    if (c == '{' || c == '}') out.push_back(c);
  }
  return out;
}

Status keep_file_aside(const fs::path& path, std::string_view message) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A link is replaced as a link; whatever it points at stays where it is.
  if (ec || status.type() != fs::file_type::regular) return ok();
  const std::string stem = fmt::format("{}.invalid-{}", path.filename().native(), current_unix_time().seconds);
  std::error_code link_ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path aside = path.parent_path() / (attempt == 0 ? stem : fmt::format("{}-{}", stem, attempt));
    link_ec.clear();
    fs::create_hard_link(path, aside, link_ec);
    if (!link_ec) return ok();
    if (link_ec == std::errc::file_exists) continue;
    // Where links are refused, a copy keeps the bytes just as well.
    std::error_code copy_ec;
    if (fs::copy_file(path, aside, fs::copy_options::none, copy_ec)) return ok();
    return fail(fmt::format(fmt::runtime(message), copy_ec.message()));
  }
  return fail(fmt::format(fmt::runtime(message), link_ec.message()));
}

}  // namespace kanvo
