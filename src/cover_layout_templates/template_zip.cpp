/*
 * Unpacks an archive entry by entry through one fixed buffer, with the caller's rules supplying
 * both the limits and the error texts. Each entry is opened, counted against the size limit and
 * checked for links and unsafe names before any of it is written. The first failure ends the run,
 * and entries written earlier stay in place.
 */
#include "cover_layout_templates/template_zip.h"

#include <array>
#include <limits>
#include <sys/stat.h>

#include <fmt/format.h>

#include "zip/extract.h"
#include "zip/file.h"
#include "zip/reader.h"

namespace kanvo::template_zip {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;

// The pattern is known only at run time, hence fmt::runtime; a malformed one makes fmt throw
// instead of returning an error.
std::unexpected<std::string> with_detail(std::string_view pattern, std::string_view detail) {
  return fail(fmt::format(fmt::runtime(pattern), detail));
}

Status create_folder(const fs::path& folder, const ZipRules& rules) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return with_detail(rules.create_dir, ec.message());
  return ok();
}

// An entry that carries no Unix mode is treated as an ordinary one.
bool is_link(const zip::Entry& entry) {
  const auto mode = entry.unix_mode();
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

Status extract_template_zip(const fs::path& archive_path, const fs::path& destination, const ZipRules& rules) {
  auto file = zip::File::open_read(archive_path);
  if (!file) return with_detail(rules.open_file, file.error());
  auto archive = zip::Archive::open(std::move(*file));
  if (!archive) return with_detail(rules.open_archive, archive.error());
  const auto& entries = archive->entries();
  if (rules.max_entries && entries.size() > *rules.max_entries) return fail(std::string(rules.too_many_entries));

  std::uint64_t total = 0;
  std::array<char, kCopyBufferSize> buffer;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    auto reader = archive->open_entry(i);
    if (!reader) return with_detail(rules.open_entry, reader.error());
    if (rules.max_total_size) {
      // The sum sticks at the 64-bit maximum instead of wrapping. With total 10 and an entry
      // declaring the maximum, plain addition would give 9 and slip under the limit.
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
      total = entry.uncompressed_size > room ? std::numeric_limits<std::uint64_t>::max()
                                             : total + entry.uncompressed_size;
      if (total > *rules.max_total_size) return fail(std::string(rules.too_large));
    }
    if (rules.refuse_links && is_link(entry)) return fail(std::string(rules.link_refused));
    if (!zip::is_safe_entry_name(entry.name) || (rules.refuse_drive_prefix && has_drive_prefix(entry.name))) {
      return fail(std::string(rules.unsafe_name));
    }

    // The name stays inside (checked above), so folding its ".." cannot climb out; it also
    // spares folders that exist only to be climbed out of.
    const fs::path relative = fs::path(entry.name).lexically_normal();
    // Names such as "./" or "a/.." fold to "." and mean the destination itself, so there is
    // nothing to create.
    if (relative.empty() || relative == ".") continue;
    const fs::path target = destination / relative;
    if (entry.name.ends_with('/')) {
      if (auto made = create_folder(target, rules); !made) return made;
      continue;
    }
    // An archive may list a file without listing its folders first, so the parents are made here.
    if (auto made = create_folder(target.parent_path(), rules); !made) return made;
    auto out = zip::File::create(target);
    if (!out) return with_detail(rules.create_file, out.error());
    for (;;) {
      auto n = (*reader)->read(buffer);
      if (!n) return with_detail(rules.write_data, n.error());
      if (*n == 0) break;
      if (auto w = out->write_all(std::span<const char>(buffer.data(), *n)); !w) {
        return with_detail(rules.write_data, w.error());
      }
    }
    // Closing can report a write failure that the earlier writes did not, so its result counts as
    // well.
    if (auto closed = out->close(); !closed) return with_detail(rules.write_data, closed.error());
  }
  return ok();
}

}  // namespace kanvo::template_zip
