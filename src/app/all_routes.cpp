/*
 * Builds the route table that the agent API server answers from. One empty table is passed by
 * reference through the register functions of several subsystems, and two slots are set directly.
 * The result is returned by value, and main wraps it as a shared constant when it starts the API.
 */
#include "app/all_routes.h"

#include "agent_api/draft_generators.h"
#include "agent_api/register_routes.h"
#include "cover_layout_templates/layout_library.h"
#include "material_search/sucai_embedding_routes.h"
#include "workbench_edit/routes.h"
#include "workbench_service/local_file_roots.h"
#include "workbench_service/routes.h"

namespace kanvo {

namespace {

// Adapts the template library's own answer type to the API's, keeping status and body, so that
// library needs no agent API type.
agent_api::AgentApiResponse layout_templates_route(const agent_api::AgentApiCall& call) {
  auto answer = cover_layout_templates::workbench_layout_templates_response(&call.app);
  return agent_api::JsonAnswer{answer.status, std::move(answer.body)};
}

}  // namespace

agent_api::AgentApiRoutes build_all_agent_api_routes() {
  agent_api::AgentApiRoutes routes;
  agent_api::register_agent_api_routes(routes, agent_api::draft_generators());
  workbench_service::register_workbench_service_routes(routes);
  workbench_edit::register_workbench_edit_routes(routes);
  routes.workbench_layout_templates = layout_templates_route;
  routes.local_file = agent_api::local_file_route(workbench_service::local_file_task_roots());
  material_search::register_sucai_embedding_routes(routes);
  return routes;
}

}  // namespace kanvo
