// Normalising a video-template generation request that names an analysis file: the request
// rebuilt from the analysis, the client body beside it and the workbench task folder, with the
// light-IP segment plan checked before any draft is made.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_library {

// The analysis file's folder, or its parent when that folder is named "output" in any ASCII
// case. Path arithmetic only: nothing when there is no such folder.
std::optional<std::filesystem::path> task_dir_from_video_template_analysis_path(const std::filesystem::path& path);

// The workbench export (subsystem 11, built above this folder): fills the plan in place from
// the task folder of the analysis file, given the request as submitted and the trimmed
// analysis path. Set once at start-up; until then the plan is left as built.
using VideoTemplateWorkbenchExport =
    std::function<Status(Json& plan, const Json& request, const std::filesystem::path& analysis_file)>;
void set_video_template_workbench_export(VideoTemplateWorkbenchExport export_fn);

// The request rebuilt from its `analysis_file`; a request without a non-blank one is returned
// unchanged.
Result<Json> normalize_video_template_request(Json request);

// The checks of a plan's `light_ip_plan` object: segments contiguous from 0, each with a media
// path, the last ending within `timeline_duration_ms`.
Status check_light_ip_plan(const Json& plan);

}  // namespace kanvo::video_template_library
