// The first stage of a workbench save: the request read, its task folder found, what the
// folder already holds loaded, agent line edits carried out, and the review taken apart into
// the working values the later stages use. Nothing is written here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "workbench_edit/review_lines.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_edit {

struct SaveInput {
  // The body, completed and rewritten by the line edits when they ran.
  Json request;
  std::filesystem::path task_dir;
  // load_plan's plan; a plan that is not an object reads as an empty object.
  Json plan;
  Json segments;
  Json previous_state;
  // String entries of `deleted_line_ids` as sent, repeats included, and their set.
  std::vector<std::string> deleted_line_ids;
  std::set<std::string> deleted_line_id_set;
  std::set<std::int64_t> deleted_word_indices;
  std::vector<ReviewLine> review_lines;
  Json word_text_overrides;
  std::set<std::int64_t> ai_selected_word_indices;
};

// A refused save: 400 with exactly `error`, `message` and `ok`, or the resolution's answer.
using SaveRefusal = workbench_service::JsonAnswer;

// `on_task_found` runs once the task folder is known, before anything in it is read.
std::expected<SaveInput, SaveRefusal> read_save_request(
    std::string_view body, const std::filesystem::path& index_path,
    const std::function<void(const std::filesystem::path&)>& on_task_found = {});

}  // namespace kanvo::workbench_edit
