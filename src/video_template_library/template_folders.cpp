// Template folders and the downloaded-template scan; see template_folders.h.
#include "video_template_library/template_folders.h"

#include <system_error>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Fixed folders are derived from the app data and agent kit directories, while the scan walks one
// level of a download root and keys each folder that holds an installable preset by its name.
// Trouble inside one entry drops that entry or one of its fields and does not fail the scan. The
// record helpers start from paths stored as text, and text that cannot be turned into a path
// counts as nothing being there.
constexpr std::string_view kManifestName = "draft_template_manifest.json";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

fs::path skill_dir(const AppHandle* app, std::string_view name) {
  return kanvo_agent_kit_dir(app) / "skills" / name;
}

}  // namespace

fs::path video_template_data_dir() { return app_data_dir() / "video-templates"; }
fs::path hot_template_data_dir() { return app_data_dir() / "hot-templates"; }

fs::path video_template_skill_dir(const AppHandle* app) { return skill_dir(app, "kanvo-video-template-skill"); }
fs::path hot_template_skill_dir(const AppHandle* app) { return skill_dir(app, "kanvo-hot-template-skill"); }
fs::path template_designer_skill_dir(const AppHandle* app) {
  return skill_dir(app, "kanvo-template-designer-skill");
}

OrderedJson to_answer_json(const TemplateInstallCacheInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["template_path"] = info.template_path;
  // Absent values are written as null and not left out, so both optional keys are present in every
  // answer.
  out["config_path"] = info.config_path ? OrderedJson(*info.config_path) : OrderedJson(nullptr);
  out["template_kind"] = info.template_kind ? OrderedJson(*info.template_kind) : OrderedJson(nullptr);
  return out;
}

Result<std::map<std::string, TemplateInstallCacheInfo>> scan_template_install_cache(const fs::path& root,
                                                                                   std::string_view label) {
  std::map<std::string, TemplateInstallCacheInfo> found;
  if (!is_dir_following_links(root)) return found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail_fmt("读取{}缓存失败：{}", label, ec.message());
  // An entry the system cannot read ends the listing; what was found so far is answered.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_dir_following_links(entry)) continue;
    const fs::path folder = entry.filename();
    // The folder name repeats inside itself: for root/demo the preset is searched for in
    // root/demo/demo, while the configuration is root/demo/demo.template.json.
    const fs::path package = entry / folder;
    auto preset = draft_reading::find_single_installable_dir(package);
    if (!preset) continue;

    TemplateInstallCacheInfo info;
    info.template_path = path_text(*preset);
    // The suffix is appended to the whole name and replaces no extension, so a folder "a.b" gives
    // "a.b.template.json".
    const fs::path config = entry / fs::path(folder.native() + ".template.json");
    std::error_code config_ec;
    if (fs::exists(config, config_ec)) info.config_path = path_text(config);
    // The manifest may lie in the preset folder that was found or in the package folder; without
    // one the kind stays absent and is not set to "standard".
    if (is_file(*preset / kManifestName) || is_file(package / kManifestName)) info.template_kind = "replica";
    found.insert_or_assign(path_text(folder), std::move(info));
  }
  return found;
}

bool local_template_record_has_preset(const LocalHotTemplateRecord& record) {
  if (auto dir = path_from_text(record.template_dir); dir && !dir->empty() && is_dir_following_links(*dir)) return true;
  auto config = path_from_text(record.template_config_file);
  // A bare file name has no parent, and joining the slug to an empty path would look in the
  // working directory.
  if (!config || !config->has_parent_path()) return false;
  auto slug = path_from_text(record.slug);
  return slug && is_dir_following_links(config->parent_path() / *slug);
}

Json load_local_hot_template_config(std::string_view path) {
  auto file = path_from_text(path);
  if (!file) return nullptr;
  auto value = json_file_value(*file);
  // A file that holds a plain JSON null gives the same answer as an unreadable one, so callers
  // cannot tell the two apart.
  return value ? std::move(*value) : Json(nullptr);
}

}  // namespace kanvo::video_template_library
