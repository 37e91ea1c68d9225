// The one place that fills the agent API's route slots: each folder that serves agent API
// routes adds one line to all_routes.cpp.
#pragma once

#include "agent_api/routes.h"

namespace kanvo {

agent_api::AgentApiRoutes build_all_agent_api_routes();

}  // namespace kanvo
