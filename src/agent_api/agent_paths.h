// The folders and files that agents are told about: the skill kit and its skills, the material
// database and library folder, and the agent context file.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "bridge/app_handle.h"

namespace kanvo::agent_api {

// agent-context.json in the application data folder; only computed.
std::filesystem::path agent_context_file_path();

// The display paths of agent_context_file, agent_kit_dir, hot_template_skill_dir, sucai_db_path,
// sucai_library_base_dir, sucai_skill_dir, template_designer_skill_dir and
// video_template_skill_dir, resolved now with `app` (which may be null). Nothing is tested
// for existence.
Json agent_folder_report(const AppHandle* app);

}  // namespace kanvo::agent_api
