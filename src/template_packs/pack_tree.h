// The folder walks template packing and share packages share: the filtered copy of a preset or
// template folder, and the ZIP of a folder written beside or apart from it. Both follow links
// and enter each folder at most once, so link cycles end and a copy never walks into itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/descent_guard.h"
#include "base/result.h"
#include "zip/file.h"
#include "zip/writer.h"

namespace kanvo::template_packs {

enum class PackEntryKind { Folder, File, Other };

// How a walk's failures read; "{}" receives the system's text.
struct PackWalkMessages {
  std::string_view list_folder;
  std::string_view read_entry;
};

// Visits every entry below `folder` in listing order with its kind once links are followed (a
// dangling link is Other). A folder already in `guard` is passed over, so link cycles end and
// callers can keep a walk out of chosen folders; for other folders `visit` answers whether to
// go in. A failing `visit` ends the walk with its text.
using PackVisit = std::function<Result<bool>(const std::filesystem::path& path, PackEntryKind kind)>;
Status walk_pack_tree(const std::filesystem::path& folder, DescentGuard& guard, PackWalkMessages messages,
                      const PackVisit& visit);

// The names the template copy passes over at every depth (only names that are valid UTF-8):
// ".git" and ".svn" in any case, "__pycache__" exactly, and names ending in ".zip" in any case.
bool is_pack_skipped_name(std::string_view name);

// What a copy leaves out and how its failures read; "{}" receives the system's text.
struct PackCopyRules {
  std::function<bool(std::string_view name)> skip = is_pack_skipped_name;
  std::string_view clear_target = "清理临时打包目录失败：{}";
  std::string_view create_target = "创建临时打包目录失败：{}";
  std::string_view list_folder = "读取预设目录失败：{}";
  std::string_view read_entry = "读取预设文件失败：{}";
  std::string_view copy_file = "复制预设文件失败：{}";
  // Folders never entered, such as the work root when the source holds the data folder.
  std::vector<std::filesystem::path> pass_over;
};

// Removes `target` if present, creates it with its parents, then copies `source` into it in
// listing order: folders (links followed) by the same procedure, files (links followed) by
// content only; anything else (a dangling link, a device) is passed over.
Status copy_pack_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                      const PackCopyRules& rules = {});

// The bytes of `from` (links followed) into `to`, created or truncated; the error is the
// system's text.
Status copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to);

// Adds every file below `folder` (links followed, listing order) to the open writer, named by
// its path relative to `base` as lossy UTF-8 with "/" separators; folders get no entries.
Status add_pack_dir_to_zip(zip::Writer& writer, const std::filesystem::path& folder,
                           const std::filesystem::path& base);

// Zips `folder` into `zip_path` (names relative to the folder's parent, so each starts with
// the folder's name): Deflate level 6, mode 0644, the UTC time writing began, no ZIP64. The
// archive is written under a hidden temporary name in the same folder and moved over
// `zip_path` only when complete: a failure removes the temporary file and leaves an old
// archive as it was; a folder at `zip_path` is never removed.
Status write_pack_zip(const std::filesystem::path& folder, const std::filesystem::path& zip_path);

// Test hook: receives the temporary file's descriptor and path and returns the file the
// archive is written to (so a test can hand back one that fails). Empty restores the default.
using PackZipOutputHook = std::function<zip::File(zip::File created, const std::filesystem::path& temp)>;
void set_pack_zip_output_for_testing(PackZipOutputHook hook);

}  // namespace kanvo::template_packs
