// The listener of the local agent API: 127.0.0.1 on its own thread, one detached thread per
// connection, one request per connection, then the answer and a close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent_api/agent_api_types.h"
#include "agent_api/request_parser.h"
#include "agent_api/routes.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"
#include "shell/agent_jobs.h"

namespace kanvo::agent_api {

// The application runs with the defaults; tests shorten the limits and take port 0.
struct AgentApiServerConfig {
  std::uint16_t port = AGENT_API_PORT;
  RequestLimits limits;
  // The whole request must arrive within this time from the accept.
  std::chrono::milliseconds read_deadline{30'000};
  // The head must arrive within this shorter time, so idle local peers cannot hold every slot.
  std::chrono::milliseconds head_deadline{10'000};
  // A write that makes no progress for this long ends the answer.
  std::chrono::milliseconds write_stall{120'000};
  // Connection threads at most; the listener waits for a free one before accepting.
  std::size_t max_connections = 512;
  // The filled slots; none filled when empty.
  std::shared_ptr<const AgentApiRoutes> routes;
  // Receives the listener's lines; standard error when empty.
  std::function<void(const std::string&)> log_line;
};

class AgentApiServer {
 public:
  struct State;
  explicit AgentApiServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Waits until the listener has bound: the bound port, or nothing when binding failed.
  std::optional<std::uint16_t> wait_bound() const;

  // Tests only: closes the listener, cuts every open connection and waits until the listener
  // and the connection threads have ended. The same port can be bound again at once.
  void stop();

 private:
  std::shared_ptr<State> state_;
};

// Starts the listener thread and returns at once. The application drops the handle: the
// listener lives as long as the process. A port that cannot be bound, or a listener thread
// that cannot start, is one line on standard error and the application goes on without the API.
std::shared_ptr<AgentApiServer> start_agent_api_server(AppHandle app, AgentContextHandle context,
                                                       shell::AgentJobManager jobs, AgentApiServerConfig config = {});

}  // namespace kanvo::agent_api
