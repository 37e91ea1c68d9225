// Binds the hot-template operations to their command names; all run on the command lane.
#include "hot_template_library/commands.h"

#include <optional>
#include <string>

#include "bridge/app_handle.h"
#include "hot_template_library/hot_template_config.h"
#include "hot_template_library/hot_template_generation.h"

namespace kanvo::hot_template_library {

// The key lists name the arguments in the same order as the handler's parameters after the app
// handle, so a change to one has to be made in the other. Handlers only forward their arguments
// and return the operation's result.
void register_hot_template_library_commands(bridge::CommandRegistry& registry) {
  registry.add("save_hot_template_config", {"slug", "templateName", "templateDir", "templateConfigJson"},
               [](AppHandle& app, const std::string& slug, const std::optional<std::string>& template_name,
                  const std::string& template_dir, const std::string& template_config_json) {
                 // The template name is forwarded as an optional, leaving the operation to deal
                 // with its absence.
                 return save_hot_template_config(&app, slug, template_name, template_dir, template_config_json);
               });
  registry.add("save_local_preset_as_hot_template", {"presetDir", "templateName"},
               [](AppHandle& app, const std::string& preset_dir, const std::optional<std::string>& template_name) {
                 return save_local_preset_as_hot_template(&app, preset_dir, template_name);
               });
  registry.add("list_local_hot_templates", [](AppHandle& app) { return list_local_hot_templates(&app); });
  // Works from the slug alone, so this handler takes no app handle.
  registry.add("delete_local_hot_template", {"slug"},
               [](const std::string& slug) { return delete_local_hot_template(slug); });
  // Holds the lane for the whole engine run; the front end never calls it.
  registry.add("generate_hot_template_draft",
               {"templateDir", "templateConfigFile", "draftOutputDir", "generationPlanJson"},
               [](AppHandle& app, const std::string& template_dir, const std::string& config_file,
                  const std::string& draft_output_dir, const std::string& plan) {
                 // The final argument has no key in this command and is passed as nullopt.
                 return generate_hot_template_draft_with_python_core(&app, template_dir, config_file, draft_output_dir,
                                                                     plan, std::nullopt);
               });
}

}  // namespace kanvo::hot_template_library
