// The library base folder: the default `sucai/libraries`, or the folder recorded in
// `sucai/storage.json` when that names an acceptable one. Read anew on every call.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kanvo::material_store {

// storage.json in the material data folder (only computed).
std::filesystem::path sucai_storage_config_path();
// `libraries` in the material data folder (only computed).
std::filesystem::path default_sucai_libraries_dir();
// The recorded folder when storage.json holds an acceptable one, else the default. Never
// fails; neither created nor checked.
std::filesystem::path sucai_libraries_dir();

// A typed folder as an absolute path: white space, then double quotes trimmed at both ends.
// "保存目录不能为空。" / "请填写完整的保存目录路径。" (relative paths and "~" are refused).
Result<std::filesystem::path> normalize_sucai_storage_path(std::string_view text);

}  // namespace kanvo::material_store
