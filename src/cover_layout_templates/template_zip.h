// Unpacking a template archive (a layout package or an imported cover) into a staging folder:
// entries in archive order, names that would leave the folder refused, inner ".." folded away
// ("a/../b.png" is written as b.png), plain folders and files only (no permission bits, times
// or links: a link entry becomes a file holding its text unless links are refused).
// Each caller brings its own messages and limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kanvo::template_zip {

struct ZipRules {
  // Each message has one "{}" for the system's or the ZIP reader's text, except `unsafe_name`.
  std::string_view open_file;     // the archive file cannot be opened
  std::string_view open_archive;  // not a readable ZIP archive
  std::string_view open_entry;    // an entry cannot be opened
  std::string_view unsafe_name;   // a name with a NUL, absolute, or climbing above the folder
  std::string_view create_dir;    // a folder (an entry's or a file's parent) cannot be created
  std::string_view create_file;   // a file cannot be created
  std::string_view write_data;    // an entry's data cannot be read or written
  // Limits, checked in this order: the entry count before anything is written, then for each
  // entry the running total of declared sizes and whether it is a link.
  std::optional<std::size_t> max_entries;
  std::string_view too_many_entries;
  std::optional<std::uint64_t> max_total_size;
  std::string_view too_large;
  bool refuse_links = false;
  std::string_view link_refused;
  // Names starting with a drive prefix such as "C:" count as unsafe too.
  bool refuse_drive_prefix = false;
};

// What was written before a failure stays in `destination`.
Status extract_template_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            const ZipRules& rules);

}  // namespace kanvo::template_zip
