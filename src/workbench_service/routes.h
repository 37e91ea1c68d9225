// The agent API rows the workbench service serves.
#pragma once

#include "agent_api/routes.h"

namespace kanvo::editing_workbench {

// Fills the workbench open, task view and media analysis rows.
void register_workbench_service_routes(agent_api::AgentApiRoutes& routes);

}  // namespace kanvo::editing_workbench
