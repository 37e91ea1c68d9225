/*
 * Keeps the registry of workbench tasks, a JSON file that maps a task id to its folder and times.
 * Opening a folder validates it, derives an id from its name and rewrites the whole file under a
 * lock. Later requests turn an id back into a folder through the same file, and the recent list
 * sorts its entries by last opening. Ids have one normal form, which both registration and lookup
 * rely on.
 */
#include "workbench_service/task_registry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/hashing.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::workbench_service {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultRecentCount = 5;
constexpr std::uint64_t kMaxRecentCount = 20;

// Opens run on connection threads of their own; one read-change-write at a time keeps two
// opens from losing each other's entry.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

bool separator_like(char32_t c) {
  return is_unicode_white_space(c) || c == '#' || c == '+' || c == '.' || c == '/' || c == ':' || c == '\\';
}

// Only ASCII passes, which is why sanitize_task_id can narrow the scalar to a single char.
bool kept_as_is(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The directory a trimmed text names (links followed), or nothing.
std::optional<fs::path> existing_directory(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto path = path_from_text(text);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*path, ec)) return std::nullopt;
  return path;
}

// Low 32 bits of SipHash-1-3 over the folder text and the end mark 0xFF, as 8 hex digits.
std::string clash_suffix(std::string_view folder_text) {
  std::string bytes(folder_text);
  bytes.push_back('\xff');
  return fmt::format("{:08x}", siphash_1_3(bytes) & 0xffffffffu);
}

Json error_answer_value(std::string_view error) { return Json{{"ok", false}, {"error", error}}; }

// Removes every trailing slash, so the task address does not end up with a double one before
// "kanvo".
std::string trimmed_base_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

}  // namespace

fs::path editing_workbench_task_index_path() { return app_data_dir() / "ai-editing-workbench" / "tasks.json"; }

// A registry that is missing, does not parse or lacks a tasks object reads as having no tasks;
// list_recent_workbench_tasks, in contrast, reports a parse failure.
Json task_index_tasks(const fs::path& index_path) {
  auto root = json_file_value(index_path);
  if (!root) return Json::object();
  if (const Json* tasks = json_obj(*root, "tasks")) return *tasks;
  return Json::object();
}

// Separators become a single underscore and other characters outside the kept set vanish without a
// trace. "My Talk: v1.2" becomes "My_Talk_v1_2": the colon gives the underscore and the space
// after it adds none.
std::string sanitize_task_id(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  std::string out;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = next_scalar(trimmed, pos);
    if (kept_as_is(c)) {
      out.push_back(static_cast<char>(c));
    } else if (separator_like(c) && !out.ends_with('_')) {
      out.push_back('_');
    }
  }
  const std::size_t first = out.find_first_not_of('_');
  // When nothing usable is left, the current time in seconds stands in, so an id is never empty.
  if (first == std::string::npos) return fmt::format("task_{}", current_unix_time().seconds);
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::optional<fs::path> task_dir_from_id(const fs::path& index_path, std::string_view id) {
  const std::string_view trimmed = trim_unicode(id);
  // Only an id already in normal form is looked up. "my task" would become "my_task" and is
  // refused, and an empty id fails because its sanitized form is a time-based name.
  if (sanitize_task_id(id) != trimmed) return std::nullopt;
  const Json tasks = task_index_tasks(index_path);
  const Json* entry = json_get(tasks, trimmed);
  if (entry == nullptr) return std::nullopt;
  const auto dir = json_str(*entry, "task_dir");
  if (!dir) return std::nullopt;
  const std::string_view dir_text = trim_unicode(*dir);
  if (dir_text.empty()) return std::nullopt;
  return path_from_text(dir_text);
}

// True for the file system root, the home folder, the data folder and each folder above the data
// folder. Links are resolved first, so a link to one of these counts as well.
bool task_dir_too_wide(const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return false;
  if (resolved == resolved.root_path()) return true;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    if (const fs::path home_dir = fs::canonical(home, ec); !ec && home_dir == resolved) return true;
  }
  // The data folder may not exist yet: its existing part is resolved, the rest taken as written.
  const fs::path data_resolved = fs::weakly_canonical(app_data_dir(), ec);
  if (ec) return false;
  // Walks both paths part by part and is true when the folder is a prefix of the data folder. With
  // data in /srv/data/app, /srv/data matches, /srv/da does not since whole parts are compared, and
  // /srv/data/app/x does not because the data path runs out first.
  auto below = data_resolved.begin();
  for (auto part = resolved.begin(); part != resolved.end(); ++part, ++below) {
    if (below == data_resolved.end() || *below != *part) return false;
  }
  return true;
}

// Registers a folder and answers with its id and page address. All checks on the folder come
// before the lock, and nothing is written unless they pass.
JsonAnswer open_response(std::string_view body, std::string_view base_url, const fs::path& index_path) {
  Json request = Json::object();
  // An empty body counts as an empty object and so ends in missing_task_dir, not in invalid_json.
  if (!body.empty()) {
    auto parsed = parse_json(body);
    if (!parsed) {
      Json value = error_answer_value("invalid_json");
      value["message"] = fmt::format("解析打开请求失败：{}", parsed.error());
      return {400, std::move(value)};
    }
    request = std::move(*parsed);
  }
  const auto requested = json_str(request, "task_dir");
  if (!requested) return {400, error_answer_value("missing_task_dir")};
  const std::string given(trim_unicode(*requested));

  const auto folder = existing_directory(given);
  if (!folder) {
    Json value = error_answer_value("task_dir_not_found");
    value["task_dir"] = given;
    return {404, std::move(value)};
  }
  if (task_dir_too_wide(*folder)) {
    Json value = error_answer_value("task_dir_too_wide");
    value["task_dir"] = given;
    return {400, std::move(value)};
  }
  std::error_code ec;
  // The resolved path is what gets registered, so a folder reached through a link or a relative
  // path matches its earlier entry.
  fs::path canonical = fs::canonical(*folder, ec);
  if (ec) canonical = *folder;
  const std::string folder_text = path_text(canonical);

  std::string base_name = "kanvo_task";
  if (const auto last = last_path_component(canonical); last && is_valid_utf8(last->native())) {
    base_name = last->native();
  }
  std::string task_id = sanitize_task_id(base_name);

  std::lock_guard lock(registry_mutex());
  Json tasks = task_index_tasks(index_path);
  // The plain id goes to the first folder with that name. If "talk" belongs to /a/talk, then
  // /b/talk gets "talk_" and 8 hex digits. The suffix depends only on the folder text, so opening
  // /b/talk again finds the same entry.
  if (const Json* plain = json_get(tasks, task_id)) {
    if (const auto registered = json_str(*plain, "task_dir"); registered && *registered != folder_text) {
      task_id = fmt::format("{}_{}", task_id, clash_suffix(folder_text));
    }
  }
  const std::uint64_t now = current_unix_time().seconds;
  std::uint64_t created_at = now;
  // Looked up after the id is final, so a reopened task keeps its own creation time and not that
  // of the folder it clashed with.
  if (const Json* former = json_get(tasks, task_id)) created_at = json_u64(*former, "created_at").value_or(now);
  tasks[task_id] = Json{{"task_dir", folder_text}, {"created_at", created_at}, {"updated_at", now}};

  const Json root{{"schema_version", 1}, {"updated_at", now}, {"tasks", std::move(tasks)}};
  if (auto written = write_json(index_path, root); !written) {
    Json value = error_answer_value("register_task_failed");
    value["message"] = std::move(written.error());
    return {500, std::move(value)};
  }
  // task_dir echoes the trimmed text from the request, which may differ from the resolved path in
  // the registry.
  return {200, Json{{"ok", true},
                    {"task_id", task_id},
                    {"url", fmt::format("{}/kanvo/{}", trimmed_base_url(base_url), task_id)},
                    {"task_dir", given}}};
}

OrderedJson to_answer_json(const RecentWorkbenchTask& task) {
  OrderedJson out = OrderedJson::object();
  out["task_id"] = task.task_id;
  out["task_dir"] = task.task_dir;
  out["title"] = task.title;
  out["created_at"] = task.created_at;
  out["updated_at"] = task.updated_at;
  return out;
}

Result<std::vector<RecentWorkbenchTask>> list_recent_workbench_tasks(std::optional<std::uint64_t> limit,
                                                                    const fs::path& index_path) {
  std::error_code ec;
  const auto status = fs::status(index_path, ec);
  // No registry yet is a normal state and gives an empty list; a file that exists but cannot be
  // read or parsed is an error.
  if (ec || !fs::exists(status)) return std::vector<RecentWorkbenchTask>{};
  auto text = read_regular_file(index_path);
  if (!text) return fail_fmt("读取剪辑工作台记录失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail_fmt("读取剪辑工作台记录失败：{}", kNotUtf8Text);
  auto root = parse_json(*text);
  if (!root) return fail_fmt("解析剪辑工作台记录失败：{}", root.error());

  std::vector<RecentWorkbenchTask> out;
  const Json* tasks = json_obj(*root, "tasks");
  if (tasks == nullptr) return out;
  for (const auto& [id, entry] : tasks->items()) {
    const auto dir = json_str(entry, "task_dir");
    if (!dir) continue;
    // The prefix is stripped only to derive the title; the entry's task_dir is returned as
    // registered.
    std::string_view rest = *dir;
    while (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
    // The id serves as title when the path has no last part or it is not valid UTF-8.
    std::string title = id;
    if (const auto last = last_path_component(fs::path(std::string(rest))); last && is_valid_utf8(last->native())) {
      title = last->native();
    }
    out.push_back({id, std::string(*dir), std::move(title), json_u64(entry, "created_at").value_or(0),
                   json_u64(entry, "updated_at").value_or(0)});
  }
  // Newest first; entries with equal times keep their registry order. Sorting has to come before
  // the cut below, which drops the oldest.
  std::stable_sort(out.begin(), out.end(), [](const RecentWorkbenchTask& a, const RecentWorkbenchTask& b) {
    return a.updated_at > b.updated_at;
  });
  // No limit gives 5 entries, 0 is raised to 1 and 100 is lowered to 20.
  const std::uint64_t count = limit ? std::clamp<std::uint64_t>(*limit, 1, kMaxRecentCount) : kDefaultRecentCount;
  if (out.size() > count) out.resize(count);
  return out;
}

}  // namespace kanvo::workbench_service
