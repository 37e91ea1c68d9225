// Presets the user picks on disk: preset folders, folders that hold several side by side and
// ZIP packages, each installed into JianyingPro under the import category. Also the lifting of
// an unpacked package's lone top folder, which the online installation uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kImportNothingChosen = "未选择可导入的预设文件或文件夹。";
inline constexpr std::string_view kImportUnsupported = "只支持预设文件夹或 zip 预设包。";
inline constexpr std::string_view kNoInstallableDir = "未找到可安装的预设目录，需包含 preset_draft。";

// One outcome: an installed preset, or a path that failed.
struct ImportPresetResult {
  std::string source_path;
  bool ok = false;
  std::string message;
  std::optional<std::string> target_path;
};

OrderedJson to_answer_json(const ImportPresetResult& result);

// Tries every path (trimmed; blank ones skipped) and answers one record per installed preset or
// failed path, in that order; never empty, never fails. One path's failure does not stop the
// next, and installations already made stay.
std::vector<ImportPresetResult> install_imported_presets(const std::vector<std::string>& paths,
                                                         std::optional<std::string_view> custom_dir);

// Moves the entries of `root`'s lone top folder up into `root`. Nothing to do when `root` is a
// preset folder itself, holds anything beside that folder, or the entry is a file or a link
// (moving a link target's entries would empty a folder outside the package). Every check runs
// before the first move; an entry named like the lone folder passes through a temporary name.
Status flatten_single_root_dir(const std::filesystem::path& root);

// The moves of one flattening, checked and carried out in order; flatten_single_root_dir plans
// them. Exposed so that plans a real listing cannot give are tested too.
struct FlattenMove {
  std::filesystem::path from;
  std::filesystem::path to;
};
Status apply_flatten_plan(const std::filesystem::path& root, const std::filesystem::path& single_root,
                          const std::vector<FlattenMove>& plan);

}  // namespace kanvo::preset_library
