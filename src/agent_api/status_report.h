// GET /status: the agent runtime context, the kit and material folders, the runtime state of
// FFmpeg and the Python core, and the local addresses an agent drives generation through.
#pragma once

#include "agent_api/routes.h"

namespace kanvo::agent_api {

// Built under the context lock; 500 {"error": lock text, "ok": false} once the lock is broken.
AgentApiResponse status_report(const AgentApiCall& call);

}  // namespace kanvo::agent_api
