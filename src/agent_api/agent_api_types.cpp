/*
 * Keeps the process-wide port and builds the values the API's handlers share: error answers in two
 * shapes and the base address.
 */
#include "agent_api/agent_api_types.h"

#include <atomic>
#include <charconv>

#include <fmt/format.h>

namespace kanvo::agent_api {

namespace {
// Relaxed access is enough while the port is a lone number and no other data is published through
// it.
std::atomic<std::uint16_t> chosen_port{AGENT_API_PORT};
}  // namespace

std::uint16_t agent_api_port() { return chosen_port.load(std::memory_order_relaxed); }

void choose_agent_api_port(std::uint16_t port) { chosen_port.store(port, std::memory_order_relaxed); }

std::optional<std::uint16_t> parse_agent_api_port(std::string_view text) {
  // from_chars alone would accept a leading '-' and stop at trailing junk.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // At most five digits get here, so the largest value, 99999, cannot overflow and falls to the
  // range check; "01024" is accepted as 1024.
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

AgentApiResponse short_error(std::uint16_t status, std::string error) {
  return JsonAnswer{status, Json{{"ok", false}, {"error", std::move(error)}}};
}

AgentApiResponse long_error(std::uint16_t status, std::string error) {
  // The text is copied twice because both fields carry it.
  Json value{{"ok", false}, {"error", error}, {"message", error}};
  return JsonAnswer{status, std::move(value)};
}

std::string agent_api_base_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

}  // namespace kanvo::agent_api
