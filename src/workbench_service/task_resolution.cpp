/*
 * Turns the task a request names into a folder, or into a ready error answer. The query and body
 * entry points read the same two values, `task_id` and `task_dir`, and hand them to one shared
 * routine with a Form that decides only how much a "task_dir_not_found" refusal reveals. A
 * non-blank id is looked up in the registry and settles the outcome; otherwise the folder path
 * does. The registry is only read here.
 */
#include "workbench_service/task_resolution.h"

#include <system_error>

#include "base/helpers.h"
#include "base/text.h"
#include "workbench_service/task_registry.h"

namespace kanvo::workbench_service {

namespace fs = std::filesystem;

namespace {

enum class Form { Query, Body };

bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::unexpected<JsonAnswer> refuse(std::uint16_t status, std::string_view error, Json members = Json::object()) {
  members["ok"] = false;
  members["error"] = error;
  return std::unexpected(JsonAnswer{status, std::move(members)});
}

// The shared steps; `task_id` and `task_dir` are the request's values as read (nothing when
// absent).
TaskResolution resolve(Form form, const std::optional<std::string>& task_id,
                       const std::optional<std::string>& task_dir, const fs::path& index_path) {
  // A non-blank id is final: when it fails, `task_dir` is not tried, even if the request carries
  // both.
  if (task_id) {
    if (const std::string id(trim_unicode(*task_id)); !id.empty()) {
      const auto registered = task_dir_from_id(index_path, id);
      if (!registered) return refuse(404, "task_id_not_found", Json{{"task_id", id}});
      if (!is_existing_directory(*registered)) {
        if (form == Form::Body) return refuse(404, "task_dir_not_found");
        return refuse(404, "task_dir_not_found", Json{{"task_id", id}, {"task_dir", path_text(*registered)}});
      }
      return ResolvedTask{*registered, id};
    }
    // A blank id is ignored; the folder path decides.
  }
  // Only an absent `task_dir` gives 400; one that is present but blank, such as "  ", ends as the
  // 404 below.
  if (!task_dir) return refuse(400, "missing_task_id");
  const std::string trimmed(trim_unicode(*task_dir));
  const auto path = trimmed.empty() ? std::nullopt : path_from_text(trimmed);
  if (!path || !is_existing_directory(*path)) {
    if (form == Form::Body) return refuse(404, "task_dir_not_found");
    return refuse(404, "task_dir_not_found", Json{{"task_dir", trimmed}});
  }
  // Links and ".." are resolved so that the folder has one spelling; if that fails, the path is
  // used as given.
  std::error_code ec;
  fs::path canonical = fs::canonical(*path, ec);
  if (ec) canonical = *path;
  return ResolvedTask{std::move(canonical), std::nullopt};
}

std::optional<std::string> body_text(const Json& body, std::string_view key) {
  const auto text = json_str(body, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

TaskResolution task_dir_from_query(std::string_view query, const fs::path& index_path) {
  return resolve(Form::Query, query_param(query, "task_id"), query_param(query, "task_dir"), index_path);
}

TaskResolution task_dir_from_request(const Json& body, const fs::path& index_path) {
  return resolve(Form::Body, body_text(body, "task_id"), body_text(body, "task_dir"), index_path);
}

}  // namespace kanvo::workbench_service
