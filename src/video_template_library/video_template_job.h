// The video-template generation job: the normalised request becomes the video form of the
// generation plan, written to the request folder and run through the draft engine; the draft
// the engine wrote is found and the materials it used are recorded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"

namespace kanvo::video_template_library {

struct DetectedDraft {
  std::string name;
  std::filesystem::path path;
};

// The newest folder of `output_dir` named `draft_name` or `draft_name` + "_" + anything
// (byte-exact), by modification time in whole seconds; on a tie the one listed last. Nothing
// for an empty name, an unlistable folder or no match.
std::optional<DetectedDraft> detect_latest_draft_dir(const std::filesystem::path& output_dir,
                                                     std::string_view draft_name);

// The body of a queued job of mode "video_template": {draft, generation_plan_file, ok,
// request_id, template_slug}, or one error text. The context lock is held only while the
// switch, the drafts folder and the editing settings are copied.
Result<Json> generate_video_template_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                    Json request);

}  // namespace kanvo::video_template_library
