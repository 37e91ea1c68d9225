// Agent API requests from a local peer: the bytes received so far, fed whole and in growing
// pieces as a connection would, with and without the peer having closed.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "fuzz_target.h"
#include "agent_api/request_parser.h"

using namespace kanvo::agent_api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the limits and the piece size; the rest is the request.
  const std::uint8_t control = data[0];
  const std::string_view received(reinterpret_cast<const char*>(data + 1), size - 1);
  const RequestLimits limits = (control & 1) ? RequestLimits{.head_limit = 64, .body_limit = 32} : RequestLimits{};
  const std::size_t step = 1 + (control >> 1);

  const ParseOutcome whole = parse_agent_api_request(received, (control & 0x80) != 0, limits);
  if (const auto* request = std::get_if<AgentApiRequest>(&whole)) {
    if (request->body.size() > limits.body_limit || request->body.size() > received.size()) std::abort();
  }
  // Growing pieces, with the search start kept like the reader keeps it: the outcome at the
  // end must be the one of the whole buffer.
  std::size_t searched = 0;
  for (std::size_t end = std::min(step, received.size());; end = std::min(end + step, received.size())) {
    const ParseOutcome part = parse_agent_api_request(received.substr(0, end), false, limits, searched);
    if (!std::holds_alternative<NeedMore>(part) || end == received.size()) {
      if (end == received.size() && part.index() != parse_agent_api_request(received, false, limits).index()) {
        std::abort();
      }
      break;
    }
    // Once the head is found the reader waits for the total size and searches no further.
    if (!std::get<NeedMore>(part).total_size) searched = end >= 3 ? end - 3 : 0;
  }
  return 0;
}
