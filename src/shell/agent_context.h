// The one state the front end pushes for the agent API and the generators. Start-up makes
// one instance, the shell keeps it as managed state behind a guarded lock, and the bridge
// injects the shared handle into the two context commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/agent_context_handle.h"

namespace kanvo {

// The settings the normaliser gives for an absent value.
Json default_video_editing_settings();

struct AgentApiRuntimeContext {
  std::string draft_output_dir;
  std::string auth_token;
  std::vector<std::string> api_base_urls;
  Json video_editing_settings = default_video_editing_settings();
  // Start-up replaces this with the agent form of the stored AI-preset index.
  Json ai_preset_index = Json::object();
  bool ai_editing_enabled = false;
};

}  // namespace kanvo
