/*
 * Folds a task's edit files and plan sidecars into a video-template request, in place. The files
 * are located and read first, the two edit files under one task lock; then the cut plan and
 * material plan go into the request, because later steps read them back from there. Without a
 * timeline that holds lines the work ends there, still as a success. Otherwise one of two branches
 * sets subtitles, clock and material plan: a current subtitle sidecar supplies the subtitles, or
 * else they are built from the timeline's lines. The request changes step by step, so a failure
 * can leave it partly filled.
 */
#include "workbench_edit/workbench_export.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <string_view>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "video_template_library/video_template_request.h"
#include "workbench_edit/display_timeline.h"
#include "workbench_edit/export_task_files.h"
#include "workbench_edit/light_ip_plan.h"
#include "workbench_edit/line_subtitles.h"
#include "workbench_edit/material_plan.h"
#include "workbench_edit/subtitle_retiming.h"
#include "workbench_edit/task_edit_lock.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/value_rules.h"
#include "workbench_edit/word_timing.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAudioOnlyWithoutMaterialMessage = "纯音频/TTS 任务必须先完成全量素材匹配";
constexpr std::string_view kStaleStructureMessage =
    "口播字幕的拆分、合并或正文已经变化，当前字幕与素材分析已过期，请重新运行分析后再生成草稿";

// Holds what is read from disk before the branches run. root is set only when a task folder was
// found, and it goes along with every task file read.
struct ExportInputs {
  std::optional<fs::path> task_dir;
  std::optional<fs::path> root;
  std::optional<WorkbenchTaskFile> cut_plan_file;
  std::optional<WorkbenchTaskFile> line_timeline_file;
  std::optional<Json> subtitle_sidecar;
  std::optional<Json> material_sidecar;
  // regular and value are consulted separately: a cut plan that is a regular file but gives no
  // value still has its path put into the request, just not its contents.
  WorkbenchTaskFileRead cut_plan;
  WorkbenchTaskFileRead line_timeline;
};

bool export_nonempty_list(const Json& object, std::string_view key) {
  const Json* list = json_arr(object, key);
  return list != nullptr && !list->empty();
}

// A sidecar is used only when current against the analysis and holding its non-empty list.
std::optional<Json> export_sidecar(const std::optional<WorkbenchTaskFile>& file, const ExportInputs& in,
                                   const fs::path& analysis_path, std::string_view list_key) {
  if (!file || !workbench_sidecar_is_current(file->path, analysis_path)) return std::nullopt;
  WorkbenchTaskFileRead read = read_workbench_task_file(*file, in.root);
  // A sidecar that cannot be read or whose list is empty counts as absent, so the export goes on
  // without it instead of failing.
  if (!read.value || !export_nonempty_list(*read.value, list_key)) return std::nullopt;
  return std::move(read.value);
}

// An empty array is enough here, unlike in export_nonempty_list: a request with an empty "events"
// list already counts as having its own event plan.
bool export_has_event_list(const Json& value) {
  return json_arr(value, "events") != nullptr || json_arr(value, "groups") != nullptr;
}

// Applies only to the template kind "replica", in any ASCII case. An event list already in the
// request wins over the file in the task folder, and a file with neither events nor groups changes
// nothing.
void export_template_event_plan(Json& request, const fs::path& task_dir) {
  const auto kind = json_str(request, "template_kind");
  if (!kind || ascii_lower(*kind) != "replica") return;
  if (const Json* current = json_get(request, "template_event_plan"); current != nullptr && export_has_event_list(*current)) {
    return;
  }
  const auto plan = json_file_value(task_dir / "output" / "template_event_plan.json");
  if (plan && plan->is_object() && export_has_event_list(*plan)) request["template_event_plan"] = *plan;
}

// Creates edit_files when the key is absent. If the request holds something other than an object
// there, it is left as it is and the text is not stored.
void export_edit_file_key(Json& request, std::string_view key, const std::string& text) {
  if (!request.contains("edit_files")) request["edit_files"] = Json::object();
  Json& edit_files = request["edit_files"];
  if (edit_files.is_object()) edit_files[std::string(key)] = text;
}

// A missing stamp becomes the empty string, which the caller takes as unknown and does not
// compare.
std::string export_trimmed_stamp(const Json& object) {
  const auto stamp = json_str(object, "line_structure_revision");
  return stamp ? std::string(trim_unicode(*stamp)) : std::string();
}

// A media path from `file_path` (or `path` when that key is absent): trimmed, its double
// quotes stripped; nothing when blank or not a text.
std::optional<fs::path> export_media_path(const Json& object) {
  const Json* value = json_get(object, "file_path");
  if (value == nullptr) value = json_get(object, "path");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = trim_unicode(value->get_ref<const std::string&>());
  // This test runs before the quotes are stripped, so a text of two quotes alone gives an empty
  // path, which the callers' own file checks then turn down.
  if (text.empty()) return std::nullopt;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return fs::path(std::string(text));
}

// With the error_code overload a missing or unreachable file reads as false instead of throwing.
bool export_is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Judges by the name and the file's existence: the extension must be on the list in any ASCII
// case, so "clip.MP4" qualifies if it is a regular file. The contents are not opened.
bool export_source_video_usable(const Json& request) {
  const Json* video = json_obj(request, "source_video");
  if (video == nullptr) return false;
  const auto path = export_media_path(*video);
  if (!path) return false;
  static constexpr std::string_view kVideoExtensions[] = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm"};
  const std::string extension = ascii_lower(path->extension().string());
  if (std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), extension) == std::end(kVideoExtensions)) {
    return false;
  }
  return export_is_regular_file(*path);
}

std::int64_t export_integer_or_zero(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value != nullptr ? json_value_i64(*value).value_or(0) : 0;
}

// A finished handwrite A-roll on the master audio clock that covers the whole clock the request
// holds so far.
bool export_ready_handwrite_a_roll(const Json& request) {
  const Json* plan = json_obj(request, "a_roll_plan");
  if (plan == nullptr || plan->empty()) return false;
  // An empty optional compares unequal to any value, so a missing field fails here just like a
  // wrong one.
  if (json_str(*plan, "kind") != "handwrite" || json_str(*plan, "track_role") != "handwrite_a_roll" ||
      json_str(*plan, "clock") != "master_audio" || json_bool(*plan, "continuous_clock") != true) {
    return false;
  }
  const auto path = export_media_path(*plan);
  if (!path || !export_is_regular_file(*path)) return false;
  // The start is looked up directly, not through export_integer_or_zero, because a missing start
  // would otherwise pass as 0.
  const Json* start = json_get(*plan, "target_start_ms");
  if (start == nullptr || json_value_i64(*start) != 0) return false;
  const std::int64_t clock = export_integer_or_zero(request, "timeline_duration_ms");
  // This runs before a branch writes its new clock, so the measure is the duration the request
  // already had. With a clock of 60000, an end of 59999 fails and 60000 passes; a missing or zero
  // clock fails too.
  return clock > 0 && export_integer_or_zero(*plan, "target_end_ms") >= clock;
}

// Milliseconds of a seconds value the cut plan holds.
std::optional<std::int64_t> export_keep_duration_ms(const Json& request) {
  // Reads the plan from the request, not from the file, so a cut_plan that came with the request
  // still counts when the task supplies none.
  const Json* cut_plan = json_get(request, "cut_plan");
  if (cut_plan == nullptr) return std::nullopt;
  const auto seconds = json_f64(*cut_plan, "total_keep_duration");
  if (!seconds) return std::nullopt;
  return seconds_to_ms(*seconds);
}

// Facts worked out once from the request and the task, then shared read-only by both branches.
// usable_a_roll is true whenever source_video_usable is, and word_times stays empty without a task
// folder.
struct ExportLines {
  std::set<std::string> human_line_ids;
  SegmentWindows windows;
  WordTimeMap word_times;
  bool source_video_usable = false;
  bool usable_a_roll = false;
};

// The clock is the largest of the line ends, the cut plan's kept duration and the light IP
// duration: 12.5 s, 12.0 s and 13000 ms give 13000. It must be settled first, because the
// subtitles, line metas and material plan are all fitted to it. Material items are bound by line
// id first here.
Status export_subtitle_plan_branch(Json& request, const Json& sidecar, const Json& line_timeline,
                                   const std::optional<fs::path>& task_dir, const ExportLines& x) {
  const Json& lines = line_timeline["lines"];
  std::int64_t clock = 0;
  for (const Json& line : lines) {
    // The save's own seconds.
    if (!line.is_object()) continue;
    const Json* end = json_get(line, "end");
    const auto seconds = end != nullptr ? json_value_f64(*end) : std::nullopt;
    // Taking the maximum, not the last line's end, keeps lines that are out of order from
    // shortening the clock. An end without a readable number counts as 0.
    clock = std::max(clock, seconds ? seconds_to_ms(*seconds) : 0);
  }
  if (const auto keep = export_keep_duration_ms(request)) clock = std::max(clock, *keep);
  clock = std::max(clock, video_template_light_ip_duration_ms(request));
  // Zero means that no source gave a length; a duration already in the request is then kept.
  if (clock != 0) request["timeline_duration_ms"] = clock;

  // Retiming by recognised words needs the task folder. Without one, the sidecar's times go
  // straight to the display normalisation.
  Json subtitles = task_dir ? retime_sidecar_subtitles_by_asr_words(sidecar["subtitles"], *task_dir, line_timeline)
                            : sidecar["subtitles"];
  normalize_video_template_subtitle_display_timeline(subtitles, clock, x.windows);
  request["subtitles"] = std::move(subtitles);
  for (const char* key : {"subtitle_strategy", "favorite_selection"}) {
    if (const Json* value = json_get(sidecar, key)) request[key] = *value;
  }

  LineMetaMap metas;
  std::map<std::string, std::string> text_keys;
  std::set<std::string> line_ids;
  for (auto& meta : video_template_line_display_metas(lines, clock, x.windows)) {
    // When two lines share a text key, the later line's id replaces the earlier one.
    text_keys[video_template_text_key(meta.text)] = meta.line_id;
    line_ids.insert(meta.line_id);
    // The key is copied out first because meta itself is moved into the map; the text and id uses
    // above must also stay ahead of that move.
    std::string id = meta.line_id;
    metas.insert_or_assign(std::move(id), std::move(meta));
  }
  // contains is asked first because operator[] would add a null material_plan to a request that
  // has none.
  if (Json* plan = request.contains("material_plan") ? &request["material_plan"] : nullptr; plan && plan->is_object()) {
    // The null entry is the place of the plan-subtitle keys, which only the line-timeline branch
    // builds.
    const MaterialPlanContext context{MaterialBinding::LineIdFirst, &metas, &text_keys, nullptr, &line_ids,
                                      &x.human_line_ids, &x.word_times, clock, x.source_video_usable,
                                      x.usable_a_roll};
    if (auto retimed = retime_video_template_material_plan(*plan, context); !retimed) return retimed;
  }
  request["workbench_applied"] = true;
  request["workbench_subtitle_source"] = "subtitle_plan";
  return ok();
}

// Builds the subtitles from the lines, with the request's present subtitles as a second input. The
// clock is again a maximum of three, but starts from the largest end among the built subtitles.
// Material items are matched by text first, through the text keys that the builder returns.
Status export_line_timeline_branch(Json& request, const Json& line_timeline, const std::string& timeline_text,
                                   const ExportLines& x) {
  const Json& lines = line_timeline["lines"];
  LineTimelineSubtitles built =
      build_line_timeline_subtitles(lines, json_member_or(request, "subtitles", Json::array()));
  std::int64_t clock = std::max<std::int64_t>(built.largest_end_ms, 0);
  if (const auto keep = export_keep_duration_ms(request)) clock = std::max(clock, *keep);
  clock = std::max(clock, video_template_light_ip_duration_ms(request));
  normalize_video_template_subtitle_display_timeline(built.subtitles, clock, x.windows);
  LineMetaMap metas;
  for (auto& meta : video_template_line_display_metas(lines, clock, x.windows)) {
    std::string id = meta.line_id;
    metas.insert_or_assign(std::move(id), std::move(meta));
  }
  // With no subtitles built, the request keeps its own subtitles, duration and material plan and
  // is not marked as applied, yet the export succeeds.
  if (built.subtitles.empty()) return ok();
  if (Json* plan = request.contains("material_plan") ? &request["material_plan"] : nullptr; plan && plan->is_object()) {
    const MaterialPlanContext context{MaterialBinding::TextFirst, &metas, &built.text_key_to_line_id,
                                      &built.plan_subtitle_keys, &built.line_ids, &x.human_line_ids, &x.word_times,
                                      clock, x.source_video_usable, x.usable_a_roll};
    if (auto retimed = retime_video_template_material_plan(*plan, context); !retimed) return retimed;
  }
  request["line_timeline_file"] = timeline_text;
  request["subtitles"] = std::move(built.subtitles);
  request["timeline_duration_ms"] = clock;
  request["workbench_applied"] = true;
  return ok();
}

}  // namespace

Status apply_video_template_workbench_files(Json& request, const Json& agent_request, const fs::path& analysis_path) {
  if (!request.is_object()) return ok();
  ExportInputs in;
  in.task_dir = video_template_library::task_dir_from_video_template_analysis_path(analysis_path);
  if (in.task_dir) {
    request["task_dir"] = display_path(*in.task_dir);
    in.root = workbench_containment_root(*in.task_dir);
    // Files named by the agent request are checked against the task's containment root before any
    // of them is read; a refusal here ends the whole export.
    if (auto checked = check_workbench_request_files(agent_request, *in.root); !checked) return checked;
  }
  in.cut_plan_file = workbench_file_from_request_or_task(agent_request, "cut_plan_file", in.task_dir,
                                                         fs::path("edit") / "cut_plan.json");
  in.line_timeline_file = workbench_file_from_request_or_task(agent_request, "line_timeline_file", in.task_dir,
                                                              fs::path("edit") / "line_timeline.json");
  const auto subtitle_file = workbench_file_from_request_or_task(agent_request, "subtitle_plan_file", in.task_dir,
                                                                 fs::path("output") / "subtitle_plan.json");
  const auto material_file = workbench_file_from_request_or_task(agent_request, "material_plan_file", in.task_dir,
                                                                 fs::path("output") / "material_plan.json");
  in.subtitle_sidecar = export_sidecar(subtitle_file, in, analysis_path, "subtitles");
  in.material_sidecar = export_sidecar(material_file, in, analysis_path, "items");

  if (in.task_dir) export_template_event_plan(request, *in.task_dir);

  {
    // Both edit files of one save: a save of this task in flight finishes first.
    std::optional<TaskEditLock> lock;
    // The optional lets the reads run without a lock when there is no task folder. The lock ends
    // with this block, so it is not held while the request is filled.
    if (in.task_dir) lock.emplace(*in.task_dir);
    if (in.cut_plan_file) in.cut_plan = read_workbench_task_file(*in.cut_plan_file, in.root);
    if (in.line_timeline_file) in.line_timeline = read_workbench_task_file(*in.line_timeline_file, in.root);
  }

  if (in.cut_plan.regular) {
    const std::string text = display_path(in.cut_plan_file->path);
    request["cut_plan_file"] = text;
    export_edit_file_key(request, "cut_plan_file", text);
    if (in.cut_plan.value) request["cut_plan"] = std::move(*in.cut_plan.value);
  }
  // Must come before the audio-only check below, which looks for items in the request's own
  // material_plan.
  if (in.material_sidecar) request["material_plan"] = *in.material_sidecar;

  if (!in.line_timeline.regular || !in.line_timeline.value ||
      !export_nonempty_list(*in.line_timeline.value, "lines")) {
    return ok();
  }
  const Json& line_timeline = *in.line_timeline.value;
  // Both stamps must be taken before the request's line_structure_revision is overwritten below,
  // or they would match every time.
  const std::string request_stamp = export_trimmed_stamp(request);
  const std::string timeline_stamp = export_trimmed_stamp(line_timeline);
  // Two known stamps must agree: "a1" against "a2" fails, while "a1" against an empty stamp
  // passes.
  if (!request_stamp.empty() && !timeline_stamp.empty() && request_stamp != timeline_stamp) {
    return fail(std::string(kStaleStructureMessage));
  }
  if (const Json* v = json_get(line_timeline, "timeline_revision")) request["timeline_revision"] = *v;
  if (const Json* v = json_get(line_timeline, "line_structure_revision")) request["line_structure_revision"] = *v;
  const std::string timeline_text = display_path(in.line_timeline_file->path);
  request["line_timeline_file"] = timeline_text;
  export_edit_file_key(request, "line_timeline_file", timeline_text);
  // The request gets a copy. The branches keep reading the timeline owned by `in`, so their
  // changes to the request cannot disturb the lines they walk.
  request["line_timeline"] = line_timeline;

  ExportLines x;
  x.source_video_usable = export_source_video_usable(request);
  x.usable_a_roll = x.source_video_usable || export_ready_handwrite_a_roll(request);
  x.human_line_ids = video_template_light_ip_human_line_ids(request);
  x.windows = video_template_light_ip_segment_windows(request);
  const Json& lines = line_timeline["lines"];
  // Without a usable A-roll or any material items, each line must be one of the light IP human
  // lines. With three lines of which two are human, the third has no picture and the export fails.
  if (!x.usable_a_roll) {
    const Json* material = json_obj(request, "material_plan");
    if (material == nullptr || !export_nonempty_list(*material, "items")) {
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].is_object() && !x.human_line_ids.contains(workbench_line_id(lines[k], k))) {
          return fail(std::string(kAudioOnlyWithoutMaterialMessage));
        }
      }
    }
  }
  if (in.task_dir) {
    for (const VideoTemplateWordTime& word : video_template_word_times_from_task(*in.task_dir, line_timeline)) {
      // If a word index occurs twice, the later start time stays.
      x.word_times[word.word_idx] = word.target_start_ms;
    }
  }
  if (in.subtitle_sidecar) {
    return export_subtitle_plan_branch(request, *in.subtitle_sidecar, line_timeline, in.task_dir, x);
  }
  return export_line_timeline_branch(request, line_timeline, timeline_text, x);
}

void install_video_template_workbench_export() {
  video_template_library::set_video_template_workbench_export(apply_video_template_workbench_files);
}

}  // namespace kanvo::workbench_edit
