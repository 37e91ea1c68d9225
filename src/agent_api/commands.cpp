// Binds the agent API folder's operations to their command names.
#include "agent_api/commands.h"

#include <memory>

namespace kanvo::agent_api {

void register_agent_api_commands(bridge::CommandRegistry& registry, AgentApiCommandServices services) {
  auto shared = std::make_shared<const AgentApiCommandServices>(std::move(services));
  // On the command lane, as the settings screen expects: it waits for the service (at most
  // the request's whole limit) before showing the outcome.
  registry.add("test_ai_service_api", {"input"}, [shared](const AiServiceApiTestInput& input) {
    return test_ai_service_api(input, shared->ai_services);
  });
}

}  // namespace kanvo::agent_api
