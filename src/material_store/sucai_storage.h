// The library base folder: the default one inside the material data folder or the one the user
// chose, recorded in storage.json; the rules for a folder the user types; adding folders to the
// page's asset scope; and the storage status the material screen shows.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "shell/window_setup.h"

namespace kanvo::material_store {

// storage.json in the material data folder (only computed).
std::filesystem::path sucai_storage_config_path();

// `libraries` in the material data folder (only computed).
std::filesystem::path default_sucai_libraries_dir();

// The folder recorded in storage.json when it holds an acceptable one, else the default. Read
// anew on every call; neither resolved nor created. Never fails.
std::filesystem::path sucai_libraries_dir();

// Records `folder` (callers pass its canonical form) in storage.json, replacing the file
// atomically so a crash never leaves it torn. Messages: "创建素材库配置目录失败：{}",
// "生成素材库保存目录配置失败：{}", "保存素材库保存目录失败：{}".
Status write_sucai_libraries_dir(const std::filesystem::path& folder);

// A folder typed, pasted or stored: blanks, then double quotes, removed at both ends; it must
// then be absolute and is kept exactly (no ~, no resolving, trailing separators kept).
// Messages: "保存目录不能为空。", "请填写完整的保存目录路径。".
Result<std::filesystem::path> normalize_sucai_storage_path(std::string_view text);

// Adds `folder` (its canonical form when it exists) and everything below it to the page's
// asset scope. A handle without a scope has nothing to allow. "允许素材库预览目录失败：{}，{}".
Status allow_sucai_asset_dir(const AppHandle& app, const std::filesystem::path& folder);

// Binds the set-up step's two scope additions: the effective base folder, then the thumbnail
// folder. `app` must outlive the ports.
void bind_sucai_asset_setup(shell::SetupPorts& ports, const AppHandle& app);

// {default_library_base_dir, library_base_dir, library_count, material_count}; a count that
// cannot be taken is 0. Fails only when the database cannot be opened.
Result<Json> get_sucai_storage_status();

}  // namespace kanvo::material_store
