/*
 * Connects the agent API's save row to the workbench save, passing the request body and the
 * editing task index path, looked up on each call.
 */
#include "workbench_edit/routes.h"

#include <utility>

#include "workbench_edit/save_state.h"
#include "workbench_service/task_registry.h"

namespace kanvo::workbench_edit {

void register_workbench_edit_routes(agent_api::AgentApiRoutes& routes) {
  routes.workbench_state = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return save_state(call.body, workbench_service::editing_workbench_task_index_path());
  };
}

}  // namespace kanvo::workbench_edit
