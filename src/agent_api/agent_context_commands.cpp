/*
 * Stores the front end's settings in a shared agent context and reports them back as JSON. An
 * update cleans the input, writes the preset index to disk and keeps the form built from it in the
 * context; a later read combines those stored values with folder, port and ffmpeg status. Both
 * commands hold the context's lock until they return, and a null handle gives the same error text
 * as a lock that cannot be taken.
 */
#include "agent_api/agent_context_commands.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "agent_api/agent_api_types.h"
#include "agent_api/agent_paths.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/runtime_status.h"
#include "shell/agent_context.h"
#include "shell/ai_preset_index.h"

namespace kanvo::agent_api {

// Keeps the input order and any duplicates, and silently drops what does not qualify. Loopback
// origins are matched exactly, so they must be passed without a trailing slash.
std::vector<std::string> clean_api_base_urls(const std::vector<std::string>& urls,
                                             std::span<const std::string> loopback_origins) {
  std::vector<std::string> out;
  for (const std::string& url : urls) {
    std::string_view cleaned = trim_unicode(url);
    while (cleaned.ends_with('/')) cleaned.remove_suffix(1);
    // Case-sensitive on purpose: the service is only ever reached over TLS with a plain scheme.
    if (cleaned.starts_with("https://") ||
        std::find(loopback_origins.begin(), loopback_origins.end(), cleaned) != loopback_origins.end()) {
      out.emplace_back(cleaned);
    }
  }
  return out;
}

// Blank text, or text that does not convert to a path, counts as a folder that does not exist.
bool draft_output_dir_exists(const std::string& draft_output_dir) {
  const std::string_view trimmed = trim_unicode(draft_output_dir);
  if (trimmed.empty()) return false;
  const auto path = path_from_text(trimmed);
  return path && is_dir_following_links(*path);
}

Result<Json> update_agent_api_context(const AgentContextHandle& state, const AgentApiContextInput& input,
                                      std::span<const std::string> loopback_origins) {
  if (!state) return fail(std::string(shell::kAgentContextLockBroken));
  auto locked = state->lock(shell::kAgentContextLockBroken);
  if (!locked) return fail(std::move(locked.error()));
  // This reference is valid only while the lock result above lives, so that result must stay in
  // scope to the end.
  shell::AgentApiRuntimeContext& context = **locked;

  context.ai_editing_enabled = input.ai_editing_enabled;
  context.draft_output_dir = std::string(trim_unicode(input.draft_output_dir));
  context.video_editing_settings = shell::normalized_video_editing_settings(input.video_editing_settings);
  context.auth_token = std::string(trim_unicode(input.auth_token));
  context.api_base_urls = clean_api_base_urls(input.api_base_urls, loopback_origins);

  // Anything but an object, null included, means the index already stored locally is used; it then
  // takes the same write and build steps as a supplied one.
  const Json chosen = input.ai_preset_index.is_object() ? input.ai_preset_index : shell::read_local_ai_preset_index();
  if (auto written = shell::write_local_ai_preset_index(chosen); !written) return fail(std::move(written.error()));
  // Reached only after the write succeeded, so a failed write leaves the previous index in the
  // context.
  context.ai_preset_index = shell::build_ai_preset_agent_index(chosen);

  Json agent_api = Json::object();
  agent_api["ai_editing_enabled"] = context.ai_editing_enabled;
  agent_api["ai_preset_index_available"] = context.ai_preset_index.is_object();
  agent_api["ai_preset_index_file"] = display_path(shell::local_ai_preset_agent_index_path());
  // The token was trimmed when stored, so one made of spaces reports false here.
  agent_api["authenticated"] = !context.auth_token.empty();
  agent_api["draft_output_dir"] = context.draft_output_dir;
  agent_api["url"] = agent_api_base_url(agent_api_port());
  agent_api["video_editing_settings"] = context.video_editing_settings;
  return Json{{"agent_api", std::move(agent_api)}, {"ok", true}};
}

Result<Json> get_agent_api_context(const AgentContextHandle& state) {
  if (!state) return fail(std::string(shell::kAgentContextLockBroken));
  auto locked = state->lock(shell::kAgentContextLockBroken);
  if (!locked) return fail(std::move(locked.error()));
  const shell::AgentApiRuntimeContext& context = **locked;

  // The front end's report knows no application handle: the folders are those of the running
  // executable or the development kit.
  Json report = agent_folder_report(nullptr);
  report["ai_editing_enabled"] = context.ai_editing_enabled;
  report["ai_preset_index"] = context.ai_preset_index;
  report["ai_preset_index_file"] = display_path(shell::local_ai_preset_agent_index_path());
  report["api_base_urls"] = context.api_base_urls;
  // Callers learn whether a token is present, not its text.
  report["authenticated"] = !trim_unicode(context.auth_token).empty();
  report["draft_output_dir"] = context.draft_output_dir;
  // Checked on disk at each call, so the answer can change while the stored setting stays the
  // same.
  report["draft_output_dir_exists"] = draft_output_dir_exists(context.draft_output_dir);
  report["ffmpeg"] = engine_bridge::ffmpeg_runtime_status_value();
  report["ok"] = true;
  report["port"] = agent_api_port();
  report["service"] = "molan-agent-api";
  return report;
}

}  // namespace kanvo::agent_api
