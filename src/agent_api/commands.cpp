// Binds the agent API folder's operations to their command names.
#include "agent_api/commands.h"

#include <memory>

#include "agent_api/agent_context_commands.h"
#include "bridge/app_handle.h"

namespace kanvo::agent_api {

void register_agent_api_commands(bridge::CommandRegistry& registry, AgentApiCommandServices services) {
  services.context_file.ark_origin = services.ai_services.hosts.ark;
  auto shared = std::make_shared<const AgentApiCommandServices>(std::move(services));
  // On the command lane, as the settings screen expects: it waits for the service (at most
  // the request's whole limit) before showing the outcome.
  registry.add("test_ai_service_api", {"input"}, [shared](const AiServiceApiTestInput& input) {
    return test_ai_service_api(input, shared->ai_services);
  });
  // The shared context is injected; the front end sends only `input` to the update.
  registry.add("update_agent_api_context", {"input"},
               [shared](const AgentContextHandle& state, const AgentApiContextInput& input) {
                 return update_agent_api_context(state, input, shared->loopback_api_origins);
               });
  registry.add("get_agent_api_context", [](const AgentContextHandle& state) { return get_agent_api_context(state); });
  registry.add("save_agent_context_file", {"input"}, [shared](const AppHandle& app, const AgentContextFileInput& input) {
    return save_agent_context_file(&app, input, shared->context_file);
  });
}

}  // namespace kanvo::agent_api
