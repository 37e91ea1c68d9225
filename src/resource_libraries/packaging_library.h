// Packaging packages read from JianyingPro presets (each preset copied into the library), the
// library's commands, and the preset folders offered for import to both libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "resource_libraries/packaging_resource_library.h"

namespace kanvo::resource_libraries {

inline constexpr std::string_view kPackagingBuiltinPackageId = "packaging:builtin:default-v1";
inline constexpr std::string_view kPackagingBuiltinFolderName = "Kanvo默认包装V1";
inline constexpr std::string_view kPackagingBuiltinDisplayName = "Kanvo 默认包装资源";

// "packaging:builtin:default-v1" for "builtin", else "packaging:user:" and 24 hexadecimal
// digits of the SHA-256 of the folder's display path.
std::string package_id_for(const std::filesystem::path& folder, std::string_view source_type);

// One preset folder as a package; reads only.
Result<PackagingResourcePackage> analyze_package(const std::filesystem::path& folder, std::string_view source_type,
                                                 std::string_view name);

// Appends the draft's resources bucket by bucket, then those of its compound clips.
void collect_resources(const Json& draft, std::string_view package_id, std::uint64_t nested_depth,
                       std::string_view draft_path, std::vector<PackagingResourceItem>& resources);

// Copies the chosen preset into the library (a re-import swaps the copy in only once the new
// one is analysed) and answers with the library response.
Result<Json> import_packaging_resource_preset(std::string_view preset_dir);

Result<Json> list_packaging_resource_library(const AppHandle& app, const std::filesystem::path& development_dir);
Result<Json> set_packaging_resource_enabled(std::string_view resource_ref, bool enabled);
Result<Json> set_packaging_resource_package_enabled(std::string_view package_id, bool enabled);
Result<Json> delete_packaging_resource_package(std::string_view package_id);

// {presets: [{folder_name, folder_path, name}]}: the preset folders directly inside
// paths.preset_dir of agent-context.json and JianyingPro's combination preset folder.
Json list_packaging_preset_candidates();

}  // namespace kanvo::resource_libraries
