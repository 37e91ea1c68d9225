// Registration of the route slots whose handlers live in this folder. Kept apart from the route
// table: the handlers reach the material store, the template libraries and the runtime, which
// the listener and the table themselves do not need.
#pragma once

#include "agent_api/job_queue.h"
#include "agent_api/routes.h"

namespace kanvo::agent_api {

// Fills the slots whose handlers live in this folder; the job rows run the given generators
// (an empty entry leaves its mode unsupported and its direct row unserved).
void register_agent_api_routes(AgentApiRoutes& routes, JobGenerators generators = {});

}  // namespace kanvo::agent_api
