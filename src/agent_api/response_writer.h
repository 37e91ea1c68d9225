// Turns an agent API answer into the bytes on the wire: a fixed header order, the service's
// own reason phrases, and the body (in memory or a stretch of an open file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_api/agent_api_types.h"

namespace kanvo::agent_api {

// "OK", "Accepted", ... and "Internal Server Error" for every status without its own phrase.
std::string_view reason_phrase(std::uint16_t status);

struct WireAnswer {
  std::string head;  // status line and headers, up to and including the blank line
  std::string body;
  std::optional<FileStretch> stretch;  // sent after the head instead of `body`
};

// The bytes of one answer. `allow_origin` is the Access-Control-Allow-Origin value. A header
// value holding a control character never reaches the wire: the answer becomes 500
// {"error":"invalid_header","ok":false}.
WireAnswer render_agent_api_response(AgentApiResponse response, std::string_view allow_origin);

// Sends the answer; the first failed write ends it silently. False when the answer was cut.
bool send_agent_api_response(int fd, const WireAnswer& answer);

}  // namespace kanvo::agent_api
