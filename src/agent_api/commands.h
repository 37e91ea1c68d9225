// The front-end commands of the agent API folder.
#pragma once

#include <string>
#include <vector>

#include "agent_api/agent_context_file.h"
#include "agent_api/ai_service_test.h"
#include "bridge/bridge.h"

namespace kanvo::agent_api {

// What the commands reach outside this folder; the defaults are the production settings.
struct AgentApiCommandServices {
  AiServiceTestSettings ai_services;
  // The layout rescan and cover refresh of the agent context file; its ARK host is always
  // the one of `ai_services`, so the key test and the file name one service.
  AgentContextFileServices context_file;
  // Plain-http origins of a test build's stand-in service, kept in the pushed base URL list.
  std::vector<std::string> loopback_api_origins;
};

void register_agent_api_commands(bridge::CommandRegistry& registry, AgentApiCommandServices services = {});

}  // namespace kanvo::agent_api
