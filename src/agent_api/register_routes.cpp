/*
 * Fills the agent API's route slots, with all job rows sharing one configuration of default
 * deadlines and retries.
 */
#include "agent_api/register_routes.h"

#include <memory>
#include <utility>

#include "agent_api/draft_generators.h"
#include "agent_api/job_routes.h"
#include "agent_api/local_file.h"
#include "agent_api/status_report.h"

namespace kanvo::agent_api {

void register_agent_api_routes(AgentApiRoutes& routes, JobGenerators generators) {
  routes.status = status_report;
  // Empty task roots: neither task folders nor their source media count as covered.
  routes.local_file = local_file_route({});
  add_video_template_preview_routes(routes);
  auto config = std::make_shared<JobQueueConfig>();
  config->generators = std::move(generators);
  add_job_routes(routes, std::move(config));
}

}  // namespace kanvo::agent_api
