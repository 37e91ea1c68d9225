/*
 * Answers the handwrite preview page's three requests: list the scenes, fetch one image, save one
 * configuration. Each resolves the task folder first and passes on the resolver's own refusal.
 * File names sent by the client go through handwrite_preview_file_name before they are joined to
 * that folder. The listing pairs an image with its readable annotation file, so a saved
 * configuration appears there once an image with the same stem exists.
 */
#include "workbench_service/handwrite_preview.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "workbench_service/pages.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_resolution.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;


JsonAnswer refuse(std::uint16_t status, std::string error) {
  return {status, Json{{"ok", false}, {"error", std::move(error)}}};
}

// A name that is not valid UTF-8 is left out because it would have to go into the JSON answer as
// text.
bool is_scene_image(const std::string& name) {
  if (!is_valid_utf8(name)) return false;
  const std::string lowered = ascii_lower(name);
  return lowered.ends_with(".png") || lowered.ends_with(".jpg") || lowered.ends_with(".jpeg");
}

}  // namespace

std::optional<std::string> handwrite_preview_file_name(std::string_view name,
                                                       std::initializer_list<std::string_view> endings) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  const auto last = last_path_component(fs::path(std::string(trimmed)));
  // Comparing the last component with the whole text refuses anything with a folder in it: for
  // "a/b.png" the last component is "b.png", which differs.
  if (!last || last->native() != trimmed || !is_valid_utf8(trimmed)) return std::nullopt;
  const std::string lowered = ascii_lower(trimmed);
  for (const std::string_view ending : endings) {
    // Only the comparison uses lower case: "Scene1.PNG" matches ".png" and is returned with its
    // own spelling, as file names can be case-sensitive.
    if (lowered.ends_with(ending)) return std::string(trimmed);
  }
  return std::nullopt;
}

JsonAnswer handwrite_preview_scenes_response(std::string_view query, const fs::path& index_path) {
  auto resolved = task_dir_from_query(query, index_path);
  if (!resolved) return std::move(resolved.error());
  // A folder can be resolved without a task id, but the answer below carries the id, so such a
  // request is refused.
  if (!resolved->task_id) return refuse(400, "task_id_required");
  const fs::path& dir = resolved->dir;

  std::vector<std::string> images;
  std::error_code ec;
  // The error_code forms do not throw on a directory error; the loop ends and the scenes found so
  // far are answered.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (is_scene_image(name)) images.push_back(std::move(name));
  }
  // Directory iteration has no defined order, so sorting keeps the scene order the same between
  // requests.
  std::sort(images.begin(), images.end());

  Json scenes = Json::array();
  for (const std::string& image : images) {
    const std::string stem = fs::path(image).stem().native();
    if (stem.empty()) continue;
    // The annotation is named by the stem alone, so "a.png" and "a.jpg" become two scenes that
    // share "a.annotation.json".
    const std::string annotation = stem + ".annotation.json";
    auto config = read_json(dir / annotation);
    if (!config) continue;
    scenes.push_back(
        Json{{"name", stem}, {"image_name", image}, {"annotation_name", annotation}, {"config", std::move(*config)}});
  }
  return {200, Json{{"ok", true},
                    {"task_id", *resolved->task_id},
                    {"task_dir", path_text(dir)},
                    {"scenes", std::move(scenes)}}};
}

agent_api::BytesAnswer handwrite_preview_file_response(std::string_view query, const fs::path& index_path) {
  auto resolved = task_dir_from_query(query, index_path);
  if (!resolved) return {to_compact(resolved.error().value), std::string(kJsonType), resolved.error().status};
  const auto requested = query_param(query, "name");
  const auto name = requested ? handwrite_preview_file_name(*requested, {".png", ".jpg", ".jpeg"}) : std::nullopt;
  if (!name) return {R"({"ok":false,"error":"invalid_file_name"})", std::string(kJsonType), 400};
  const fs::path file = resolved->dir / *name;
  // A secret data file gets the same 404 as a missing one, so the answer does not tell them apart.
  if (!is_file_following_links(file) || is_secret_data_file(file)) {
    return {R"({"ok":false,"error":"file_not_found"})", std::string(kJsonType), 404};
  }
  auto bytes = read_regular_file(file);
  return {bytes ? std::move(*bytes) : std::string(), static_content_type(file), 200};
}

JsonAnswer save_handwrite_preview_response(std::string_view body, const fs::path& index_path) {
  auto request = parse_json(body);
  if (!request) return refuse(400, fmt::format("请求 JSON 无效：{}", request.error()));
  auto resolved = task_dir_from_request(*request, index_path);
  if (!resolved) return std::move(resolved.error());
  const auto requested = json_str(*request, "annotation_name");
  // The full double ending is required: "s1.annotation.json" is accepted, "s1.json" is not.
  const auto name = requested ? handwrite_preview_file_name(*requested, {".annotation.json"}) : std::nullopt;
  if (!name) return refuse(400, "invalid_annotation_name");
  const Json* config = json_obj(*request, "config");
  if (config == nullptr) return refuse(400, "invalid_annotation_config");
  // Replaced atomically: a link under this name is replaced, never followed out of the folder.
  const fs::path file = resolved->dir / *name;
  if (auto written = write_json(file, *config); !written) {
    return refuse(500, std::move(written.error()));
  }
  return {200, Json{{"ok", true}, {"path", path_text(file)}}};
}

}  // namespace kanvo::workbench_service
