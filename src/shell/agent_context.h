// The one state the front end pushes for the agent API and the generators. Start-up makes
// one instance, the shell keeps it as managed state behind a guarded lock, and the bridge
// injects the shared handle into the two context commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/agent_context_handle.h"

namespace kanvo::shell {

// Every user of the shared context answers this once a holder left the lock broken.
inline constexpr std::string_view kAgentContextLockBroken = "AI 剪辑本地 API 状态锁定失败。";

// The one valid form of the front end's video editing settings: the import mode fixed and
// the B-roll head trim one of 0, 500, 1000, 2000 or 3000 ms (500 for anything else). Any
// value is accepted; every other key is dropped.
Json normalized_video_editing_settings(const Json& settings);

// The normalised form of an absent value (500 ms).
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

// The record as start-up makes it: the defaults, with the agent index built in memory from the
// stored AI-preset index (nothing is written).
AgentApiRuntimeContext startup_agent_api_context();

// The shared handle around startup_agent_api_context(), as the shell and the agent API hold it.
AgentContextHandle make_startup_agent_context();

}  // namespace kanvo::shell
