#include "workbench_service/local_file_roots.h"

#include <functional>
#include <string_view>

#include "base/text.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_view.h"

namespace kanvo::editing_workbench {
namespace {

namespace fs = std::filesystem;

// Each registered folder in registry order; false when the visitor stopped the walk.
bool visit_registered_task_dirs(const std::function<bool(const fs::path&)>& each) {
  const Json tasks = task_index_tasks(editing_workbench_task_index_path());
  for (const auto& [id, entry] : tasks.items()) {
    const auto text = json_str(entry, "task_dir");
    if (!text) continue;
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) continue;
    const auto dir = path_from_text(trimmed);
    if (dir && !each(*dir)) return false;
  }
  return true;
}

}  // namespace

agent_api::LocalFileTaskRoots local_file_task_roots() {
  agent_api::LocalFileTaskRoots roots;
  roots.task_dirs = [](const agent_api::LocalPathVisitor& visit) {
    visit_registered_task_dirs([&](const fs::path& dir) { return !visit(dir); });
  };
  // Plans are read only when no folder root covered the file.
  roots.task_source_files = [](const agent_api::LocalPathVisitor& visit) {
    visit_registered_task_dirs([&](const fs::path& dir) {
      const Json plan = load_plan(dir).value_or(Json::object());
      TaskSourceMedia media = task_source_media(dir, plan);
      for (const Json* source : {&media.video, &media.audio}) {
        if (!source->is_string()) continue;
        const auto path = path_from_text(source->get_ref<const std::string&>());
        if (path && visit(*path)) return false;
      }
      return true;
    });
  };
  return roots;
}

}  // namespace kanvo::editing_workbench
