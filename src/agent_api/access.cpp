#include "agent_api/access.h"

#include <fmt/format.h>

#include "base/text.h"

namespace kanvo::agent_api {
namespace {

// The name must be given in lower case, as HeaderMap stores it; the result points into the map,
// and null means the header is absent.
const std::string* header(const HeaderMap& headers, const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

bool own_host(const std::string& value, std::uint16_t port) {
  const std::string host = ascii_lower(value);
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool own_origin(const std::string& value, std::uint16_t port) {
  const std::string origin = ascii_lower(value);
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

}  // namespace

std::optional<AgentApiResponse> check_agent_api_access(const HeaderMap& headers, std::uint16_t port) {
  const std::string* host = header(headers, "host");
  if (host == nullptr || !own_host(*host, port)) return short_error(403, "host_not_allowed");
  // "null" (sandboxed frames, file pages) is as foreign as any other site.
  const std::string* origin = header(headers, "origin");
  // A missing Origin passes, while a missing Host was already refused above.
  if (origin != nullptr && !own_origin(*origin, port)) return short_error(403, "origin_not_allowed");
  return std::nullopt;
}

std::string allowed_origin(const HeaderMap& headers, std::uint16_t port) {
  const std::string* origin = header(headers, "origin");
  // The value goes back in the letter case it arrived in; only the comparison lowers it.
  if (origin != nullptr && own_origin(*origin, port)) return *origin;
  return agent_api_base_url(port);
}

}  // namespace kanvo::agent_api
