// The built-in presets shipped with the application: where the set lies, its index
// builtin-index.json, the list in the form of JianyingPro's own and the installation of one.
// Nothing here writes into the built-in folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/app_handle.h"
#include "preset_library/preset_install.h"
#include "preset_library/preset_scan.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kBuiltinIndexFileName = "builtin-index.json";
inline constexpr std::string_view kBuiltinMissingMessage = "未找到内置预设目录。";

// One entry of builtin-index.json; only this folder reads it.
struct BuiltinPresetMetadata {
  std::string slug;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> orientation;
  std::optional<std::int64_t> sort_order;
};

// The first of <resources>/resources/builtin-presets, <resources>/builtin-presets,
// <executable folder>/resources/builtin-presets and <executable folder>/builtin-presets at
// which anything exists, else the source tree's set; not checked.
std::filesystem::path builtin_preset_dir(const AppHandle* app);

// The index by slug, a later entry replacing an earlier one; empty when the index is missing,
// unreadable or breaks any rule of its format (a key given twice in any object included).
std::map<std::string, BuiltinPresetMetadata> read_builtin_index(const std::filesystem::path& folder);

// The built-in set, sorted by sort_order (none last), then by name; never fails.
PresetScanResult scan_builtin_presets(const AppHandle* app);

// Test hook: the folder used when no candidate exists; none restores the source tree's set.
void set_builtin_preset_fallback_for_testing(std::optional<std::filesystem::path> folder);

// Installs one built-in folder, named by the caller, under the brand category.
Result<InstallResult> install_builtin_preset(const AppHandle* app, std::string_view folder_name,
                                             std::optional<std::string_view> custom_dir);

}  // namespace kanvo::preset_library
