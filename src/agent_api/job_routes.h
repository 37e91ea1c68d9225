// The job rows of the agent API's route table.
#pragma once

#include <memory>

#include "agent_api/job_queue.h"
#include "agent_api/routes.h"

namespace kanvo::agent_api {

// Fills the enqueue, read, cancel and generate-and-wait slots, and the direct generation slots
// whose generator is present.
void add_job_routes(AgentApiRoutes& routes, std::shared_ptr<const JobQueueConfig> config);

}  // namespace kanvo::agent_api
