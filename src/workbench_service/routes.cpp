#include "workbench_service/routes.h"

#include <utility>

#include "workbench_service/task_registry.h"
#include "workbench_service/task_view.h"

namespace kanvo::editing_workbench {

void register_workbench_service_routes(agent_api::AgentApiRoutes& routes) {
  // The registry path is resolved per request, so a changed data folder takes effect at once.
  routes.workbench_open = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    JsonAnswer answer = open_response(call.body, call.base_url(), editing_workbench_task_index_path());
    return agent_api::JsonAnswer{answer.status, std::move(answer.value)};
  };
  routes.workbench_task = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    JsonAnswer answer = task_response(call.query, editing_workbench_task_index_path());
    return agent_api::JsonAnswer{answer.status, std::move(answer.value)};
  };
}

}  // namespace kanvo::editing_workbench
