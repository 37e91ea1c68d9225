// Material libraries: making one with a folder of its own inside the base folder, recording
// one for a folder kept elsewhere, removing one with everything the database holds about it,
// and dropping the import-queue entries that were never completed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::material_store {

// A folder name from a library name: path separators, the characters Windows and macOS refuse
// and control characters become "_"; blanks, dots and underscores go from both ends. May be
// empty.
std::string sanitize_sucai_library_folder_name(std::string_view text);

// `folder`/`name`, else `name`-2 … `name`-999, the first at which nothing is found (a link,
// even a broken one, counts as taken); `folder` is created first, the result is not.
// Messages: "创建素材库根目录失败：{}", "无法生成可用的素材库目录。".
Result<std::filesystem::path> unique_sucai_library_dir_in(const std::filesystem::path& folder, std::string_view name);

// {library_id, root_path, status}.
Result<Json> create_sucai_library(std::string_view name);

// Records (or updates, keyed by the exact root text) a library for a folder kept elsewhere;
// the disk is not touched. Answers the snapshot itself.
Result<Json> upsert_sucai_library(std::string_view name, std::string_view root_path,
                                  const std::optional<std::string>& description);

// Removes a folder tree; links inside it go as links. A default error_code is success.
using RemoveTree = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_library_tree(const std::filesystem::path& folder);

// Deletes the library's rows in one transaction, then its folder when that is safe: an
// absolute root strictly inside the base folder that neither holds nor lies in another
// library's root. A folder left in place is no error. {status}.
Result<Json> delete_sucai_library_with(std::string_view library_id, const RemoveTree& remove);
Result<Json> delete_sucai_library(std::string_view library_id);

// Deletes the library's pending, failed and processing sources. {cleared_count, status}.
Result<Json> clear_sucai_pending_sources(std::string_view library_id);

}  // namespace kanvo::material_store
