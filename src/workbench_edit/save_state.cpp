// The six files are staged (written and flushed to temporaries in `edit`) before any of them
// replaces its predecessor, so a failed save leaves the previous save's files in place, and
// one lock per task keeps two saves from mixing their files.
#include "workbench_edit/save_state.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "workbench_edit/cut_plan.h"
#include "workbench_edit/final_outputs.h"
#include "workbench_edit/line_timeline.h"
#include "workbench_edit/task_edit_lock.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

// The set's own order gives sorted output without repeats; an empty set gives an empty array.
Json ascending(const std::set<std::int64_t>& values) {
  Json out = Json::array();
  for (const std::int64_t value : values) out.push_back(value);
  return out;
}

workbench_service::JsonAnswer write_failure(std::string_view code, std::string message) {
  return {500, Json{{"ok", false}, {"error", code}, {"message", std::move(message)}}};
}

}  // namespace

// Compares the two word sets in both directions. With AI selection {3, 4, 7} and deletions {4, 9},
// the user kept 3 and 7 and deleted 9 unprompted. `final_deleted_word_indices` is copied from the
// request instead of the set, so it keeps the order and repeats as sent. The edit purpose and
// operations come from the new review state and the ranges from the cut plan, so both must be
// built first.
Json review_log_object(const SaveInput& in, const Json& review_state, const Json& cut_plan, std::uint64_t updated_at) {
  std::set<std::int64_t> kept;
  std::set<std::int64_t> deleted_alone;
  for (const std::int64_t index : in.ai_selected_word_indices) {
    if (!in.deleted_word_indices.contains(index)) kept.insert(index);
  }
  for (const std::int64_t index : in.deleted_word_indices) {
    if (!in.ai_selected_word_indices.contains(index)) deleted_alone.insert(index);
  }
  return Json{{"schema_version", 1},
              {"updated_at", updated_at},
              {"ai_selected_word_indices", ascending(in.ai_selected_word_indices)},
              {"final_deleted_word_indices", json_member_or<Json>(in.request, "deleted_word_indices", Json::array())},
              {"ai_suggested_but_user_kept", ascending(kept)},
              {"user_deleted_without_ai_suggestion", ascending(deleted_alone)},
              {"deleted_line_ids", json_member_or<Json>(in.request, "deleted_line_ids", Json::array())},
              {"manual_time_ranges", json_member_or<Json>(in.request, "manual_time_ranges", Json::array())},
              {"protected_ranges", json_member_or<Json>(in.request, "protected_ranges", Json::array())},
              {"last_line_edit_purpose", json_member_or<Json>(review_state, "last_line_edit_purpose", nullptr)},
              {"last_line_edit_operations", json_member_or<Json>(review_state, "last_line_edit_operations", nullptr)},
              {"delete_ranges", json_member_or<Json>(cut_plan, "delete_ranges", Json::array())},
              {"keep_ranges", json_member_or<Json>(cut_plan, "keep_ranges", Json::array())}};
}

workbench_service::JsonAnswer save_state(std::string_view body, const fs::path& index_path) {
  // Optional because the task folder is unknown until the request has been partly read. Declared
  // at function scope so that it lasts from the callback, through the reading of the earlier
  // state, to the last rename. A request refused before its folder is found creates no lock.
  std::optional<TaskEditLock> lock;
  auto input = read_save_request(body, index_path, [&](const fs::path& task_dir) { lock.emplace(task_dir); });
  if (!input) return std::move(input.error());
  SaveInput& in = *input;

  const CutPlan plan = plan_cut(in);
  const std::string source_path = source_media_path(in);
  // Must run before the review state is built, since that step takes the review lines out of `in`.
  std::vector<Json> lines = final_copy_lines(in);
  // Read once and shared by the review state, cut plan, line timeline and review log, so the files
  // of one save carry the same stamp.
  const std::uint64_t updated_at = current_unix_time().seconds;
  // The review lines are not read after this: the state takes them.
  Json review_state = review_state_taking_lines(in, plan, updated_at);
  Json cut_plan = cut_plan_object(in, plan, source_path, updated_at);
  // From here each object builds on earlier ones: the final timeline on the cut plan, and the line
  // timeline on the final copy, final timeline, cut plan and review state. Reordering these steps
  // would feed a later one an unfinished input.
  const Json final_timeline = final_timeline_object(cut_plan);
  const Json final_copy = final_copy_object(std::move(lines));
  LineTimeline timeline = build_line_timeline(final_copy, final_timeline, cut_plan, review_state, updated_at);
  const Json review_log = review_log_object(in, review_state, cut_plan, updated_at);

  const fs::path edit_dir = in.task_dir / "edit";
  // `value` points at the locals above, so they must stay alive and unmoved until staging is done.
  // `code` is the error the caller sees when that particular file fails.
  struct File {
    const char* name;
    const char* code;
    const Json* value;
  };
  const std::array<File, 6> files = {{
      {"review_state.json", "write_review_state_failed", &review_state},
      {"cut_plan.json", "write_cut_plan_failed", &cut_plan},
      {"final_timeline.json", "write_final_timeline_failed", &final_timeline},
      {"final_copy.json", "write_final_copy_failed", &final_copy},
      {"line_timeline.json", "write_line_timeline_failed", &timeline.object},
      {"review_log.json", "write_review_log_failed", &review_log},
  }};
  // No file has been attempted yet, so a folder that cannot be prepared is reported under the
  // first file's code.
  if (auto refused = workbench_service::prepare_task_subfolder(edit_dir)) {
    return write_failure(files[0].code, std::move(*refused));
  }
  StagedFileWrites writes;
  for (const File& file : files) {
    std::string text;
    // Serialising can throw; catching it here turns the exception into a 500 answer for the file
    // concerned, before any rename has happened.
    try {
      text = to_pretty(*file.value);
    } catch (const std::exception& error) {
      return write_failure(file.code, fmt::format("生成 JSON 失败：{}", error.what()));
    }
    text.push_back('\n');
    // Files are staged in array order, and the commit loop relies on that: index i there must mean
    // the same file as `files[i]`.
    if (auto staged = writes.stage(edit_dir / file.name, text); !staged) {
      return write_failure(file.code, std::move(staged.error()));
    }
  }
  // A separate loop, so the first rename waits until the last file has been staged. It stops at
  // the first failure and answers with that file's code.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto committed = writes.commit(i); !committed) return write_failure(files[i].code, std::move(committed.error()));
  }

  // Counted from the finished cut plan and the request; a missing array counts as 0.
  const Json* delete_ranges = json_arr(cut_plan, "delete_ranges");
  const Json* line_edits = json_arr(in.request, "line_edit_operations");
  const std::size_t final_lines = timeline.line_count;
  // `deleted_line_count` is taken from the set, so an id sent twice counts once. The timeline
  // object can be moved into the answer because its file was already serialised above; before
  // staging, the move would have emptied what `files` points to.
  return {200, Json{{"ok", true},
                    {"edit_dir", path_text(edit_dir)},
                    {"review_state_file", path_text(edit_dir / "review_state.json")},
                    {"cut_plan_file", path_text(edit_dir / "cut_plan.json")},
                    {"final_timeline_file", path_text(edit_dir / "final_timeline.json")},
                    {"final_copy_file", path_text(edit_dir / "final_copy.json")},
                    {"line_timeline_file", path_text(edit_dir / "line_timeline.json")},
                    {"deleted_line_count", in.deleted_line_id_set.size()},
                    {"deleted_word_count", in.deleted_word_indices.size()},
                    {"delete_range_count", delete_ranges != nullptr ? delete_ranges->size() : 0},
                    {"final_line_count", final_lines},
                    {"line_edit_operation_count", line_edits != nullptr ? line_edits->size() : 0},
                    {"timeline_revision", timeline.timeline_revision},
                    {"line_structure_revision", timeline.line_structure_revision},
                    {"total_keep_duration", json_f64(cut_plan, "total_keep_duration").value_or(0.0)},
                    {"line_timeline", std::move(timeline.object)}}};
}

}  // namespace kanvo::workbench_edit
