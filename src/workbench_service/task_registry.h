// The workbench task registry: gives every task folder opened by an agent a short, URL-safe
// task id, kept in ai-editing-workbench/tasks.json, so that the workbench page can live at
// /kanvo/{task_id} and every workbench request can name its folder by that id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

// <app data>/ai-editing-workbench/tasks.json; creates nothing.
std::filesystem::path editing_workbench_task_index_path();

// The registry's `tasks` object (task id -> entry); an empty object when the file cannot be
// read or parsed, or its root holds no object `tasks`.
Json task_index_tasks(const std::filesystem::path& index_path);

// ASCII letters, digits, "-" and "_" kept; runs of white space and of "#+./:\" become one
// "_"; everything else dropped; "_" trimmed at both ends; "task_<unix seconds>" when nothing
// is left.
std::string sanitize_task_id(std::string_view text);

// The registered folder of an id (trimmed), or nothing when the id is not in the form
// sanitize_task_id gives or has no usable entry. The folder need not still exist.
std::optional<std::filesystem::path> task_dir_from_id(const std::filesystem::path& index_path, std::string_view id);

// Whether a folder (links resolved) is too wide to be a task folder: the file-system root, the
// home folder itself, or any folder that holds the data folder. Registering one would publish
// everything below it.
bool task_dir_too_wide(const std::filesystem::path& folder);

// Registers the folder named by the body's `task_dir` and answers with its id and page
// address ("{base_url}/kanvo/{task_id}"), or with the error answer for the request.
JsonAnswer open_response(std::string_view body, std::string_view base_url,
                         const std::filesystem::path& index_path);

struct RecentWorkbenchTask {
  std::string task_id;
  std::string task_dir;
  std::string title;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

OrderedJson to_answer_json(const RecentWorkbenchTask& task);

// The most recently opened tasks, newest first: 5 without a limit, else the limit kept
// within 1..20. A missing registry lists nothing; one that cannot be read or parsed fails
// with "读取剪辑工作台记录失败：{}" or "解析剪辑工作台记录失败：{}".
Result<std::vector<RecentWorkbenchTask>> list_recent_workbench_tasks(
    std::optional<std::uint64_t> limit, const std::filesystem::path& index_path = editing_workbench_task_index_path());

}  // namespace kanvo::workbench_service
