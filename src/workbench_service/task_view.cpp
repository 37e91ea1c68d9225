/*
 * Builds the single JSON answer that describes one task folder. The request is first resolved to a
 * folder, then the plan is loaded and its orientation settled from the template files it points
 * at. The segments, the review state and the suggestion documents are scanned into one shared set
 * of word indices, and the remaining documents are read straight into the answer. The orientation
 * helpers and the index collector are plain functions over JSON values, so they touch no files
 * themselves. Changes to the plan are made on the copy in memory.
 */
#include "workbench_service/task_view.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_resolution.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

// Any one of these set to boolean true marks an object; a number 1 or the text "true" does not
// count.
constexpr std::array<std::string_view, 5> kSelectionFlags = {"ai_selected", "suggested_delete", "should_delete",
                                                             "delete", "delete_suggested"};
constexpr std::array<std::string_view, 3> kIndexLists = {"ai_selected_word_indices", "selected_word_indices",
                                                         "delete_word_indices"};

Json default_review_state() {
  return Json{{"schema_version", 1},           {"deleted_line_ids", Json::array()},
              {"deleted_word_indices", Json::array()}, {"manual_time_ranges", Json::array()},
              {"protected_ranges", Json::array()},     {"review_lines", Json::array()},
              {"word_text_overrides", Json::object()}};
}

// `list` names the empty array, so ("subtitle_plan", "subtitles") gives an empty `subtitles`. The
// `missing` member lets a reader tell this stand-by document from a stored plan with no entries.
Json default_plan_document(std::string_view kind, std::string_view list) {
  return Json{{"schema_version", 1}, {"kind", kind}, {"missing", true}, {list, Json::array()}};
}

// A usable text member, trimmed.
std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
  const auto text = json_str(object, key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Tries the sources from strongest to weakest: the template config the plan names, the assembly
// config that config names, then the plan's own `output_orientation`. An unreadable file or an
// unusable value just moves on to the next source.
std::optional<std::string> plan_orientation(const Json& plan) {
  if (const auto config_path = trimmed_text(plan, "template_config_file")) {
    const fs::path config_file(*config_path);
    if (const auto config = read_json(config_file)) {
      if (auto found = orientation_from_template_value(*config)) return found;
      if (const auto assembly = trimmed_text(*config, "assembly_config_file")) {
        fs::path assembly_file(*assembly);
        // A relative assembly path is taken from the config's own folder: "/t/config.json" naming
        // "parts/a.json" reads "/t/parts/a.json".
        if (!assembly_file.is_absolute()) assembly_file = config_file.parent_path() / assembly_file;
        if (const auto assembly_config = read_json(assembly_file)) {
          if (auto found = orientation_from_template_value(*assembly_config)) return found;
        }
      }
    }
  }
  if (auto found = normalized_template_orientation(json_get(plan, "output_orientation"))) return found;
  // The plan's bare `orientation` counts only when the plan says it came from the selected
  // template; with another source, or none, the answer is nothing.
  const Json* source = json_get(plan, "orientation_source");
  if (source != nullptr && source->is_string() && source->get_ref<const std::string&>() == "selected_video_template") {
    return normalized_template_orientation(json_get(plan, "orientation"));
  }
  return std::nullopt;
}

// The order of the candidates is their priority. The result is a path as text, or JSON null when
// none of them is a file.
Json first_existing(const fs::path& dir, std::initializer_list<std::string_view> candidates) {
  for (const std::string_view candidate : candidates) {
    const fs::path path = dir / candidate;
    if (is_file_following_links(path)) return path_text(path);
  }
  return nullptr;
}

void add_integer(const Json* value, std::set<std::int64_t>& out) {
  if (value == nullptr) return;
  if (const auto index = json_value_i64(*value)) out.insert(*index);
}

}  // namespace

std::optional<std::string> normalized_template_orientation(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string text = ascii_lower(trim_unicode(value->get_ref<const std::string&>()));
  if (text == "portrait" || text == "vertical" || text == "竖屏") return "portrait";
  if (text == "landscape" || text == "horizontal" || text == "横屏") return "landscape";
  return std::nullopt;
}

// An explicit orientation wins over the canvas size. `canvas_config` is looked at only when there
// is no `canvas`, not when `canvas` lacks usable values. By size, 1080 by 1920 is portrait, while
// a square 1080 by 1080 counts as landscape.
std::optional<std::string> orientation_from_template_value(const Json& value) {
  if (auto own = normalized_template_orientation(json_get(value, "orientation"))) return own;
  const Json* canvas = json_get(value, "canvas");
  if (canvas == nullptr) canvas = json_get(value, "canvas_config");
  if (canvas == nullptr) return std::nullopt;
  if (auto stated = normalized_template_orientation(json_get(*canvas, "orientation"))) return stated;
  const double width = json_f64(*canvas, "width").value_or(0.0);
  const auto height = json_f64(*canvas, "height");
  // A missing width was read as 0, so missing, zero and negative sizes all end here without a
  // guess.
  if (!height || !(width > 0) || !(*height > 0)) return std::nullopt;
  return width >= *height ? "landscape" : "portrait";
}

// Recursion stays within the parser's nesting limit, the only source of these values.
void collect_ai_selected_word_indices(const Json& value, std::set<std::int64_t>& out) {
  if (value.is_array()) {
    for (const Json& element : value) collect_ai_selected_word_indices(element, out);
    return;
  }
  if (!value.is_object()) return;
  bool flagged = false;
  for (const std::string_view flag : kSelectionFlags) {
    const Json* member = json_get(value, flag);
    if (member != nullptr && member->is_boolean() && member->get<bool>()) flagged = true;
  }
  if (flagged) {
    // `word_idx` is used only when `idx` is absent; an `idx` that is present but not an integer
    // adds nothing and does not fall back.
    const Json* index = json_get(value, "idx");
    add_integer(index != nullptr ? index : json_get(value, "word_idx"), out);
  }
  for (const std::string_view key : kIndexLists) {
    if (const Json* list = json_arr(value, key)) {
      for (const Json& element : *list) add_integer(&element, out);
    }
  }
  // Descends into every member, flagged or not, so {"delete": true, "idx": 4, "words":
  // [{"should_delete": true, "word_idx": 7}]} adds 4 and 7. The index lists are visited again
  // here, but bare numbers in them add nothing.
  for (const auto& [key, member] : value.items()) collect_ai_selected_word_indices(member, out);
}

// Video and audio are decided separately, so a plan that names only the video still gets its audio
// from the usual files. A path from the plan is passed on without a check here that the file
// exists.
TaskSourceMedia task_source_media(const fs::path& dir, const Json& plan) {
  TaskSourceMedia media;
  if (auto path = source_path_from_plan(plan, "source_video")) {
    media.video = std::move(*path);
  } else {
    media.video = first_existing(dir, {"input/source.mp4", "source.mp4"});
  }
  if (auto path = source_path_from_plan(plan, "source_audio")) {
    media.audio = std::move(*path);
  } else {
    media.audio = first_existing(dir, {"input/source.mp3", "speech/voice.mp3", "voice.mp3"});
  }
  return media;
}

JsonAnswer task_response(std::string_view query, const fs::path& index_path) {
  auto resolved = task_dir_from_query(query, index_path);
  if (!resolved) return std::move(resolved.error());
  // This refers into `resolved`, which must therefore stay alive and unmoved until the answer is
  // built.
  const fs::path& dir = resolved->dir;

  Json plan = load_plan(dir).value_or(Json::object());
  // A plan that is valid JSON but not an object is returned unchanged, since members cannot be set
  // on it.
  if (plan.is_object()) {
    if (const auto orientation = plan_orientation(plan)) {
      // All three members are set together, so the page sees the same value under both names, with
      // a source that matches it.
      plan["orientation"] = *orientation;
      plan["output_orientation"] = *orientation;
      plan["orientation_source"] = "selected_video_template";
    }
  }

  // Kept in variables because these two are both scanned for indices and returned; the suggestion
  // files below contribute only their indices.
  const Json segments = read_json(dir / "speech" / "segments.json").value_or(Json{{"segments", Json::array()}});
  const Json review_state = read_json(dir / "edit" / "review_state.json").value_or(default_review_state());
  // The set merges duplicates across the documents and yields the indices in ascending order.
  std::set<std::int64_t> selected;
  collect_ai_selected_word_indices(segments, selected);
  collect_ai_selected_word_indices(review_state, selected);
  for (const fs::path& suggestions : {dir / "edit" / "ai_suggestions.json", dir / "edit" / "delete_suggestions.json",
                                      dir / "speech" / "ai_suggestions.json"}) {
    if (const auto document = read_json(suggestions)) collect_ai_selected_word_indices(*document, selected);
  }
  Json selected_list = Json::array();
  for (const std::int64_t index : selected) selected_list.push_back(index);

  // Must run before the plan is moved into the answer at the end.
  TaskSourceMedia media = task_source_media(dir, plan);

  std::string task_name = "剪辑任务";
  // A folder name may hold arbitrary bytes, but JSON text must be valid UTF-8, so any other name
  // keeps the generic title.
  if (const auto last = last_path_component(dir); last && is_valid_utf8(last->native())) task_name = last->native();

  Json answer{{"ok", true},
              {"ai_selected_word_indices", std::move(selected_list)},
              {"analysis_file", first_existing(dir, {"output/video_template_analysis.json", "video_template_analysis.json"})},
              {"line_timeline", read_json(dir / "edit" / "line_timeline.json").value_or(Json{{"lines", Json::array()}})},
              {"material_plan", read_json(dir / "output" / "material_plan.json")
                                    .value_or(default_plan_document("material_plan", "items"))},
              {"peaks", read_json(dir / "speech" / "peaks.json").value_or(Json(nullptr))},
              {"review_state", review_state},
              {"segments", segments},
              {"silence_periods",
               read_json(dir / "speech" / "silence_periods.json").value_or(Json{{"periods", Json::array()}})},
              {"source_audio_path", std::move(media.audio)},
              {"source_video_path", std::move(media.video)},
              {"subtitle_plan", read_json(dir / "output" / "subtitle_plan.json")
                                    .value_or(default_plan_document("subtitle_plan", "subtitles"))},
              {"task_dir", path_text(dir)},
              {"task_id", resolved->task_id ? Json(*resolved->task_id) : Json(nullptr)},
              {"task_name", std::move(task_name)}};
  answer["plan"] = std::move(plan);
  return {200, std::move(answer)};
}

}  // namespace kanvo::workbench_service
