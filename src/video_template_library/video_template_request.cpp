// Normalisation of video-template requests; see video_template_request.h.
#include "video_template_library/video_template_request.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "video_template_library/video_template_preview.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// The mutex and the stored function are local statics, built on first use, so a setter that runs
// during static initialisation still finds them ready.
std::mutex& export_mutex() {
  static std::mutex m;
  return m;
}

VideoTemplateWorkbenchExport& workbench_export() {
  static VideoTemplateWorkbenchExport fn;
  return fn;
}

Status run_workbench_export(Json& plan, const Json& request, const fs::path& analysis_file) {
  VideoTemplateWorkbenchExport fn;
  {
    std::lock_guard lock(export_mutex());
    // The function is copied under the lock and called after its release. A long export therefore
    // does not block the setter, and an export that calls the setter does not deadlock on this
    // non-recursive mutex.
    fn = workbench_export();
  }
  return fn ? fn(plan, request, analysis_file) : ok();
}

// Listed in order of preference: task_audio returns the first one that exists.
constexpr std::string_view kTaskAudioCandidates[] = {
    "input/source.mp3", "input/source.wav", "input/source.m4a", "input/source.aac",
    "speech/voice.mp3", "speech/source.mp3", "voice.mp3",        "source.mp3",
};

bool has_source_media(const Json& plan) {
  for (const char* key : {"source_video", "source_audio"}) {
    const Json* media = json_get(plan, key);
    // An entry without a usable file_path does not count as media, which lets complete_plan fall
    // back to the audio in the task folder.
    if (media != nullptr && nonblank_json_string(*media, "file_path")) return true;
  }
  return false;
}

std::optional<fs::path> task_audio(const fs::path& task_dir) {
  for (std::string_view candidate : kTaskAudioCandidates) {
    const fs::path file = task_dir / candidate;
    std::error_code ec;
    // With the error_code overload a failed lookup counts as not found and the search goes on,
    // where the other overload would throw.
    if (fs::exists(file, ec)) return file;
  }
  return std::nullopt;
}

// The plan's first source: the task plan, the analysis's plan, the client body's plan, {}.
Json plan_source(const std::optional<fs::path>& task_dir, const Json& analysis, const Json& body) {
  if (task_dir) {
    // The first value found wins whatever its JSON type, so a task plan that is not an object
    // still hides the plans after it.
    if (auto task_plan = json_file_value(*task_dir / "output" / "video_template_plan.json")) return std::move(*task_plan);
  }
  if (const Json* plan = json_get(analysis, "generation_plan")) return *plan;
  if (const Json* plan = json_get(body, "generation_plan")) return *plan;
  return Json::object();
}

// Two rules apply to values from the analysis: draft_name, title, subtitles and favorite_selection
// replace what the plan has, while the longer list of keys only fills gaps. The gaps must be
// filled before the media check at the end, because a source taken from the analysis makes the
// task folder's audio unnecessary.
void complete_plan(Json& plan, const Json& analysis, const Json& request, const std::optional<fs::path>& task_dir) {
  if (const Json* name = json_get(analysis, "draft_name")) plan["draft_name"] = *name;
  for (const char* key : {"template_slug", "template_dir", "template_config_file", "draft_output_dir", "source_video",
                          "source_audio", "source_srt", "material_plan", "subtitle_strategy"}) {
    const Json* value = json_get(analysis, key);
    if (value != nullptr && !plan.contains(key)) plan[key] = *value;
  }
  for (const char* key : {"title", "subtitles", "favorite_selection"}) {
    if (const Json* value = json_get(analysis, key)) plan[key] = *value;
  }
  if (json_bool(request, "allow_quality_warnings") == true) plan["allow_quality_warnings"] = true;
  if (!has_source_media(plan) && task_dir) {
    // The whole source_audio entry is replaced, so other fields of an entry that had no usable
    // path are dropped.
    if (auto audio = task_audio(*task_dir)) plan["source_audio"] = Json{{"file_path", display_path(*audio)}};
  }
}

// A signed 64-bit integer; anything else (absent, fraction, not a number, 2^63 or more) is -1.
std::int64_t segment_time(const Json& segment, std::string_view key) {
  const Json* value = json_get(segment, key);
  if (value == nullptr) return -1;
  // The -1 makes check_light_ip_plan reject the segment, since the start it expects is 0 or more
  // and an end has to lie after its start.
  return json_value_i64(*value).value_or(-1);
}

std::string segment_name(const Json& segment, std::size_t position) {
  if (auto id = nonblank_json_string(segment, "segment_id")) return *id;
  return fmt::format("第 {} 个片段", position);
}

bool has_media_path(const Json& segment) {
  // The choice goes by presence, not by content: a segment with a blank file_path fails even if
  // its path is filled.
  const char* key = segment.contains("file_path") ? "file_path" : "path";
  return nonblank_json_string(segment, key).has_value();
}

}  // namespace

void set_video_template_workbench_export(VideoTemplateWorkbenchExport export_fn) {
  std::lock_guard lock(export_mutex());
  workbench_export() = std::move(export_fn);
}

std::optional<fs::path> task_dir_from_video_template_analysis_path(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::nullopt;
  if (ascii_lower(folder.filename().native()) != "output") return folder;
  const fs::path task = folder.parent_path();
  if (task.empty()) return std::nullopt;
  return task;
}

Status check_light_ip_plan(const Json& plan) {
  const Json* light_ip = json_obj(plan, "light_ip_plan");
  if (light_ip == nullptr) return ok();
  const Json* segments = json_arr(*light_ip, "segments");
  if (segments == nullptr) return fail("轻 IP 计划缺少 segments，请重新分析后再生成草稿");
  if (segments->empty()) return fail("轻 IP 计划没有任何片段，请重新分析后再生成草稿");
  std::int64_t expected = 0;
  for (std::size_t i = 0; i < segments->size(); ++i) {
    const Json& segment = (*segments)[i];
    if (!segment.is_object()) return fail_fmt("轻 IP 第 {} 个片段格式无效", i + 1);
    const std::string name = segment_name(segment, i + 1);
    const std::int64_t start = segment_time(segment, "target_start_ms");
    const std::int64_t end = segment_time(segment, "target_end_ms");
    // Segments 0–1200 and 1200–3000 pass and leave expected at 3000. If the second began at 1250
    // it would be refused, with 1200 named as the expected start; overlaps and empty segments are
    // refused here too.
    if (end <= start || start != expected) {
      return fail_fmt("轻 IP 计划片段 {} 时间不连续：期望从 {}ms 开始，实际为 {}\u2013{}ms", name, expected, start, end);
    }
    if (!has_media_path(segment)) return fail_fmt("轻 IP 计划片段 {} 缺少素材路径", name);
    expected = end;
  }
  const Json* duration_value = json_get(plan, "timeline_duration_ms");
  // A missing or non-integer duration stays 0 and so fails the check below, because at least one
  // segment with a positive length has been accepted by then.
  std::int64_t duration = 0;
  if (duration_value != nullptr) {
    if (const auto as_signed = json_value_i64(*duration_value)) duration = *as_signed;
  }
  if (duration < expected) {
    return fail_fmt("轻 IP 计划版本不一致：最后片段结束于 {}ms，但草稿总时长只有 {}ms", expected, duration);
  }
  return ok();
}

Result<Json> normalize_video_template_request(Json request) {
  const auto analysis_text = nonblank_json_string(request, "analysis_file");
  if (!analysis_text) return request;
  const auto analysis_file = path_from_text(*analysis_text);
  if (!analysis_file) return fail_fmt("读取 video_template_analysis.json 失败：{}", "路径包含 NUL 字符");
  // Tested before the read, so the contents of such a file are not loaded; the caller gets the
  // error text of a file that does not exist.
  if (is_secret_data_file(*analysis_file)) {
    return fail_fmt("读取 video_template_analysis.json 失败：{}", posix_io::errno_text(ENOENT));
  }
  auto text = read_regular_file(*analysis_file);
  if (!text) return fail_fmt("读取 video_template_analysis.json 失败：{}", text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return fail_fmt("解析 video_template_analysis.json 失败：{}", parsed.error());
  Json analysis = std::move(*parsed);
  video_template_library::normalize_analysis_text(analysis);

  Json base = Json::object();
  // A bare file name has no folder to look in, so no client body is sought. A body that cannot be
  // loaded or is not an object is no error either; the request is then built from an empty object.
  if (analysis_file->has_parent_path()) {
    auto body = json_file_value(analysis_file->parent_path() / "video_template_client_body.json");
    if (body && body->is_object()) base = std::move(*body);
  }
  base["mode"] = "video_template";
  // The client body has first say, then the submitted request, then the analysis. Other keys of
  // the request are not copied into the result.
  for (const char* key : {"template_slug", "template_name", "template_dir", "template_config_file", "draft_output_dir",
                          "request_id"}) {
    if (base.contains(key)) continue;
    if (const Json* value = json_get(request, key)) {
      base[key] = *value;
    } else if (const Json* from_analysis = json_get(analysis, key)) {
      base[key] = *from_analysis;
    }
  }

  const auto task_dir = task_dir_from_video_template_analysis_path(*analysis_file);
  Json plan = plan_source(task_dir, analysis, base);
  // Order matters: the export receives a plan already completed from the analysis, and the segment
  // check comes last because the export may change the plan. A plan that is not an object skips
  // these steps and is stored as it is.
  if (plan.is_object()) {
    complete_plan(plan, analysis, request, task_dir);
    if (auto exported = run_workbench_export(plan, request, *analysis_file); !exported) return fail(exported.error());
    if (auto checked = check_light_ip_plan(plan); !checked) return fail(checked.error());
  }
  base["generation_plan"] = std::move(plan);
  return base;
}

}  // namespace kanvo::video_template_library
