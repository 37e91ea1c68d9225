/*
 * Reads the JSON files of a task folder and prepares the folders that results are written to.
 * Callers load the plan first and then pull a source path out of it. The readers report failure as
 * an empty result, while the folder check works the other way round: an empty result means success
 * and a text is the error message.
 */
#include "workbench_service/task_files.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::workbench_service {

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
  // Only a missing file_path falls back to path; one that is present but blank gives nothing.
  if (value == nullptr) value = json_get(*source, "path");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> prepare_task_subfolder(const fs::path& folder) {
  struct stat st {};
  // lstat does not follow links, so a link to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return fmt::format("创建目录失败：{}", std::make_error_code(std::errc::not_a_directory).message());
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fmt::format("创建目录失败：{}", ec.message());
  return std::nullopt;
}

}  // namespace kanvo::workbench_service
