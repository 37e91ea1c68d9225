/*
 * Gathers the context file's own path and the folders that other modules resolve into one flat
 * JSON object of display texts.
 */
#include "agent_api/agent_paths.h"

#include "base/paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_import.h"
#include "material_store/sucai_storage.h"
#include "video_template_library/template_folders.h"

namespace kanvo::agent_api {

// The save and the index-path setter take their target from here as well, so a change of name or
// folder moves the written file and the reported path together.
std::filesystem::path agent_context_file_path() { return app_data_dir() / "agent-context.json"; }

Json agent_folder_report(const AppHandle* app) {
  using namespace video_template_library;
  Json report = Json::object();
  report["agent_context_file"] = display_path(agent_context_file_path());
  report["agent_kit_dir"] = display_path(kanvo_agent_kit_dir(app));
  report["hot_template_skill_dir"] = display_path(hot_template_skill_dir(app));
  report["sucai_db_path"] = display_path(material_store::sucai_db_path());
  report["sucai_library_base_dir"] = display_path(material_store::sucai_libraries_dir());
  report["sucai_skill_dir"] = display_path(material_store::sucai_skill_dir(app));
  report["template_designer_skill_dir"] = display_path(template_designer_skill_dir(app));
  report["video_template_skill_dir"] = display_path(video_template_skill_dir(app));
  return report;
}

}  // namespace kanvo::agent_api
