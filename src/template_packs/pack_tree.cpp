/*
 * Walks a folder tree with links followed and feeds what it meets into either a filtered copy or a
 * ZIP archive. walk_pack_tree is the shared engine: it lists folders, classifies entries with
 * kind_of and lets a visitor decide whether to descend, while the caller's DescentGuard remembers
 * the folders entered. copy_pack_tree and add_pack_dir_to_zip supply such visitors and make paths
 * relative by cutting off a text prefix. write_pack_zip takes the archive from temporary file
 * through flush to final rename. Only the test hook and its mutex outlive a call.
 */
#include "template_packs/pack_tree.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

// Guards g_output_hook. write_pack_zip holds it while the hook runs, so a hook must not call the
// setter itself: the mutex is not recursive.
std::mutex g_hook_mutex;
PackZipOutputHook g_output_hook;

std::unexpected<std::string> fail_with(std::string_view pattern, std::string_view detail) {
  return fail(fmt::format(fmt::runtime(pattern), detail));
}

// What an entry is once links are followed; a dangling or looping link is Other.
Result<PackEntryKind> kind_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    // An entry deleted between listing and this call also gives ENOENT and becomes Other, so it
    // does not stop the walk; errors such as EACCES do.
    if (error == ENOENT || error == ELOOP || error == ENOTDIR) return PackEntryKind::Other;
    return fail(posix_io::errno_text(error));
  }
  if (S_ISDIR(st.st_mode)) return PackEntryKind::Folder;
  if (S_ISREG(st.st_mode)) return PackEntryKind::File;
  return PackEntryKind::Other;
}

// The part of `path` below `base`, or nothing when it does not lie below it.
std::optional<std::string_view> below(const fs::path& path, const std::string& base_prefix) {
  // A plain text comparison, with nothing normalised. The prefix ends in a slash, so "/a/bc" is
  // not taken for a part of "/a/b". The result is a view into `path` and must not outlive it.
  const std::string_view native = path.native();
  if (base_prefix.empty() || !native.starts_with(base_prefix) || native.size() == base_prefix.size()) return std::nullopt;
  return native.substr(base_prefix.size());
}

std::string prefix_of(const fs::path& base) {
  std::string prefix = base.native();
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A fresh, exclusively created file beside `target` whose name starts with a dot, with the
// permissions a plain create would give.
Result<std::pair<posix_io::UniqueFd, fs::path>> create_hidden_temp(const fs::path& target) {
  std::random_device random;
  int error = EEXIST;
  // O_EXCL makes open fail with EEXIST when the name is taken, so only that error is worth another
  // random name; a missing folder, for one, ends the loop at once.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const fs::path temp =
        target.parent_path() / fmt::format(".kanvo-zip-{:08x}{:08x}.tmp", random(), static_cast<unsigned>(attempt));
    posix_io::UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return std::make_pair(std::move(fd), temp);
    error = errno;
    if (error != EEXIST) break;
  }
  return fail(posix_io::errno_text(error));
}

}  // namespace

bool is_pack_skipped_name(std::string_view name) {
  if (iequals_ascii(name, ".git") || iequals_ascii(name, ".svn") || name == "__pycache__") return true;
  return name.size() >= 4 && iequals_ascii(name.substr(name.size() - 4), ".zip");
}

Status copy_file_content(const fs::path& from, const fs::path& to) {
  posix_io::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(posix_io::errno_text(errno));
  // Opened after the source, so an unreadable source leaves an existing target untouched. From
  // here the old content is gone, and a later failure leaves a partial file. The two paths must
  // name different files.
  posix_io::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return fail(posix_io::errno_text(errno));
  // The kernel copies within itself where it can; elsewhere the bytes go through a buffer.
  bool in_kernel = true;
  for (;;) {
    // With null offsets the call moves both descriptors' own positions, so the next round, or the
    // buffered copy below, carries on where this one stopped.
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      in_kernel = false;
      break;
    }
    return fail(posix_io::errno_text(errno));
  }
  if (!in_kernel) {
    int write_error = 0;
    const int read_error = posix_io::for_each_piece(in.get(), [&](std::string_view piece) {
      write_error = posix_io::write_all(out.get(), piece);
      return write_error;
    });
    if (write_error != 0) return fail(posix_io::errno_text(write_error));
    if (read_error != 0) return fail(posix_io::errno_text(read_error));
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // copy.
  if (const int error = out.close_checked(); error != 0) return fail(posix_io::errno_text(error));
  return ok();
}

Status walk_pack_tree(const fs::path& folder, DescentGuard& guard, PackWalkMessages messages, const PackVisit& visit) {
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  auto open = [&](const fs::path& dir) -> Status {
    fs::directory_iterator it(dir, ec);
    if (ec) return fail_with(messages.list_folder, ec.message());
    stack.push_back(std::move(it));
    return ok();
  };
  // The answer is ignored: the starting folder is walked even if the guard already holds it.
  // Entering it stops links further down from leading back here.
  guard.enter(folder);
  if (auto opened = open(folder); !opened) return opened;
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The path is copied and the iterator advanced before the visitor runs, because open() may
    // grow the stack and leave `it` dangling.
    const fs::path path = it->path();
    it.increment(ec);
    if (ec) return fail_with(messages.read_entry, ec.message());
    auto kind = kind_of(path);
    if (!kind) return fail_with(messages.read_entry, kind.error());
    // The guard is asked before the visitor, so a folder met again is neither visited nor listed.
    // A folder the visitor declines stays entered too, and a later link to it is passed over.
    if (*kind == PackEntryKind::Folder && !guard.enter(path)) continue;
    auto descend = visit(path, *kind);
    if (!descend) return fail(std::move(descend.error()));
    if (*kind == PackEntryKind::Folder && *descend) {
      if (auto opened = open(path); !opened) return opened;
    }
  }
  return ok();
}

Status copy_pack_tree(const fs::path& source, const fs::path& target, const PackCopyRules& rules) {
  std::error_code ec;
  // symlink_status sees the link itself, so a dangling link at `target` is cleared as well;
  // remove_all deletes a link without touching what it points to. `source` must not lie inside
  // `target`, since it would be deleted here.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return fail_with(rules.clear_target, ec.message());
  }
  fs::create_directories(target, ec);
  if (ec) return fail_with(rules.create_target, ec.message());

  // The target and the folders to pass over count as entered, so a source that holds them
  // (directly or through a link) never copies them into themselves.
  DescentGuard guard;
  guard.enter(target);
  for (const fs::path& folder : rules.pass_over) {
    if (is_dir_following_links(folder)) guard.enter(folder);
  }
  const std::string source_prefix = prefix_of(source);
  return walk_pack_tree(source, guard, {rules.list_folder, rules.read_entry},
                        [&](const fs::path& path, PackEntryKind kind) -> Result<bool> {
                          const fs::path file_name = path.filename();
                          const std::string& name = file_name.native();
                          // A name that is not valid UTF-8 is not put to the skip rule and so is
                          // copied; an empty `skip` leaves nothing out.
                          if (is_valid_utf8(name) && rules.skip && rules.skip(name)) return false;
                          const auto relative = below(path, source_prefix);
                          if (!relative) return false;
                          const fs::path destination = target / *relative;
                          if (kind == PackEntryKind::Folder) {
                            // The walk visits a folder before its contents, so the parent exists
                            // already. A linked folder becomes a real one in the copy.
                            fs::create_directory(destination, ec);
                            if (ec) return fail_with(rules.create_target, ec.message());
                            return true;
                          }
                          if (kind == PackEntryKind::File) {
                            if (auto copied = copy_file_content(path, destination); !copied) {
                              return fail_with(rules.copy_file, copied.error());
                            }
                          }
                          return false;
                        });
}

Status add_pack_dir_to_zip(zip::Writer& writer, const fs::path& folder, const fs::path& base) {
  const std::string base_prefix = prefix_of(base);
  DescentGuard guard;
  return walk_pack_tree(
      folder, guard, {"读取打包目录失败：{}", "读取打包文件失败：{}"},
      [&](const fs::path& path, PackEntryKind kind) -> Result<bool> {
        if (kind != PackEntryKind::File) return kind == PackEntryKind::Folder;
        const auto relative = below(path, base_prefix);
        if (!relative) {
          return fail_fmt("生成 zip 内路径失败：{} is not below {}", display_path(path), display_path(base));
        }
        std::string name = utf8_lossy(*relative);
        std::replace(name.begin(), name.end(), '\\', '/');
        auto source = zip::File::open_read(path);
        if (!source) return fail_fmt("读取打包文件失败：{}", source.error());
        if (auto started = writer.start_entry(name); !started) return fail_fmt("写入 zip 文件失败：{}", started.error());
        if (auto written = writer.write_from(*source); !written) return fail_fmt("压缩文件失败：{}", written.error());
        return false;
      });
}

Status write_pack_zip(const fs::path& folder, const fs::path& zip_path) {
  std::error_code ec;
  if (const fs::path parent = zip_path.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail_fmt("创建 zip 输出目录失败：{}", ec.message());
  }
  const UnixTime started = current_unix_time();
  // Sharing the folder of `zip_path` keeps the later rename within one file system. `zip_path`
  // should lie outside `folder`, or the walk would meet this file.
  auto temp = create_hidden_temp(zip_path);
  if (!temp) return fail_fmt("创建 zip 失败：{}", temp.error());
  const fs::path temp_path = temp->second;
  // A second descriptor flushes the archive after the writer has closed its own.
  posix_io::UniqueFd sync_fd(::dup(temp->first.get()));
  zip::File file(temp->first.release());
  {
    std::lock_guard lock(g_hook_mutex);
    if (g_output_hook) file = g_output_hook(std::move(file), temp_path);
  }
  auto discard = [&](std::string message) -> Status {
    ::unlink(temp_path.c_str());
    return fail(std::move(message));
  };

  zip::Writer writer(std::move(file), {.deflate_level = 6,
                                       .unix_mode = 0644,
                                       .modified_unix_seconds = static_cast<std::int64_t>(started.seconds),
                                       .allow_zip64 = false});
  // Names are relative to the parent: for "/w/Foo" the file "/w/Foo/a.json" is stored as
  // "Foo/a.json". `folder` has to come without a trailing slash, as the parent of "/w/Foo/" is
  // "/w/Foo" and the leading name would be lost.
  if (auto added = add_pack_dir_to_zip(writer, folder, folder.parent_path()); !added) return discard(added.error());
  if (auto finished = writer.finish(); !finished) return discard(fmt::format("写入 zip 失败：{}", finished.error()));
  // Flushing after finish() and before the rename keeps the final name from going to an archive
  // whose bytes are still unwritten. EBADF stands for a failed dup, whose errno is no longer at
  // hand.
  if (!sync_fd.valid() || ::fsync(sync_fd.get()) != 0) {
    return discard(fmt::format("写入 zip 失败：{}", posix_io::errno_text(sync_fd.valid() ? errno : EBADF)));
  }
  sync_fd.reset();
  if (::rename(temp_path.c_str(), zip_path.c_str()) != 0) {
    return discard(fmt::format("覆盖旧 zip 失败：{}", posix_io::errno_text(errno)));
  }
  return ok();
}

void set_pack_zip_output_for_testing(PackZipOutputHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_output_hook = std::move(hook);
}

}  // namespace kanvo::template_packs
