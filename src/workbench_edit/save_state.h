// The workbench save: one review of a task turned into the six edit files of its `edit`
// folder, and the answer with the counts, the revision stamps and the line timeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "workbench_edit/save_request.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_edit {

// What the user did compared with the AI's selection, from the request after its line edits,
// the review state and the cut plan of the same save.
Json review_log_object(const SaveInput& in, const Json& review_state, const Json& cut_plan, std::uint64_t updated_at);

// Every path ends in one answer: 200 with the result, 400 for a refused request (or the task
// resolution's own answer), 500 when a file cannot be written. A failure before the renames
// changes no file.
workbench_service::JsonAnswer save_state(std::string_view body, const std::filesystem::path& index_path);

}  // namespace kanvo::workbench_edit
