// Bringing cover templates into the library: from a ZIP file or a folder the user picked, and
// the built-in covers of the agent kit while the library has no index. A template is built in a
// hidden staging folder and appears under its final id by one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "cover_layout_templates/cover_reconnect.h"

namespace kanvo::cover_layout_templates {

struct CoverZipLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_total_size = 1'073'741'824;
};

// The body of import_cover_template: a path whose extension is "zip" (any ASCII case) is a ZIP,
// anything else a template folder. Answers with the refreshed library object.
Result<Json> import_cover_template(const AppHandle* app, const std::string& path);

// Unpacks the archive into `staging_dir` and gives the one template folder inside it (the
// staging folder itself or exactly one direct child).
Result<std::filesystem::path> zip_template(const std::filesystem::path& zip_path, const std::filesystem::path& staging_dir,
                                           const CoverZipLimits& limits = {});

// Letters and numbers (Unicode) and "-" kept, everything else "_".
Result<std::string> clean_template_id(std::string_view text);

struct ImportOptions {
  // Ids the user deleted: never reused, since a template under one of them would never be listed.
  std::vector<std::string> taken_ids;
  OutsideMedia outside_media = OutsideMedia::Copy;
};

// Imports one template folder under a free id made from `name` (else the folder's own name)
// and gives that id. The caller holds the library lock.
Result<std::string> import_directory(const std::filesystem::path& source_dir, const std::filesystem::path& library_dir,
                                     const std::optional<std::string>& name, const ImportOptions& options = {});

// Copies a folder tree: files with their content and permissions, folders; a link anywhere
// fails the copy, other kinds of entries are skipped.
Status copy_tree(const std::filesystem::path& source_dir, const std::filesystem::path& target_dir);

// Imports each built-in template that has no folder of its id in the library yet.
Status seed_builtin_cover_templates(const std::filesystem::path& builtin_dir, const std::filesystem::path& library_dir);

}  // namespace kanvo::cover_layout_templates
