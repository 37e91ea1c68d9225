// The task view: everything the workbench page shows of one task folder, gathered from its
// documents, each replaced by a fixed default (or null) when missing or not valid JSON. It
// only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

// "portrait" or "landscape" from a text such as " Vertical " or "横屏"; nothing otherwise.
std::optional<std::string> normalized_template_orientation(const Json* value);

// The orientation a template or assembly config gives: its own `orientation`, else its
// canvas's (`canvas`, else `canvas_config`) `orientation`, else width against height.
std::optional<std::string> orientation_from_template_value(const Json& value);

// Adds the word indices that AI tools marked, at any depth: objects with a true selection or
// deletion flag (their integer `idx`, else `word_idx`) and integer arrays under the three
// index-list keys.
void collect_ai_selected_word_indices(const Json& value, std::set<std::int64_t>& out);

// The task's source video and audio as the view names them (text, or null when none): the
// plan's, else the first of the usual files in the folder.
struct TaskSourceMedia {
  Json video = nullptr;
  Json audio = nullptr;
};
TaskSourceMedia task_source_media(const std::filesystem::path& dir, const Json& plan);

// The answer of GET /ai-editing/workbench/api/task for this query.
JsonAnswer task_response(std::string_view query, const std::filesystem::path& index_path);

}  // namespace kanvo::workbench_service
