// Where video and hot templates live: the folders of downloaded templates, the agent skill
// folders, the scan of downloaded templates, and two record helpers of the local libraries.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library {

// Locators compute paths only; they neither create nor check the folders.
std::filesystem::path video_template_data_dir();
std::filesystem::path hot_template_data_dir();
std::filesystem::path video_template_skill_dir(const AppHandle* app);
std::filesystem::path hot_template_skill_dir(const AppHandle* app);
std::filesystem::path template_designer_skill_dir(const AppHandle* app);

// One downloaded template (root/<folder>/<folder>/... with its preset folder).
struct TemplateInstallCacheInfo {
  std::string template_path;
  std::optional<std::string> config_path;
  std::optional<std::string> template_kind;  // "replica" or absent
};

OrderedJson to_answer_json(const TemplateInstallCacheInfo& info);

// Downloaded templates below `root` by folder name. A missing root is empty; a root that
// cannot be listed fails with "读取{label}缓存失败：{}"; problems below it only leave a
// folder out.
Result<std::map<std::string, TemplateInstallCacheInfo>> scan_template_install_cache(
    const std::filesystem::path& root, std::string_view label);

// The record's template folder exists, or the preset backup named by its slug beside its
// configuration file does.
bool local_template_record_has_preset(const LocalHotTemplateRecord& record);

// The JSON of a configuration file; null when it cannot be read or is not JSON.
Json load_local_hot_template_config(std::string_view path);

}  // namespace kanvo::video_template_library
