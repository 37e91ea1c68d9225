// The front-end commands of the agent API folder.
#pragma once

#include "agent_api/ai_service_test.h"
#include "bridge/bridge.h"

namespace kanvo::agent_api {

// What the commands reach outside this folder; the defaults are the production settings.
struct AgentApiCommandServices {
  AiServiceTestSettings ai_services;
};

void register_agent_api_commands(bridge::CommandRegistry& registry, AgentApiCommandServices services = {});

}  // namespace kanvo::agent_api
