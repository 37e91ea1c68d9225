#include "zip/extract.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>

#include "base/posix_io.h"
#include "base/text.h"
#include "zip/reader.h"

namespace kanvo::zip {
namespace {

namespace fs = std::filesystem;

// One buffer for every entry: decompressed bytes go straight from it to the file.
constexpr std::size_t kCopyBufferSize = 8 * 1024;

Status prepare_target(const fs::path& target, bool replace) {
  std::error_code ec;
  if (replace) {
    if (!fs::exists(target, ec)) return ok();
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
      if (!fs::remove(target, ec)) return fail_fmt("清理临时目录失败：{}", ec.message());
      return ok();
    }
    if (!fs::is_directory(fs::status(target, ec))) {
      return fail_fmt("清理临时目录失败：{}", posix_io::errno_text(ENOTDIR));
    }
    fs::remove_all(target, ec);
    if (ec) return fail_fmt("清理临时目录失败：{}", ec.message());
    return ok();
  }
  if (!fs::exists(target, ec)) return ok();
  fs::directory_iterator it(target, ec);
  if (ec) return fail_fmt("读取安装暂存目录失败：{}", ec.message());
  if (it != fs::directory_iterator()) return fail_fmt("安装暂存目录非空，已停止解压：{}", path_text(target));
  return ok();
}

Status create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail_fmt("创建解压目录失败：{}", ec.message());
  return ok();
}

Status extract_file(const Archive& archive, std::size_t index, EntryReader& reader, const fs::path& out,
                    std::array<char, kCopyBufferSize>& buffer) {
  if (out.has_parent_path()) {
    if (auto r = create_dirs(out.parent_path()); !r) return r;
  }
  auto file = File::create(out);
  if (!file) return fail_fmt("写入解压文件失败：{}", file.error());
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return fail_fmt("解压文件失败：{}", n.error());
    if (*n == 0) break;
    if (auto w = file->write_all(std::span<const char>(buffer.data(), *n)); !w) {
      return fail_fmt("解压文件失败：{}", w.error());
    }
  }
  if (auto mode = archive.entries()[index].unix_mode()) {
    // Only permission bits, and never writable by others: no setuid, setgid or sticky bit and
    // no world- or group-writable file from a downloaded archive.
    const std::uint32_t allowed = (*mode & 0111u) != 0 ? 0755u : 0644u;
    if (::fchmod(file->fd(), static_cast<mode_t>(*mode & allowed)) != 0) {
      return fail_fmt("恢复解压文件权限失败：{}", posix_io::errno_text(errno));
    }
  }
  if (auto c = file->close(); !c) return fail_fmt("解压文件失败：{}", c.error());
  return ok();
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && name.front() == '/') return false;
  long depth = 0;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t next = name.find('/', pos);
    if (next == std::string_view::npos) next = name.size();
    std::string_view part = name.substr(pos, next - pos);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = next + 1;
  }
  return true;
}

Status extract_zip(const fs::path& archive, const fs::path& target) {
  auto file = File::open_read(archive);
  if (!file) return fail_fmt("打开 zip 失败：{}", file.error());
  return extract_zip_reader(std::move(*file), target, true);
}

Status extract_zip_reader(File archive_file, const fs::path& target, bool replace) {
  if (auto r = prepare_target(target, replace); !r) return r;
  if (auto r = create_dirs(target); !r) return r;
  auto archive = Archive::open(std::move(archive_file));
  if (!archive) return fail_fmt("读取 zip 失败：{}", archive.error());

  std::array<char, kCopyBufferSize> buffer;
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto reader = archive->open_entry(i);
    if (!reader) return fail_fmt("读取 zip 文件失败：{}", reader.error());
    const Entry& entry = entries[i];
    if (!is_safe_entry_name(entry.name)) return fail("zip 中包含不安全路径。");
    fs::path out = target / fs::path(entry.name);
    if (entry.is_dir()) {
      if (auto r = create_dirs(out); !r) return r;
      continue;
    }
    if (auto r = extract_file(*archive, i, **reader, out, buffer); !r) return r;
  }
  return ok();
}

}  // namespace kanvo::zip
