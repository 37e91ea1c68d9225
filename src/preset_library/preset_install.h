// Installation of a preset folder into JianyingPro: the folder into the combination preset
// folder, its resource files into the shared resource folder (renamed where another file
// holds the name, with the references rewritten), then the registration in the store. The
// built-in, imported and downloaded presets all come in through here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kInstalledMessage = "安装完成，重启剪映后生效。";
inline constexpr std::string_view kAlreadyInstalledMessage = "预设目录已存在，已检查并更新官方索引。";

struct InstallResult {
  // True when this call copied the preset; false when its folder was already there.
  bool installed = false;
  std::string message;
  std::string target_path;
  // Set by the online installation to its cache folder.
  std::optional<std::string> cache_path;
  // The store backup, when a store existed.
  std::optional<std::string> backup_path;
};

OrderedJson to_answer_json(const InstallResult& result);

// Installs the preset folder `source_dir` under `folder_name` (default: the folder's own
// name) into the combination folder resolved from `custom_dir`, registering it under the
// given store category. The preset folder appears in JianyingPro's folder only when whole: it
// is assembled in a hidden staging folder beside the target and renamed into place, and a
// failure removes the staging folder and registers nothing. A folder already at the target is
// left as it is and only registered again. Installations in one process run one at a time.
Result<InstallResult> install_preset_from_dir(const std::filesystem::path& source_dir,
                                              std::optional<std::string_view> custom_dir,
                                              std::optional<std::string_view> folder_name,
                                              std::string_view category_id, std::string_view category_name);

// The hidden staging folders, ".kanvo-install-<pid>-<n>" in the combination folder. Those of
// processes that no longer run are removed when the next installation starts.
inline constexpr std::string_view kInstallStagingPrefix = ".kanvo-install-";

// Test hook: the digest used to compare resource files of equal size. An empty function
// restores SHA-256 of the file.
using ResourceHasher = std::function<Result<std::string>(const std::filesystem::path& file)>;
void set_resource_hasher_for_testing(ResourceHasher hasher);

}  // namespace kanvo::preset_library
