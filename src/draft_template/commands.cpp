// Binds the draft-template operations to their command names and argument keys; all four
// run on the command lane.
#include "draft_template/commands.h"

#include <memory>
#include <string>

namespace kanvo::draft_template {

// The pipeline is moved into one shared const object and each handler keeps a share of it, so it
// outlives this call for as long as a handler does. The keys stand in the order of the handler's
// parameters; slug and manifest are both plain strings, so the compiler would not notice if two of
// them were swapped.
void register_draft_template_commands(bridge::CommandRegistry& registry, Pipeline pipeline) {
  auto shared = std::make_shared<const Pipeline>(std::move(pipeline));
  registry.add("analyze_draft_template", {"slug"},
               [shared](const std::string& slug) { return analyze_draft_template(*shared, slug); });
  registry.add("load_draft_template_editor", {"slug"},
               [shared](const std::string& slug) { return load_draft_template_editor(*shared, slug); });
  registry.add("validate_draft_template_manifest", {"slug", "manifestJson"},
               [shared](const std::string& slug, const std::string& manifest_json) {
                 return validate_draft_template_manifest(*shared, slug, manifest_json);
               });
  registry.add("save_draft_template_manifest", {"slug", "manifestJson"},
               [shared](const std::string& slug, const std::string& manifest_json) {
                 return save_draft_template_manifest(*shared, slug, manifest_json);
               });
}

}  // namespace kanvo::draft_template
