#include "workbench_edit/workbench_export.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "video_template_library/video_template_request.h"
#include "workbench_edit/export_task_files.h"
#include "workbench_edit/task_edit_lock.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStaleStructureMessage =
    "口播字幕的拆分、合并或正文已经变化，当前字幕与素材分析已过期，请重新运行分析后再生成草稿";

struct ExportInputs {
  std::optional<fs::path> task_dir;
  std::optional<fs::path> root;
  std::optional<WorkbenchTaskFile> cut_plan_file;
  std::optional<WorkbenchTaskFile> line_timeline_file;
  std::optional<Json> subtitle_sidecar;
  std::optional<Json> material_sidecar;
  WorkbenchTaskFileRead cut_plan;
  WorkbenchTaskFileRead line_timeline;
};

bool export_nonempty_list(const Json& object, std::string_view key) {
  const Json* list = json_arr(object, key);
  return list != nullptr && !list->empty();
}

// A sidecar is used only when current against the analysis and holding its non-empty list.
std::optional<Json> export_sidecar(const std::optional<WorkbenchTaskFile>& file, const ExportInputs& in,
                                   const fs::path& analysis_path, std::string_view list_key) {
  if (!file || !workbench_sidecar_is_current(file->path, analysis_path)) return std::nullopt;
  WorkbenchTaskFileRead read = read_workbench_task_file(*file, in.root);
  if (!read.value || !export_nonempty_list(*read.value, list_key)) return std::nullopt;
  return std::move(read.value);
}

bool export_has_event_list(const Json& value) {
  return json_arr(value, "events") != nullptr || json_arr(value, "groups") != nullptr;
}

void export_template_event_plan(Json& request, const fs::path& task_dir) {
  const auto kind = json_str(request, "template_kind");
  if (!kind || ascii_lower(*kind) != "replica") return;
  if (const Json* current = json_get(request, "template_event_plan"); current != nullptr && export_has_event_list(*current)) {
    return;
  }
  const auto plan = json_file_value(task_dir / "output" / "template_event_plan.json");
  if (plan && plan->is_object() && export_has_event_list(*plan)) request["template_event_plan"] = *plan;
}

void export_edit_file_key(Json& request, std::string_view key, const std::string& text) {
  if (!request.contains("edit_files")) request["edit_files"] = Json::object();
  Json& edit_files = request["edit_files"];
  if (edit_files.is_object()) edit_files[std::string(key)] = text;
}

std::string export_trimmed_stamp(const Json& object) {
  const auto stamp = json_str(object, "line_structure_revision");
  return stamp ? std::string(trim_unicode(*stamp)) : std::string();
}

}  // namespace

Status apply_video_template_workbench_files(Json& request, const Json& agent_request, const fs::path& analysis_path) {
  if (!request.is_object()) return ok();
  ExportInputs in;
  in.task_dir = video_template_library::task_dir_from_video_template_analysis_path(analysis_path);
  if (in.task_dir) {
    request["task_dir"] = display_path(*in.task_dir);
    in.root = workbench_containment_root(*in.task_dir);
    if (auto checked = check_workbench_request_files(agent_request, *in.root); !checked) return checked;
  }
  in.cut_plan_file = workbench_file_from_request_or_task(agent_request, "cut_plan_file", in.task_dir,
                                                         fs::path("edit") / "cut_plan.json");
  in.line_timeline_file = workbench_file_from_request_or_task(agent_request, "line_timeline_file", in.task_dir,
                                                              fs::path("edit") / "line_timeline.json");
  const auto subtitle_file = workbench_file_from_request_or_task(agent_request, "subtitle_plan_file", in.task_dir,
                                                                 fs::path("output") / "subtitle_plan.json");
  const auto material_file = workbench_file_from_request_or_task(agent_request, "material_plan_file", in.task_dir,
                                                                 fs::path("output") / "material_plan.json");
  in.subtitle_sidecar = export_sidecar(subtitle_file, in, analysis_path, "subtitles");
  in.material_sidecar = export_sidecar(material_file, in, analysis_path, "items");

  if (in.task_dir) export_template_event_plan(request, *in.task_dir);

  {
    // Both edit files of one save: a save of this task in flight finishes first.
    std::optional<editing_workbench::TaskEditLock> lock;
    if (in.task_dir) lock.emplace(*in.task_dir);
    if (in.cut_plan_file) in.cut_plan = read_workbench_task_file(*in.cut_plan_file, in.root);
    if (in.line_timeline_file) in.line_timeline = read_workbench_task_file(*in.line_timeline_file, in.root);
  }

  if (in.cut_plan.regular) {
    const std::string text = display_path(in.cut_plan_file->path);
    request["cut_plan_file"] = text;
    export_edit_file_key(request, "cut_plan_file", text);
    if (in.cut_plan.value) request["cut_plan"] = std::move(*in.cut_plan.value);
  }
  if (in.material_sidecar) request["material_plan"] = *in.material_sidecar;

  if (!in.line_timeline.regular || !in.line_timeline.value ||
      !export_nonempty_list(*in.line_timeline.value, "lines")) {
    return ok();
  }
  const Json& line_timeline = *in.line_timeline.value;
  const std::string request_stamp = export_trimmed_stamp(request);
  const std::string timeline_stamp = export_trimmed_stamp(line_timeline);
  if (!request_stamp.empty() && !timeline_stamp.empty() && request_stamp != timeline_stamp) {
    return fail(std::string(kStaleStructureMessage));
  }
  if (const Json* v = json_get(line_timeline, "timeline_revision")) request["timeline_revision"] = *v;
  if (const Json* v = json_get(line_timeline, "line_structure_revision")) request["line_structure_revision"] = *v;
  const std::string timeline_text = display_path(in.line_timeline_file->path);
  request["line_timeline_file"] = timeline_text;
  export_edit_file_key(request, "line_timeline_file", timeline_text);
  request["line_timeline"] = line_timeline;
  return ok();
}

}  // namespace kanvo::workbench_edit
