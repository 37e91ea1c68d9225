#include "workbench_service/task_files.h"

#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::editing_workbench {

namespace fs = std::filesystem;

std::optional<Json> read_json(const fs::path& path) { return json_file_value(path); }

std::optional<Json> load_plan(const fs::path& task_dir) {
  for (const char* candidate : {"output/video_template_plan.json", "output/video_template_analysis.json",
                                "video_template_plan.json", "video_template_analysis.json"}) {
    auto document = read_json(task_dir / candidate);
    if (!document) continue;
    if (const Json* plan = json_get(*document, "generation_plan")) return *plan;
    return document;
  }
  return std::nullopt;
}

std::optional<std::string> source_path_from_plan(const Json& plan, std::string_view key) {
  const Json* source = json_obj(plan, key);
  if (source == nullptr) return std::nullopt;
  const Json* value = json_get(*source, "file_path");
  if (value == nullptr) value = json_get(*source, "path");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kanvo::editing_workbench
