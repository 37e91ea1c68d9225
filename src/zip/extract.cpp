/*
 * Unpacks a ZIP archive into a folder under a set of rules for limits, names, links, permissions
 * and error texts. The public functions differ in how they prepare the target and which rules they
 * use, then share one loop that checks each entry before writing it. Entries are handled in
 * archive order and the first failure stops the work, without removing what earlier entries wrote.
 * A caller that needs all or nothing should therefore unpack into a folder it can discard.
 */
#include "zip/extract.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>

#include "base/posix_io.h"
#include "base/text.h"
#include "zip/reader.h"

namespace kanvo::zip {
namespace {

namespace fs = std::filesystem;

// One buffer for every entry: decompressed bytes go straight from it to the file.
constexpr std::size_t kCopyBufferSize = 64 * 1024;

const ExtractRules kDefaultRules{};

// The patterns come from the rules at run time, so fmt cannot check them at compile time; a
// malformed one throws while an error is being reported.
std::unexpected<std::string> with_detail(std::string_view pattern, std::string_view detail) {
  return fail(fmt::format(fmt::runtime(pattern), detail));
}

Status prepare_target(const fs::path& target, bool replace) {
  std::error_code ec;
  if (replace) {
    if (!fs::exists(target, ec)) return ok();
    // Only the link itself is removed; the folder it points to keeps its contents.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
      if (!fs::remove(target, ec)) return fail_fmt("清理临时目录失败：{}", ec.message());
      return ok();
    }
    // A plain file at the target is refused rather than deleted.
    if (!fs::is_directory(fs::status(target, ec))) {
      return fail_fmt("清理临时目录失败：{}", posix_io::errno_text(ENOTDIR));
    }
    fs::remove_all(target, ec);
    if (ec) return fail_fmt("清理临时目录失败：{}", ec.message());
    return ok();
  }
  // Without `replace`, the target must be missing or an empty folder, so existing content is
  // neither mixed with the archive's nor removed.
  if (!fs::exists(target, ec)) return ok();
  fs::directory_iterator it(target, ec);
  if (ec) return fail_fmt("读取安装暂存目录失败：{}", ec.message());
  if (it != fs::directory_iterator()) return fail_fmt("安装暂存目录非空，已停止解压：{}", path_text(target));
  return ok();
}

Status create_folder(const fs::path& folder, const ExtractRules& rules) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return with_detail(rules.create_dir, ec.message());
  return ok();
}

// Entries without a Unix mode count as not being links.
bool is_link(const Entry& entry) {
  const auto mode = entry.unix_mode();
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

Status extract_file(const Entry& entry, EntryReader& reader, const fs::path& out, std::vector<char>& buffer,
                    const ExtractRules& rules) {
  // Archives need not list their folders, or may list them after their files, so the parent is
  // created here.
  if (auto made = create_folder(out.parent_path(), rules); !made) return made;
  auto file = File::create(out);
  if (!file) return with_detail(rules.create_file, file.error());
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return with_detail(rules.write_data, n.error());
    if (*n == 0) break;
    if (auto w = file->write_all(std::span<const char>(buffer.data(), *n)); !w) {
      return with_detail(rules.write_data, w.error());
    }
  }
  if (rules.restore_permissions) {
    if (auto mode = entry.unix_mode()) {
      // Only permission bits, and never writable by others: no setuid, setgid or sticky bit and
      // no world- or group-writable file from a downloaded archive.
      const std::uint32_t allowed = (*mode & 0111u) != 0 ? 0755u : 0644u;
      // An execute bit for anyone selects the mask 0755: 0775 becomes 0755, 0666 becomes 0644 and
      // 0600 stays 0600. The mode is set through the open descriptor, so it applies to the very
      // file just written.
      if (::fchmod(file->fd(), static_cast<mode_t>(*mode & allowed)) != 0) {
        return with_detail(rules.restore_permissions_failed, posix_io::errno_text(errno));
      }
    }
  }
  // Closing can report a write error that earlier writes did not, so its result decides success
  // too.
  if (auto c = file->close(); !c) return with_detail(rules.write_data, c.error());
  return ok();
}

Status extract_entries(File archive_file, const fs::path& destination, const ExtractRules& rules) {
  auto archive = Archive::open(std::move(archive_file));
  if (!archive) return with_detail(rules.open_archive, archive.error());
  const auto& entries = archive->entries();
  if (rules.max_entries && entries.size() > *rules.max_entries) return fail(std::string(rules.too_many_entries));

  std::uint64_t total = 0;
  std::vector<char> buffer(kCopyBufferSize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    auto reader = archive->open_entry(i);
    if (!reader) return with_detail(rules.open_entry, reader.error());
    if (rules.max_total_size) {
      // The sum of the stated sizes stops at the largest 64-bit value instead of wrapping round to
      // a small number that would pass the limit.
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
      total = entry.uncompressed_size > room ? std::numeric_limits<std::uint64_t>::max()
                                             : total + entry.uncompressed_size;
      if (total > *rules.max_total_size) return fail(std::string(rules.too_large));
    }
    // When the rules allow links, such an entry is still written as an ordinary file; no link is
    // created.
    if (rules.refuse_links && is_link(entry)) return fail(std::string(rules.link_refused));
    if (!is_safe_entry_name(entry.name) || (rules.refuse_drive_prefix && has_drive_prefix(entry.name))) {
      return fail(std::string(rules.unsafe_name));
    }
    // The name stays inside (checked above), so folding its ".." cannot climb out; it also
    // spares folders that exist only to be climbed out of.
    const fs::path relative = fs::path(entry.name).lexically_normal();
    // Names such as "", "./" or "a/.." mean the destination itself, which needs no entry of its
    // own.
    if (relative.empty() || relative == ".") continue;
    const fs::path out = destination / relative;
    if (entry.is_dir()) {
      if (auto made = create_folder(out, rules); !made) return made;
      continue;
    }
    if (auto extracted = extract_file(entry, **reader, out, buffer, rules); !extracted) return extracted;
  }
  return ok();
}

}  // namespace

// Follows the depth part by part, so a name must not leave the folder even for a moment: "a/../b"
// passes, but "a/../../b" falls to -1 and is refused. Empty parts and "." leave the depth as it
// is, and an empty name passes.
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

// The archive is opened before the target is cleared, so an archive that cannot be opened leaves
// the old target in place.
Status extract_zip(const fs::path& archive, const fs::path& target) {
  auto file = File::open_read(archive);
  if (!file) return with_detail(kDefaultRules.open_file, file.error());
  return extract_zip_reader(std::move(*file), target, true);
}

Status extract_zip_reader(File archive_file, const fs::path& target, bool replace) {
  if (auto r = prepare_target(target, replace); !r) return r;
  if (auto r = create_folder(target, kDefaultRules); !r) return r;
  return extract_entries(std::move(archive_file), target, kDefaultRules);
}

// Unlike the functions above, this neither empties the destination nor checks that it is empty;
// folders are created only as entries need them.
Status extract_zip_with_rules(const fs::path& archive, const fs::path& destination, const ExtractRules& rules) {
  auto file = File::open_read(archive);
  if (!file) return with_detail(rules.open_file, file.error());
  return extract_entries(std::move(*file), destination, rules);
}

}  // namespace kanvo::zip
