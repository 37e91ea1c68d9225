// The server side of the handwrite preview page: the scene images of one task folder with the
// configuration saved beside each ("{stem}.annotation.json"), one image at a time, and the save
// of one configuration. The configuration belongs to the page and is stored as it comes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "agent_api/agent_api_types.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

// The trimmed name when it is one plain, valid UTF-8 file name (no separator, not "." or
// "..") whose ASCII lower-case form ends with one of `endings` (written in lower case).
std::optional<std::string> handwrite_preview_file_name(std::string_view name,
                                                       std::initializer_list<std::string_view> endings);

// GET /ai-editing/handwrite-preview/api/scenes: the task must be named by its id.
JsonAnswer handwrite_preview_scenes_response(std::string_view query, const std::filesystem::path& index_path);

// GET /ai-editing/handwrite-preview/api/file: one scene image of the task folder.
agent_api::BytesAnswer handwrite_preview_file_response(std::string_view query,
                                                       const std::filesystem::path& index_path);

// POST /ai-editing/handwrite-preview/api/save: writes `config` under `annotation_name`.
JsonAnswer save_handwrite_preview_response(std::string_view body, const std::filesystem::path& index_path);

}  // namespace kanvo::workbench_service
