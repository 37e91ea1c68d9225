// Which task folder a workbench request means: a registered task id, or the folder's own
// path. A folder named by path is accepted whether or not it was ever opened.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

struct ResolvedTask {
  std::filesystem::path dir;
  std::optional<std::string> task_id;  // set when the request named the task by id
};

// The folder, or the finished error answer (400 "missing_task_id", 404 "task_id_not_found" or
// "task_dir_not_found") that the calling route returns unchanged.
using TaskResolution = std::expected<ResolvedTask, JsonAnswer>;

// From the query of the request target (the text after the first "?").
TaskResolution task_dir_from_query(std::string_view query, const std::filesystem::path& index_path);

// From the members of a parsed JSON body; members that are not text count as absent, and the
// "task_dir_not_found" answers name neither id nor folder.
TaskResolution task_dir_from_request(const Json& body, const std::filesystem::path& index_path);

}  // namespace kanvo::workbench_service
