#include "agent_api/agent_api_types.h"

#include <fmt/format.h>

namespace kanvo::agent_api {

AgentApiResponse short_error(std::uint16_t status, std::string error) {
  return JsonAnswer{status, Json{{"ok", false}, {"error", std::move(error)}}};
}

AgentApiResponse long_error(std::uint16_t status, std::string error) {
  Json value{{"ok", false}, {"error", error}, {"message", error}};
  return JsonAnswer{status, std::move(value)};
}

std::string agent_api_base_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

}  // namespace kanvo::agent_api
