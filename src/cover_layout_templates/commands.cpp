/*
 * Binds front-end command names to the functions of the layout and cover libraries. Each entry
 * gives the registry a name, the JSON keys of its arguments where it takes some, and a lambda that
 * forwards the decoded values and returns the library's result. The package install and the cover
 * import are added as asynchronous, each with a text for an interrupted task. The services passed
 * in are read by the install command alone, which also reports its download progress to the
 * calling pages.
 */
#include "cover_layout_templates/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cover_layout_templates/cover_import.h"
#include "cover_layout_templates/cover_library.h"
#include "cover_layout_templates/layout_library.h"
#include "cover_layout_templates/layout_metadata.h"
#include "cover_layout_templates/layout_package.h"
#include "engine_bridge/download_records.h"

namespace kanvo::cover_layout_templates {

namespace {

using Positions = std::optional<std::vector<std::string>>;

// Download records go to the pages that made the call.
class PageProgress final : public engine_bridge::ProgressSink {
 public:
  // Keeps only a reference, so the page sink must outlive this object; the install handler meets
  // that by making one on its own stack for a single call.
  explicit PageProgress(PageEventSink& pages) : pages_(pages) {}
  void send(const engine_bridge::DownloadProgress& progress) override {
    pages_.emit(engine_bridge::kProgressEvent, engine_bridge::progress_json(progress));
  }

 private:
  PageEventSink& pages_;
};

// Keys pair with the lambda's parameters by position, since C++ parameter names don't exist at run
// time: the eighth key, `slotCount`, fills `slot_count`. Many neighbours are strings, so swapping
// two keys would still compile and store values under the wrong field. Change this list, the
// parameters and the initialiser below together.
constexpr std::string_view kSaveMetadataKeys[] = {
    "layoutId",          "name",
    "templateMode",      "standardSubtitleMode",
    "sceneType",         "orientation",
    "layoutKind",        "slotCount",
    "isDefault",         "aiAutoUse",
    "aiUsagePriority",   "materialFitNote",
    "materialOrientationRequirement", "aiDescription",
    "recommendedSubtitlePosition",    "fallbackSubtitlePosition",
    "arollOccupiedPositionsOverride", "layoutTextOccupiedPositionsOverride",
    "enabled",
};

}  // namespace

void register_cover_layout_templates_commands(bridge::CommandRegistry& registry,
                                              CoverLayoutTemplatesServices services) {
  // The install lambda can run long after this function has returned, so it holds a share of the
  // services instead of a reference to the parameter. The block is const because calls may read it
  // at the same time.
  auto shared = std::make_shared<const CoverLayoutTemplatesServices>(std::move(services));
  // Scan and rebuild share one function; only the flag tells them apart.
  registry.add("scan_layout_templates", [] { return scan_layout_templates_inner(false); });
  registry.add("rebuild_layout_template_index", [] { return scan_layout_templates_inner(true); });
  registry.add("save_layout_template_metadata", kSaveMetadataKeys,
               [](std::string layout_id, std::string name, std::string template_mode,
                  std::string standard_subtitle_mode, std::string scene_type, std::string orientation,
                  std::string layout_kind, std::uint64_t slot_count, bool is_default, bool ai_auto_use,
                  std::string ai_usage_priority, std::string material_fit_note,
                  std::string material_orientation_requirement, std::string ai_description,
                  std::string recommended_subtitle_position, std::string fallback_subtitle_position,
                  Positions aroll_override, Positions text_override, bool enabled) {
                 // The lambda takes its strings by value so that they can be moved into the
                 // record. Designated initialisers must follow the declaration order of the
                 // struct's members. The two overrides stay optional, which keeps an absent
                 // override distinct from an empty list.
                 return save_layout_template_metadata(LayoutTemplateMetadata{
                     .layout_id = std::move(layout_id),
                     .name = std::move(name),
                     .template_mode = std::move(template_mode),
                     .standard_subtitle_mode = std::move(standard_subtitle_mode),
                     .scene_type = std::move(scene_type),
                     .orientation = std::move(orientation),
                     .layout_kind = std::move(layout_kind),
                     .slot_count = slot_count,
                     .is_default = is_default,
                     .ai_auto_use = ai_auto_use,
                     .ai_usage_priority = std::move(ai_usage_priority),
                     .material_fit_note = std::move(material_fit_note),
                     .material_orientation_requirement = std::move(material_orientation_requirement),
                     .ai_description = std::move(ai_description),
                     .recommended_subtitle_position = std::move(recommended_subtitle_position),
                     .fallback_subtitle_position = std::move(fallback_subtitle_position),
                     .aroll_occupied_positions_override = std::move(aroll_override),
                     .layout_text_occupied_positions_override = std::move(text_override),
                     .enabled = enabled,
                 });
               });

  // Asynchronous, so a long download doesn't hold the command lane, where other commands run one
  // at a time. `sha256` and `version` may be absent and are passed on as empty optionals.
  registry.add_async("install_layout_template_package", "画面版式安装任务中断：{}", {"downloadUrl", "sha256", "version"},
                     [shared](PageEventSink& pages, const std::string& url, const std::optional<std::string>& sha256,
                              const std::optional<std::string>& version) {
                       // Lives on this call's stack, so the installer must not keep the sink after
                       // it returns.
                       PageProgress progress(pages);
                       return install_layout_template_package_inner(progress, shared->layout_package, url, sha256,
                                                                    version);
                     });
  registry.add("get_layout_template_package_status", [] { return get_layout_template_package_status(); });

  // The cover functions take the app handle by pointer; here it is the address of the handler's
  // own argument, so it is never null.
  registry.add("get_cover_template_library",
               [](const AppHandle& app) { return ensure_cover_template_library(&app); });
  registry.add("set_default_cover_template", {"templateId"}, [](const AppHandle& app, const std::string& template_id) {
    return set_default_cover_template(&app, template_id);
  });
  registry.add("delete_cover_template", {"templateId"}, [](const AppHandle& app, const std::string& template_id) {
    return delete_cover_template(&app, template_id);
  });
  // Asynchronous for the same reason as the package install: the copying and checking of an import
  // should not delay the commands queued on the lane.
  registry.add_async("import_cover_template", "封面模板导入任务中断：{}", {"path"},
                     [](const AppHandle& app, const std::string& path) {
                       return import_cover_template(&app, path);
                     });
}

}  // namespace kanvo::cover_layout_templates
