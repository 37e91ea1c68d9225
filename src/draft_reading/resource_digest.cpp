// Resource digests, sizes and folder copies; see resource_digest.h.
#include "draft_reading/resource_digest.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "draft_reading/draft_discovery.h"
#include "draft_reading/folder_walk.h"
#include "base/paths.h"
#include "base/posix_io.h"

namespace kanvo::draft_reading {

namespace fs = std::filesystem;
using posix_io::errno_text;
using posix_io::UniqueFd;

namespace {

// Streams `fd` into the hash and, when given, into `out`. Read failures carry no path.
Status pump(int fd, Sha256& state, int out, const fs::path& source) {
  // Keeps a failed write distinct from a failed read, so it is tested first below and reported as
  // a copy failure.
  int write_error = 0;
  const int error = posix_io::for_each_piece(fd, [&](std::string_view piece) {
    state.update(piece);
    if (out >= 0) write_error = posix_io::write_all(out, piece);
    return write_error;
  });
  if (write_error != 0) return fail_fmt("复制模板资源失败（{}）：{}", display_path(source), errno_text(write_error));
  if (error != 0) return fail_fmt("读取资源失败：{}", errno_text(error));
  return ok();
}

// Recursion shares one guard and one failure ends the whole sum. An entry that is neither a
// regular file nor a folder, such as a dangling link, fails at the directory listing, whereas
// copy_dir_in skips it.
Result<std::uint64_t> path_size_in(const fs::path& path, DescentGuard& guard) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return fail_fmt("读取资源大小失败（{}）：{}", display_path(path), errno_text(errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
  }
  fs::directory_iterator it(path, ec);
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  if (!guard.enter(path)) return fail(detail::link_cycle_message(path));
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto size = path_size_in(it->path(), guard);
    if (!size) return size;
    // Comparing with the room left avoids wrapping: with 10 left and a size of 25, the total
    // becomes the maximum and stays there.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
    total = *size > room ? std::numeric_limits<std::uint64_t>::max() : total + *size;
  }
  if (ec) return fail_fmt("读取资源目录项失败：{}", ec.message());
  return total;
}

// Merges into an existing target: files of the same name are overwritten and others stay. The
// first failure returns at once, leaving what was already copied.
Status copy_dir_in(const fs::path& source, const fs::path& target, DescentGuard& guard) {
  if (!guard.enter(source)) return fail(detail::link_cycle_message(source));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail_fmt("创建资源目录失败：{}", ec.message());
  // The copy counts as entered too: a link in the source that leads into the copy would
  // otherwise copy the copy into itself until the paths grow too long.
  guard.enter(target);
  fs::directory_iterator it(source, ec);
  if (ec) return fail_fmt("读取资源目录失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const fs::path entry_target = target / entry.filename();
    std::error_code type_ec;
    // Both type tests follow links, so a linked folder is descended into and a linked file is
    // copied as content. Entries of other kinds are skipped without an error.
    if (fs::is_directory(entry, type_ec)) {
      if (auto st = copy_dir_in(entry, entry_target, guard); !st) return st;
    } else if (fs::is_regular_file(entry, type_ec)) {
      std::error_code copy_ec;
      fs::copy_file(entry, entry_target, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) {
        return fail_fmt("复制模板资源失败（{}）：{}", display_path(entry), copy_ec.message());
      }
    }
  }
  if (ec) return fail_fmt("读取资源目录项失败：{}", ec.message());
  return ok();
}

}  // namespace

// Leaves `state` unfinished, so the caller can feed several files into one digest, as digest_path
// does.
Status hash_file(const fs::path& path, Sha256& state) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail_fmt("读取资源失败（{}）：{}", display_path(path), errno_text(errno));
  return pump(fd.get(), state, -1, path);
}

Result<std::string> digest_path(const fs::path& path) {
  Sha256 state;
  if (is_dir_following_links(path)) {
    std::vector<FileEntry> files;
    if (auto st = collect_files(path, path, files); !st) return fail(st.error());
    // Listing order can differ between file systems, and the digest depends on the order of
    // updates. With "b" holding "2" and "a" holding "1", the hashed stream is "a1b2".
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.first < b.first; });
    for (const auto& [relative, full] : files) {
      state.update(relative);
      if (auto st = hash_file(full, state); !st) return fail(st.error());
    }
  } else if (auto st = hash_file(path, state); !st) {
    return fail(st.error());
  }
  return state.finish_hex();
}

Result<std::uint64_t> path_size(const fs::path& path) {
  DescentGuard guard;
  return path_size_in(path, guard);
}

Status copy_dir(const fs::path& source, const fs::path& target) {
  DescentGuard guard;
  return copy_dir_in(source, target, guard);
}

Result<std::string> copy_file_hashing(const fs::path& source, const fs::path& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail_fmt("读取资源失败（{}）：{}", display_path(source), errno_text(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the mode belongs to the very file being read.
  if (::fstat(in.get(), &st) != 0) {
    return fail_fmt("读取资源失败（{}）：{}", display_path(source), errno_text(errno));
  }
  // Drops the file type bits and keeps the permissions with the set-user-ID, set-group-ID and
  // sticky bits.
  const mode_t mode = st.st_mode & 07777;
  // `target` must not be the same file as `source`: O_TRUNC empties it before the first read.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  // open applies the umask to a new file and ignores the mode for an existing one. With umask 022,
  // a 0666 source would yield 0644 without this fchmod.
  if (!out.valid() || ::fchmod(out.get(), mode) != 0) {
    return fail_fmt("复制模板资源失败（{}）：{}", display_path(source), errno_text(errno));
  }
  Sha256 state;
  if (auto pumped = pump(in.get(), state, out.get(), source); !pumped) return fail(pumped.error());
  // Some write errors surface only at close, so the digest is answered only once the close has
  // succeeded.
  if (const int err = out.close_checked(); err != 0) {
    return fail_fmt("复制模板资源失败（{}）：{}", display_path(source), errno_text(err));
  }
  return state.finish_hex();
}

}  // namespace kanvo::draft_reading
