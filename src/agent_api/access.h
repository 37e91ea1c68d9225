// Who may talk to the local agent API. The service has no token (the agent kits speak the plain
// protocol), so it refuses what only a web page or a rebound DNS name would send: a Host other
// than the loopback address with the bound port, and a foreign Origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent_api/agent_api_types.h"

namespace kanvo::agent_api {

// The 403 answer for a request that fails the checks, or nothing when it passes.
std::optional<AgentApiResponse> check_agent_api_access(const HeaderMap& headers, std::uint16_t port);

// The Access-Control-Allow-Origin value: the request's Origin when it is one of ours, else
// "http://127.0.0.1:{port}". Never "*".
std::string allowed_origin(const HeaderMap& headers, std::uint16_t port);

}  // namespace kanvo::agent_api
