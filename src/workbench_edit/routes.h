// The agent API rows the workbench edit state serves.
#pragma once

#include "agent_api/routes.h"

namespace kanvo::workbench_edit {

// Fills the workbench save row.
void register_workbench_edit_routes(agent_api::AgentApiRoutes& routes);

}  // namespace kanvo::workbench_edit
