/*
 * Takes one template through checking, analysis, planning and draft assembly, and records the
 * outcome in a report file and an answer that share the same counts and checks. test_template_zip
 * drives the steps in a fixed order: the analysis becomes the configuration file, the plan is
 * built from that same analysis, and run_core receives both as paths, so both must be on disk
 * before it is called. An error in one of these steps ends the run with its text and without a
 * report, whereas a core answer lacking a true `ok` still goes through to the report. The small
 * helpers read Json or form paths and keep no state.
 */
#include "template_packs/template_test_run.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/hashing.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "engine_bridge/ai_draft.h"
#include "engine_bridge/python_core.h"
#include "template_packs/input_paths.h"
#include "template_packs/template_test.h"
#include "template_packs/test_plans.h"
#include "zip/extract.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestRunDoneMessage = "测试草稿已生成，请打开剪映查看实际效果。";

// Serves both the refusal of an incomplete folder at the start and the draft_content_found check
// at the end, so the two look at the same place.
fs::path test_run_draft_of(const fs::path& template_dir) {
  return template_dir / "preset_draft" / "draft_content.json";
}

std::size_t test_run_array_length(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value != nullptr && value->is_array() ? value->size() : 0;
}

// An entry without a textual status compares unequal to the wanted word and is passed over; an
// answer without the array counts as 0.
std::size_t test_run_missing_resources(const Json& answer) {
  const Json* relinks = json_get(answer, "resource_relinks");
  if (relinks == nullptr || !relinks->is_array()) return 0;
  std::size_t missing = 0;
  for (const Json& relink : *relinks) {
    if (json_str(relink, "status") == std::optional<std::string_view>("missing_resource")) ++missing;
  }
  return missing;
}

Json test_run_check(std::string_view name, bool ok, std::string_view message) {
  return Json{{"name", name}, {"ok", ok}, {"message", message}};
}

// "zip" in any ASCII case; no extension, or one that is not UTF-8, never matches.
bool test_run_is_zip_name(const fs::path& file) {
  // The extension includes its dot, so ".ZIP" has four bytes and the comparison sees "zip". The
  // size test must stay first, because substr(1) on an empty view throws.
  const std::string extension = file.extension().native();
  return extension.size() == 4 && ascii_lower(std::string_view(extension).substr(1)) == "zip";
}

}  // namespace

fs::path test_root_dir() { return app_data_dir() / "template-tests"; }

fs::path test_reports_dir() { return test_root_dir() / "reports"; }

Json template_counts(const Json& analysis) {
  return Json{{"text_slot_count", test_run_array_length(analysis, "text_slots")},
              {"media_slot_count", test_run_array_length(analysis, "media_slots")},
              {"title_slot_count", test_run_array_length(analysis, "title_slots")},
              {"subtitle_style_count", test_run_array_length(analysis, "subtitle_style_groups")}};
}

Result<Json> run_core(const AppHandle* app, std::string_view mode, const fs::path& plan_file,
                      const fs::path& template_config_file, const fs::path& template_dir,
                      const fs::path& draft_output_dir) {
  engine_bridge::AssemblerRequest request;
  request.mode = std::string(mode);
  request.plan_path = plan_file;
  request.template_config_file = template_config_file;
  request.template_dir = template_dir;
  request.draft_output_dir = draft_output_dir;
  request.base_draft_dir = engine_bridge::resolve_base_draft_dir(app);
  return engine_bridge::run_assembler(app, std::move(request));
}

Result<Json> test_template_zip(const AppHandle* app, const TemplateAnalysers& analysers,
                               const TemplateTestInput& input) {
  // Steps 1 to 7 only look; nothing is written before the test folder is named.
  const std::string type(trim_unicode(input.template_type));
  // Only these two words pass, and the trimmed text is used again as the core's mode, as a folder
  // name and as part of the report's file name.
  const bool hot = type == "hot_template";
  if (!hot && type != "video_template") return fail("模板类型必须是 hot_template 或 video_template。");

  const std::string zip_text = clean_quoted_path(input.zip_path);
  const std::optional<fs::path> template_path = path_from_text(zip_text);
  struct stat info {};
  // stat follows links, so a link to a zip is judged by its target. The optional is tested before
  // it is dereferenced, and an empty path is refused without asking the file system.
  if (!template_path || template_path->empty() || ::stat(template_path->c_str(), &info) != 0) {
    return fail("请选择有效的模板 zip 或模板文件夹。");
  }
  // Anything that is not a regular file (a FIFO or a socket too) is looked at as a folder,
  // so it is never opened.
  const bool archive = S_ISREG(info.st_mode);
  if (archive) {
    if (!test_run_is_zip_name(*template_path)) return fail("模板测试只支持 zip 文件或已解压模板文件夹。");
  } else if (!is_file_following_links(test_run_draft_of(*template_path))) {
    return fail("模板文件夹中缺少 preset_draft/draft_content.json。");
  }

  const std::optional<fs::path> draft_output_dir = path_from_text(clean_quoted_path(input.draft_output_dir));
  if (!draft_output_dir || draft_output_dir->empty() || !is_dir_following_links(*draft_output_dir)) {
    return fail("请先在设置中填写有效的剪映草稿目录。");
  }

  std::vector<fs::path> materials;
  fs::path mp4_file;
  fs::path srt_file;
  if (hot) {
    // The material folder is optional: an empty text leaves `materials` empty and the plan then
    // replaces no media, while a text that names no folder is refused.
    const std::string material_text = clean_quoted_path(input.material_dir.value_or(""));
    if (!material_text.empty()) {
      const std::optional<fs::path> material_dir = path_from_text(material_text);
      if (!material_dir || !is_dir_following_links(*material_dir)) return fail("素材文件夹目录无效，请检查路径。");
      auto collected = collect_test_materials(*material_dir);
      if (!collected) return fail(std::move(collected.error()));
      materials = std::move(*collected);
    }
  } else {
    const std::string mp4_text = normalize_input_path(input.mp4_file);
    if (mp4_text.empty()) return fail("视频模板测试需要填写测试视频 MP4。");
    const std::string srt_text = normalize_input_path(input.srt_file);
    if (srt_text.empty()) return fail("视频模板测试需要填写测试字幕 SRT。");
    // A path that cannot be formed (a NUL inside) stays empty and fails as a missing file.
    mp4_file = path_from_text(mp4_text).value_or(fs::path());
    srt_file = path_from_text(srt_text).value_or(fs::path());
  }

  // A zip is named by its file name without the last extension, so "trip.v2.zip" gives "trip.v2".
  // A stem that is empty or not UTF-8 leaves the name unset and the run is refused before anything
  // is unpacked.
  std::optional<std::string> name;
  if (archive) {
    const std::string stem = template_path->filename().stem().native();
    if (!stem.empty() && is_valid_utf8(stem)) name = stem;
  } else {
    name = path_final_name(*template_path);
  }
  if (!name) return fail(archive ? "无法识别 zip 文件名称。" : "无法识别模板文件夹名称。");
  auto slug = clean_folder_name(*name, "模板");
  if (!slug) return fail(std::move(slug.error()));

  // Kept in one variable because the report's hash further down takes in the same name, which ties
  // the report to this test folder.
  const std::string test_folder_name = fmt::format("{}_{}", *slug, now_task_suffix());
  const fs::path test_dir = test_root_dir() / type / test_folder_name;

  // An unpacked template is analysed and assembled where it lies, without a copy; only a zip moves
  // `template_dir` to a folder below the test folder.
  fs::path template_dir = *template_path;
  if (archive) {
    const fs::path unpacked = test_dir / "template";
    if (auto extracted = zip::extract_zip(*template_path, unpacked); !extracted) return fail(extracted.error());
    auto found = draft_reading::find_single_installable_dir(unpacked);
    if (!found) return fail(std::move(found.error()));
    template_dir = std::move(*found);
  }

  const TemplateAnalyser& analyse = hot ? analysers.hot : analysers.video;
  // The slug is passed twice, once as the slug and once as the template's name.
  auto analysed = analyse(template_dir, *slug, *slug);
  if (!analysed) return fail(std::move(analysed.error()));
  Json analysis = std::move(*analysed);
  // Must be set before the file is written, or the configuration the core reads would lack it. The
  // object test is needed because a text key on an array, a string or a number throws.
  if (analysis.is_object()) analysis["tool_dir"] = display_path(kanvo_agent_kit_dir(app));
  const fs::path config_file = test_dir / (*slug + ".template.json");
  if (auto written = write_json_pretty(config_file, analysis); !written) return fail(written.error());

  Json plan;
  if (hot) {
    plan = build_hot_template_plan(analysis, materials, *slug);
  } else {
    // The video plan examines the test video and subtitles itself, so a missing file or a video
    // that is too short ends the run here, after the configuration has been written.
    auto built = build_video_template_plan(analysis, *slug, mp4_file, srt_file);
    if (!built) return fail(std::move(built.error()));
    plan = std::move(*built);
  }
  const fs::path plan_file = test_dir / "generation_plan.json";
  if (auto written = write_json_pretty(plan_file, plan); !written) return fail(written.error());
  // Frees the plan's tree before the core runs; from here on only the written file is used.
  plan = Json();

  auto answered = run_core(app, type, plan_file, config_file, template_dir, *draft_output_dir);
  if (!answered) return fail(std::move(answered.error()));
  Json core_answer = std::move(*answered);

  const std::optional<bool> core_ok = json_bool(core_answer, "ok");
  // An answer from which no boolean `ok` can be read counts as failed.
  const bool ok = core_ok.value_or(false);
  Json counts = template_counts(analysis);
  counts["resource_missing_count"] = test_run_missing_resources(core_answer);
  counts["source_material_count"] = materials.size();
  const std::uint64_t media_slots = counts["media_slot_count"].get<std::uint64_t>();
  // Matches the circular assignment in the hot plan: 3 materials for 5 media slots give true, 5
  // for 5 give false. The slot count is the array's length, so it includes slots the plan skips
  // for lack of a usable index.
  counts["material_reused"] = hot && !materials.empty() && materials.size() < media_slots;

  Json checks = Json::array();
  // Reaching this line means the zip was unpacked or the folder was accepted, so the check is a
  // constant true and only its message differs.
  checks.push_back(test_run_check("zip_valid", true, archive ? "zip 已解压。" : "已使用模板文件夹。"));
  checks.push_back(test_run_check("draft_content_found", is_file_following_links(test_run_draft_of(template_dir)),
                                  "检测 preset_draft/draft_content.json。"));
  checks.push_back(test_run_check("core_generated", ok, "Python core 已完成剪映草稿组装。"));

  // The draft folder is copied into its own string, and the message is built, before `core_answer`
  // is moved into the report; afterwards its content is no longer available.
  const std::string draft_dir(json_str(core_answer, "draft_dir").value_or(""));
  // A core answer that did not succeed keeps its own reason in the answer, so the settings
  // page never announces a draft that was not made.
  const std::string message =
      ok ? std::string(kTestRunDoneMessage)
         : engine_bridge::failed_answer_text(core_answer, engine_bridge::CoreProgram::CoreRunner);

  Json report = Json::object();
  report["assembly_result"] = std::move(core_answer);
  // Copied rather than moved, because the answer at the end needs the checks and counts too.
  report["checks"] = checks;
  report["counts"] = counts;
  report["draft_dir"] = draft_dir;
  report["draft_output_dir"] = display_path(*draft_output_dir);
  report["generation_plan_file"] = display_path(plan_file);
  report["ok"] = ok;
  report["template_config_file"] = display_path(config_file);
  report["template_dir"] = display_path(template_dir);
  report["template_slug"] = *slug;
  report["template_type"] = type;
  report["test_dir"] = display_path(test_dir);

  // The line breaks keep the three parts apart in the hashed text. Since the test folder's name is
  // among them, runs of one template in differently named test folders get different hashes, of
  // which 12 hex digits go into the file name.
  const std::string hash =
      sha256_hex(fmt::format("{}\n{}\n{}", display_path(*template_path), type, test_folder_name)).substr(0, 12);
  const fs::path report_file = test_reports_dir() / fmt::format("{}_{}_{}.json", type, *slug, hash);
  if (auto written = write_json_pretty(report_file, report); !written) return fail(written.error());

  // The answer takes its paths from the report, so both show the same texts. It leaves out the
  // core's full answer and the draft output folder, and adds the message and the report's own
  // path.
  Json answer = Json::object();
  answer["ok"] = ok;
  answer["message"] = message;
  answer["template_type"] = type;
  answer["template_slug"] = *slug;
  answer["test_dir"] = report["test_dir"];
  answer["template_dir"] = report["template_dir"];
  answer["template_config_file"] = report["template_config_file"];
  answer["generation_plan_file"] = report["generation_plan_file"];
  answer["report_file"] = display_path(report_file);
  answer["draft_dir"] = draft_dir;
  answer["counts"] = std::move(counts);
  answer["checks"] = std::move(checks);
  return answer;
}

}  // namespace kanvo::template_packs
