// Binds the library's operations to their command names; all run on the command lane.
#include "video_template_library/commands.h"

#include <optional>
#include <string>

#include "bridge/app_handle.h"
#include "video_template_library/draft_engine_command.h"
#include "video_template_library/local_library.h"
#include "video_template_library/template_folders.h"
#include "video_template_library/video_template_config.h"

namespace kanvo::video_template_library {

// Connects command names to the library's functions and holds no logic of its own. Each handler is
// a captureless lambda that passes its arguments straight through and returns the function's
// result unchanged. Where a command takes arguments, the list after its name gives their front-end
// keys in the same order as the lambda's parameters, leaving out the AppHandle; the two have to be
// changed together. Handlers that need the application receive it by reference and pass on its
// address.
void register_video_template_library_commands(bridge::CommandRegistry& registry) {
  registry.add("scan_video_template_cache",
               [] { return scan_template_install_cache(video_template_data_dir(), "视频模板"); });
  // Same scan as the command above: only the data folder and the label differ, so a change to
  // scan_template_install_cache affects both.
  registry.add("scan_hot_template_cache",
               [] { return scan_template_install_cache(hot_template_data_dir(), "爆款模板"); });
  // The configuration arrives as JSON text in one string and is passed on unparsed; only
  // templateName may be absent.
  registry.add("save_video_template_config", {"slug", "templateName", "templateDir", "templateConfigJson"},
               [](AppHandle& app, const std::string& slug, const std::optional<std::string>& template_name,
                  const std::string& template_dir, const std::string& template_config_json) {
                 return save_video_template_config(&app, slug, template_name, template_dir, template_config_json);
               });
  registry.add("save_local_preset_as_video_template", {"presetDir", "templateName"},
               [](AppHandle& app, const std::string& preset_dir, const std::optional<std::string>& template_name) {
                 return save_local_preset_as_video_template(&app, preset_dir, template_name);
               });
  registry.add("list_local_video_templates", [](AppHandle& app) { return list_local_video_templates(&app); });
  registry.add("delete_local_video_template", {"slug"},
               [](const std::string& slug) { return delete_local_video_template(slug); });
  // Holds the lane for the whole engine run, as the front end expects of it.
  registry.add("generate_draft_with_new_engine",
               {"generationPlanJson", "draftOutputDir", "resourceRoot", "templateManifest", "legacyPlan", "overwrite"},
               [](AppHandle& app, const std::string& plan, const std::string& draft_output_dir,
                  const std::optional<std::string>& resource_root, const std::optional<std::string>& template_manifest,
                  std::optional<bool> legacy_plan, std::optional<bool> overwrite) {
                 // Both flags stay optional here; generate_draft_with_new_engine turns an absent
                 // one into false.
                 return generate_draft_with_new_engine(&app, plan, draft_output_dir, resource_root, template_manifest,
                                                       legacy_plan, overwrite);
               });
}

}  // namespace kanvo::video_template_library
