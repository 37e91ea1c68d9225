// The video-template generation job; see video_template_job.h.
#include "video_template_library/video_template_job.h"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_paths.h"
#include "engine_bridge/ai_draft.h"
#include "engine_bridge/python_core.h"
#include "video_template_library/generation_steps.h"
#include "video_template_library/video_template_request.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Whole seconds since the epoch; 0 when unreadable or before the epoch.
std::uint64_t modified_seconds(const fs::path& path) {
  struct stat st {};
  // A link is dated by its target, since stat follows it. The sign test comes before the cast,
  // because a negative time would turn into a huge unsigned number and beat real ones.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// For the draft "Trip", both "Trip" and "Trip_2" match, while "Trip2" and "My_Trip" do not. The
// length test comes first because the character after the prefix exists only in a longer name.
bool names_the_draft(std::string_view name, std::string_view draft_name) {
  if (!name.starts_with(draft_name)) return false;
  return name.size() == draft_name.size() || name[draft_name.size()] == '_';
}

// The placeholder takes the path that was looked for, or the request's own text when that text
// gives no path.
constexpr std::string_view kMissingConfigText =
    "视频模板配置文件不存在，可能这个模板已经被删除或移动。请在墨岚 Kanvo 重新选择/下载模板后再生成。\n缺失文件: {}";

// A trimmed text as a path; a text holding a NUL names nothing and gives an empty path.
fs::path path_of(std::string_view text) { return path_from_text(text).value_or(fs::path()); }

// `template_slug`, else `template_name`, when a string (even empty); else "video_template".
std::string reported_template_slug(const Json& request) {
  if (auto slug = json_str(request, "template_slug")) return std::string(*slug);
  if (auto name = json_str(request, "template_name")) return std::string(*name);
  return "video_template";
}

// The draft folder the engine named, else the newest folder of the plan's draft name.
std::optional<DetectedDraft> new_draft_folder(const Json& answer, const fs::path& output_dir,
                                              std::string_view plan_draft_name) {
  // A name in the engine's answer wins over the search on disk and is taken as it stands. Without
  // a `draft_dir`, the folder is derived: "Trip_2" becomes `output_dir`/Trip_2.
  if (auto name = nonblank_json_string(answer, "draft_name")) {
    if (auto dir = nonblank_json_string(answer, "draft_dir")) return DetectedDraft{*name, path_of(*dir)};
    return DetectedDraft{*name, output_dir / path_of(*name)};
  }
  // Trimmed here because the search compares bytes; a name of blanks only becomes empty and finds
  // nothing.
  return detect_latest_draft_dir(output_dir, trim_unicode(plan_draft_name));
}

}  // namespace

std::optional<DetectedDraft> detect_latest_draft_dir(const fs::path& output_dir, std::string_view draft_name) {
  // Every text starts with an empty prefix, so an empty name would match any folder that begins
  // with an underscore.
  if (draft_name.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(output_dir, ec);
  if (ec) return std::nullopt;
  std::optional<DetectedDraft> newest;
  std::uint64_t newest_time = 0;
  // A listing that fails midway ends the walk but keeps the newest folder found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The entry has its own error code, so a failed type check skips that entry and does not end
    // the walk.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    const std::string name = it->path().filename().native();
    // The name ends up in the JSON answer, which holds UTF-8 text, so names in other encodings are
    // passed over.
    if (!is_valid_utf8(name) || !names_the_draft(name, draft_name)) continue;
    // With times 100, 250 and 250 the third folder is kept. A folder whose time can't be read
    // counts as 0 and loses to one with a later time.
    const std::uint64_t time = modified_seconds(it->path());
    // ">=": of equal times the one listed last wins.
    if (!newest || time >= newest_time) {
      newest = DetectedDraft{name, it->path()};
      newest_time = time;
    }
  }
  return newest;
}

// Request and settings are checked first, then the plan file is written, the engine run and the
// draft looked up. Each failure returns at once, so the request folder is touched only after the
// checks before it have passed.
Result<Json> generate_video_template_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                    Json request) {
  auto normalised = normalize_video_template_request(std::move(request));
  if (!normalised) return fail(std::move(normalised.error()));
  // Refers into `normalised`, which has to stay alive and unmoved for the rest of the job.
  const Json& job = *normalised;
  auto template_dir = required_json_string(job, "template_dir");
  if (!template_dir) return fail(std::move(template_dir.error()));
  auto config_file = required_json_string(job, "template_config_file");
  if (!config_file) return fail(std::move(config_file.error()));
  const fs::path config_path = path_of(*config_file);
  if (config_path.empty() || !is_file_following_links(config_path)) {
    return fail_fmt(kMissingConfigText, display_path(config_path.empty() ? fs::path(*config_file) : config_path));
  }

  auto plan_text = generation_plan_json_from_request(job);
  if (!plan_text) return fail(std::move(plan_text.error()));
  auto parsed_plan = parse_json(*plan_text);
  if (!parsed_plan) return fail_fmt("解析 generation_plan_json 失败：{}", parsed_plan.error());
  Json plan = std::move(*parsed_plan);
  // Copied before the settings are applied, so the later search uses the name the plan came with.
  // A missing name becomes empty, which turns that search off.
  const std::string plan_draft_name(json_str(plan, "draft_name").value_or(""));

  auto snapshot = snapshot_agent_context(context);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (!snapshot->ai_editing_enabled) return fail("请先在墨岚 Kanvo 设置页开启 AI 剪辑。");
  const std::string output_text(trim_unicode(snapshot->draft_output_dir));
  if (output_text.empty()) return fail("请先在墨岚 Kanvo 设置页填写剪映草稿目录。");
  const fs::path output_dir = path_of(output_text);
  if (output_dir.empty() || !is_dir_following_links(output_dir)) return fail_fmt("剪映草稿目录不存在: {}", output_text);

  // Applied before the paths below, so those have the last word on the keys they set.
  apply_video_editing_settings_to_plan(plan, snapshot->video_editing_settings);
  const fs::path template_path = path_of(*template_dir);
  // Only an object can take named members; a plan of another kind goes on without them.
  if (plan.is_object()) {
    plan["draft_output_dir"] = output_text;
    plan["template_dir"] = display_path(template_path.empty() ? fs::path(*template_dir) : template_path);
    plan["template_config_file"] = display_path(config_path);
    plan["base_draft_dir"] = display_path(engine_bridge::resolve_base_draft_dir(app));
    const fs::path layout_index = cover_layout_templates::user_layout_template_index_path();
    if (is_file_following_links(layout_index)) plan["layout_template_index_file"] = display_path(layout_index);
  }
  std::string written_text;
  try {
    written_text = to_compact(plan);
  } catch (const std::exception& e) {
    return fail_fmt("生成 generation_plan_json 失败：{}", e.what());
  }

  const std::string template_slug = reported_template_slug(job);
  // The seed joins template folder, configuration file and final plan text by line breaks, so it
  // changes with each of them. The id names the plan file and is answered as `request_id`.
  const std::string plan_id = generation_plan_id(json_get(job, "request_id"), "video-template-",
                                                 fmt::format("{}\n{}\n{}", *template_dir, *config_file, written_text));
  if (auto created = create_ai_editing_request_dir(); !created) return fail(std::move(created.error()));
  const fs::path plan_file = ai_editing_request_dir() / fmt::format("{}.generation_plan.json", plan_id);
  // The engine gets the plan by its path, so a failed write must stop the job here.
  if (auto written = write_request_file(plan_file, written_text + "\n", "写入 AI 剪辑计划失败：{}"); !written) {
    return fail(std::move(written.error()));
  }

  engine_bridge::DraftEngineRequest engine;
  engine.plan_path = plan_file;
  engine.draft_output_dir = output_dir;
  const fs::path manifest = template_path / "draft_template_manifest.json";
  // Exactly one of manifest and resource root is set. The empty-path test matters because joining
  // the file name to an empty path would look for a manifest in the working directory.
  if (!template_path.empty() && is_file_following_links(manifest)) {
    engine.template_manifest = manifest;
  } else {
    engine.resource_root = template_path;
  }
  engine.legacy_plan = true;
  engine.overwrite = false;
  auto answer = engine_bridge::require_successful_answer(engine_bridge::run_draft_engine(app, std::move(engine)),
                                                       engine_bridge::CoreProgram::DraftEngine);
  if (!answer) return fail(std::move(answer.error()));

  // Finding no folder is not an error: the draft is then answered without these two members.
  if (answer->is_object()) {
    if (auto draft = new_draft_folder(*answer, output_dir, plan_draft_name)) {
      (*answer)["actual_draft_name"] = draft->name;
      (*answer)["actual_draft_dir"] = display_path(draft->path);
    }
  }
  // Has to run before `answer` is moved into the result below.
  attach_material_usage_result(*answer, plan, plan_id, output_dir);

  Json result = Json::object();
  result["draft"] = std::move(*answer);
  result["generation_plan_file"] = display_path(plan_file);
  result["ok"] = true;
  result["request_id"] = plan_id;
  result["template_slug"] = template_slug;
  return result;
}

}  // namespace kanvo::video_template_library
