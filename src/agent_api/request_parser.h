// Parsing of one agent API request from the bytes received so far. Pure: the connection feeds
// it the growing buffer and whether the peer has closed, and it says "more", "done" or "refused"
// with the message of the 400 answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent_api/agent_api_types.h"

namespace kanvo::agent_api {

inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::size_t kHeadLimit = 1024 * 1024;
inline constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Header lines after the request line; a head with more is refused before any is stored.
inline constexpr std::size_t kHeaderLineLimit = 100;

struct RequestLimits {
  std::size_t head_limit = kHeadLimit;
  std::uint64_t body_limit = kBodyLimit;
};

struct NeedMore {
  // Once the head has been read: how many bytes the whole request takes, so the reader can
  // wait for them without parsing again after every chunk.
  std::optional<std::size_t> total_size;
};

struct Refused {
  std::string message;
};

using ParseOutcome = std::variant<NeedMore, AgentApiRequest, Refused>;

// `received` is everything read so far; `peer_closed` that the last read gave zero bytes.
// `search_from` lets the reader skip bytes already searched for the end of the head (bytes
// before it hold no CR LF CR LF start); it never changes the outcome.
ParseOutcome parse_agent_api_request(std::string_view received, bool peer_closed, const RequestLimits& limits = {},
                                     std::size_t search_from = 0);

}  // namespace kanvo::agent_api
