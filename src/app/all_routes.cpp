#include "app/all_routes.h"

#include "workbench_edit/routes.h"
#include "workbench_service/routes.h"

namespace kanvo {

agent_api::AgentApiRoutes build_all_agent_api_routes() {
  agent_api::AgentApiRoutes routes;
  agent_api::register_agent_api_routes(routes);
  editing_workbench::register_workbench_service_routes(routes);
  editing_workbench::register_workbench_edit_routes(routes);
  return routes;
}

}  // namespace kanvo
