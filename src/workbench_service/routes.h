// The agent API rows the workbench service serves.
#pragma once

#include "agent_api/routes.h"

namespace kanvo::workbench_service {

// Fills the workbench rows: the pages, the handwrite preview API, open, task view, media
// analysis and the material picker.
void register_workbench_service_routes(agent_api::AgentApiRoutes& routes);

}  // namespace kanvo::workbench_service
