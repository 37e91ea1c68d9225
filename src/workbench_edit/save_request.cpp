/*
 * Turns the body of a save into the working values of the later stages. The body is parsed, its
 * task folder resolved and reported to the caller, and the plan, segments and a few members of the
 * earlier review state are loaded. Line edits then rewrite the request in place, and after that
 * the deletions, word sets and review lines are extracted from it. That order matters, because the
 * edits can fill in missing members and change both the lines and the ids of deleted ones.
 */
#include "workbench_edit/save_request.h"

#include <map>
#include <span>
#include <vector>

#include "base/json_kept.h"

#include "workbench_edit/line_edits.h"
#include "workbench_edit/value_rules.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_resolution.h"

namespace kanvo::workbench_edit {

namespace fs = std::filesystem;

namespace {

// What a save reads of the earlier review state. The keys after the first two are those an
// agent may leave out when it sends only line edits; the previous save has them.
constexpr std::string_view kPreviousStateKeys[] = {
    "last_line_edit_purpose", "last_line_edit_operations", "deleted_line_ids",    "deleted_word_indices",
    "ai_selected_word_indices", "manual_time_ranges",      "protected_ranges",    "word_text_overrides",
    "cut_options",            "review_lines",
};
constexpr std::span<const std::string_view> kPreviousStateKeySpan = kPreviousStateKeys;
// Depends on the order of the array: the first two keys are loaded on each save but not copied
// into the request. A new key that should be completed from the previous save belongs after them.
constexpr std::span<const std::string_view> kCompletedKeys = kPreviousStateKeySpan.subspan(2);

std::unexpected<SaveRefusal> refuse(std::string_view error, std::string message) {
  return std::unexpected(SaveRefusal{400, Json{{"error", error}, {"message", std::move(message)}, {"ok", false}}});
}

// Entries that are not integers are dropped and repeats collapse; a missing array gives an empty
// set.
std::set<std::int64_t> integer_set(const Json& request, std::string_view key) {
  std::set<std::int64_t> out;
  if (const Json* items = json_arr(request, key)) {
    for (const Json& item : *items) {
      if (const auto value = json_integer(item)) out.insert(*value);
    }
  }
  return out;
}

// Step 4 of the save: the gate, the completion from the previous state, the edits, and the
// re-finding of wholly deleted lines. Changes the request in place.
std::optional<SaveRefusal> apply_line_edits(Json& request, const Json& previous_state) {
  const Json* operations = json_arr(request, "line_edit_operations");
  if (operations == nullptr || operations->empty()) return std::nullopt;
  // Checked before the completion below, so a request with another purpose is refused unchanged.
  if (json_str(request, "line_edit_purpose") != "material_matching") {
    return refuse("invalid_line_edit_purpose", "Agent 字幕拆分/合并只允许用于素材匹配").error();
  }
  for (const std::string_view key : kCompletedKeys) {
    // Whatever the request itself holds wins, even an empty array: sending `deleted_line_ids` as
    // [] clears the earlier deletions instead of bringing them back.
    if (json_get(request, key) != nullptr) continue;
    if (const Json* previous = json_get(previous_state, key)) request[std::string(key)] = *previous;
  }
  const Json* overrides_member = json_obj(request, "word_text_overrides");
  const Json overrides = overrides_member != nullptr ? *overrides_member : Json::object();
  // Looked up after the completion, so these may be the lines of the previous save when the agent
  // sent edits alone.
  const Json* lines = json_arr(request, "review_lines");
  if (lines == nullptr || lines->empty()) {
    return refuse("missing_review_lines", "当前任务没有可编辑的字级字幕行").error();
  }

  std::set<std::string> deleted_ids;
  if (const Json* ids = json_arr(request, "deleted_line_ids")) {
    for (const Json& id : *ids) {
      if (id.is_string()) deleted_ids.insert(id.get<std::string>());
    }
  }
  // Ids can depend on a line's position, and edits shift positions. The deleted lines are
  // therefore remembered by their word indices, taken while the sent ids still match.
  std::vector<std::vector<std::int64_t>> deleted_words;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (deleted_ids.contains(line_id((*lines)[i], i))) deleted_words.push_back(line_word_indices((*lines)[i]));
  }

  auto edited = apply_review_line_operations(*lines, *operations, overrides);
  if (!edited) return refuse("invalid_line_edit_operations", std::move(edited.error())).error();

  Json kept_ids = Json::array();
  // The first edited line holding each run of words.
  std::map<std::vector<std::int64_t>, std::size_t> line_holding;
  if (!deleted_words.empty()) {
    for (std::size_t j = 0; j < edited->size(); ++j) line_holding.emplace(line_word_indices((*edited)[j]), j);
  }
  for (const auto& words : deleted_words) {
    // The word list must match exactly. If a deleted line held words 4, 5 and 6 and a merge
    // produced 4 to 7, nothing is found and the save is refused. If an earlier line was split
    // instead, the deleted line is found at its new position and its id there is recorded, for
    // example "line_004" where it was "line_003".
    const auto found = line_holding.find(words);
    if (found == line_holding.end()) {
      return refuse("line_edit_touches_deleted_line", "自动拆分或合并不能修改已整句删除的字幕").error();
    }
    kept_ids.push_back(line_id((*edited)[found->second], found->second));
  }
  // `lines` points into the request, so the replacement waits until nothing needs the old lines.
  // The ids written next cover the re-found lines alone; sent ids that matched no line drop out.
  request["review_lines"] = std::move(*edited);
  request["deleted_line_ids"] = std::move(kept_ids);
  request["review_lines_user_edited"] = true;
  return std::nullopt;
}

// Covers a document that could not be loaded; one that loads is passed on whatever its JSON type,
// which is why the plan gets its own object check.
Json document_or(std::optional<Json> document, Json fallback) {
  return document ? std::move(*document) : std::move(fallback);
}

}  // namespace

std::expected<SaveInput, SaveRefusal> read_save_request(std::string_view body, const fs::path& index_path,
                                                        const std::function<void(const fs::path&)>& on_task_found) {
  auto parsed = parse_json(body);
  if (!parsed) return refuse("invalid_json", fmt::format("解析保存请求失败：{}", parsed.error()));
  SaveInput in;
  in.request = std::move(*parsed);

  auto resolved = workbench_service::task_dir_from_request(in.request, index_path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  in.task_dir = std::move(resolved->dir);
  // The callback has to come before the loads below: the save takes its task lock here, so the
  // earlier state is read under that lock.
  if (on_task_found) on_task_found(in.task_dir);

  in.plan = document_or(workbench_service::load_plan(in.task_dir), Json::object());
  if (!in.plan.is_object()) in.plan = Json::object();
  in.segments = document_or(workbench_service::read_json(in.task_dir / "speech" / "segments.json"),
                            Json{{"segments", Json::array()}});
  // Decides two things: how much of the earlier state is loaded, and whether the lines' times are
  // taken as computed seconds. An empty operations array counts as no edit, so those lines still
  // go through the time rule.
  const bool edited = json_arr(in.request, "line_edit_operations") != nullptr &&
                      !json_arr(in.request, "line_edit_operations")->empty();
  // The earlier state is as large as the request; only a few of its members are ever read.
  in.previous_state = document_or(json_file_members(in.task_dir / "edit" / "review_state.json",
                                                    edited ? kPreviousStateKeySpan : kPreviousStateKeySpan.first(2)),
                                  Json::object());
  // Has to precede the extraction below, which would otherwise collect the ids and lines from
  // before the edits.
  if (auto refused = apply_line_edits(in.request, in.previous_state)) return std::unexpected(std::move(*refused));

  if (const Json* ids = json_arr(in.request, "deleted_line_ids")) {
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      in.deleted_line_ids.push_back(id.get<std::string>());
      in.deleted_line_id_set.insert(id.get<std::string>());
    }
  }
  in.deleted_word_indices = integer_set(in.request, "deleted_word_indices");
  // The lines move out of the request: the later stages read them only from here.
  if (auto lines = in.request.find("review_lines"); lines != in.request.end() && lines->is_array()) {
    in.review_lines.reserve(lines->size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
      // Lines made by a line edit carry times the save computed.
      in.review_lines.push_back(sanitize_review_line(ReviewLine{std::move((*lines)[i]), edited}, i));
    }
    // The elements were moved from, so the emptied array is removed instead of being left for a
    // later stage to read. A `review_lines` that is not an array stays in the request and yields
    // no lines.
    in.request.erase(lines);
  }
  const Json* overrides = json_obj(in.request, "word_text_overrides");
  in.word_text_overrides = overrides != nullptr ? *overrides : Json::object();
  in.ai_selected_word_indices = integer_set(in.request, "ai_selected_word_indices");
  return in;
}

}  // namespace kanvo::workbench_edit
