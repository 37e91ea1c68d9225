// Guarded deletion of one material: its rows and its media file go together, and only when the
// file is a plain file inside its library folder that no other material names; the thumbnail
// is cleaned afterwards, as warnings only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::material_store {

// Removes one file; a default error_code is success.
using RemoveFile = std::function<std::error_code(const std::filesystem::path&)>;

// The ordinary removal of a file.
std::error_code remove_material_file(const std::filesystem::path& path);

// `thumbnails` in the material data folder (named, never created).
std::filesystem::path sucai_thumbnail_dir();

// Deletes the material on `db` inside one IMMEDIATE transaction, the file removed last before
// the commit; returns the thumbnail warnings.
Result<std::vector<std::string>> delete_material_with(sqlite::Database& db, std::string_view material_id,
                                                      const std::filesystem::path& thumbnail_dir,
                                                      const RemoveFile& remove_file);

// Removes a thumbnail file that lies inside `thumbnail_dir`, is a regular file and is named by
// no row any more; otherwise the warning says why it stayed.
std::optional<std::string> remove_thumbnail(sqlite::Database& db, const std::filesystem::path& thumbnail_dir,
                                            std::string_view thumbnail_path);

// The command: {status, warnings}.
Result<Json> delete_sucai_material(std::string_view material_id);

}  // namespace kanvo::material_store
