// The music library's commands: the user's audio files copied into "files", the built-in
// music package copied once into "packages" and analysed at every listing, and the package
// switches. Every operation reads the whole index, changes it and writes it back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"

namespace kanvo::resource_libraries {

inline constexpr std::string_view kBgmBuiltinFolderName = "Kanvo默认音乐V1";
inline constexpr std::string_view kBgmBuiltinDisplayName = "Kanvo 默认音乐";

// A free path in "files" for a wished file name; creates nothing.
std::filesystem::path unique_managed_path(std::string_view name);

Result<Json> import_user_bgm_files(const std::vector<std::string>& paths);

// Installs or refreshes the built-in package, gives legacy file names readable ones, drops
// items whose file is gone, writes the index and answers with the library.
Result<Json> list_user_bgm_library(const AppHandle& app, const std::filesystem::path& development_dir);

Result<Json> delete_user_bgm(std::string_view bgm_id);
Result<Json> set_bgm_resource_package_enabled(std::string_view package_id, bool enabled);
Result<Json> delete_bgm_resource_package(std::string_view package_id);

// Test hook for the file steps the library takes on the user's files: a non-zero error makes
// that step fail with it. An empty function removes the hook.
enum class BgmFileStep { Open, Read, Copy, Rename, Delete };
using BgmFileFault = std::function<std::error_code(BgmFileStep step, const std::filesystem::path& path)>;
void set_bgm_file_fault_for_testing(BgmFileFault fault);

}  // namespace kanvo::resource_libraries
