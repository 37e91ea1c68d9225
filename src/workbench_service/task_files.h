// The readers of workbench task files, shared by the task view, media analysis, the handwrite
// preview, the workbench save and the local file route. A file that cannot be read or parsed
// counts as absent; none of them says why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kanvo::workbench_service {

// Exactly one JSON value of a regular UTF-8 file, or nothing.
std::optional<Json> read_json(const std::filesystem::path& path);

// The generation plan of a task folder: the first of output/video_template_plan.json,
// output/video_template_analysis.json, video_template_plan.json and video_template_analysis.json
// that parses decides; its `generation_plan` member (of any type) when it has one, else the
// whole document. Nothing when no candidate parses.
std::optional<Json> load_plan(const std::filesystem::path& task_dir);

// plan[key].file_path (or plan[key].path when `file_path` is absent) as trimmed text; nothing
// when it is not text or blank. `key` is "source_video" or "source_audio".
std::optional<std::string> source_path_from_plan(const Json& plan, std::string_view key);

// Makes sure a folder the workbench writes into (speech/, edit/) is a real folder inside the
// task: creates it when missing; a link or a file in its place could send the writes
// elsewhere and is refused with "创建目录失败：{}". Nothing when the folder is usable.
std::optional<std::string> prepare_task_subfolder(const std::filesystem::path& folder);

}  // namespace kanvo::workbench_service
