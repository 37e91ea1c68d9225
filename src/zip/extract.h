// Unpacks a ZIP archive into a folder, one loop for every caller: names that would leave the
// folder are refused, inner ".." is folded away ("a/../b.png" is written as b.png), links are
// written as plain files holding their text unless refused. The messages, limits and the
// optional rules (permission bits, drive prefixes) come from the caller's ExtractRules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "zip/file.h"

namespace kanvo::zip {

struct ExtractRules {
  // Each message has one "{}" for the system's or the ZIP reader's text, except `unsafe_name`
  // and the limit messages.
  std::string_view open_file = "打开 zip 失败：{}";       // the archive file cannot be opened
  std::string_view open_archive = "读取 zip 失败：{}";    // not a readable ZIP archive
  std::string_view open_entry = "读取 zip 文件失败：{}";  // an entry cannot be opened
  std::string_view unsafe_name = "zip 中包含不安全路径。";  // NUL, absolute, or climbing above the folder
  std::string_view create_dir = "创建解压目录失败：{}";   // a folder (an entry's or a file's parent)
  std::string_view create_file = "写入解压文件失败：{}";  // a file cannot be created
  std::string_view write_data = "解压文件失败：{}";       // an entry's data cannot be read or written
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
  // The entry's Unix permission bits are put on its file (never setuid, setgid, sticky, or
  // writable by group or others); off: files keep the permissions new files get.
  bool restore_permissions = true;
  std::string_view restore_permissions_failed = "恢复解压文件权限失败：{}";
};

// Opens the archive and extracts it with an existing target replaced, under the default rules.
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// replace on: an existing target is removed first; off: an existing target must be empty.
// Nothing written is rolled back on failure; the archive file is closed on return.
Status extract_zip_reader(File archive, const std::filesystem::path& target, bool replace);

// Extracts into `destination` as it stands (missing folders are made as entries need them).
// What was written before a failure stays.
Status extract_zip_with_rules(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              const ExtractRules& rules);

// True when the raw entry name stays inside the target folder.
bool is_safe_entry_name(std::string_view name);

}  // namespace kanvo::zip
