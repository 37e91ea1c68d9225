// Sockets are close-on-exec so no engine or ffmpeg child keeps a connection or the port open,
// and every write goes through send_all (MSG_NOSIGNAL): a peer that hangs up must not end the
// process.
#include "agent_api/server.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_api/access.h"
#include "agent_api/response_writer.h"
#include "base/posix_io.h"

namespace kanvo::agent_api {

using posix_io::errno_text;

// Shared by the listener thread, the connection threads and the server object through shared_ptr,
// so it lives until the last of them lets go. `mutex` guards `listener`, `stopping`,
// `listener_ended`, `active` and `connections`; `changed` is notified when one of the conditions
// waited for may have come true.
struct AgentApiServer::State {
  AgentApiServerConfig config;
  AppHandle app;
  AgentContextHandle context;
  shell::AgentJobManager jobs;

  std::promise<std::optional<std::uint16_t>> bound_promise;
  // Initialized from `bound_promise`, so it must stay declared after it. A shared future lets the
  // result be asked for repeatedly.
  std::shared_future<std::optional<std::uint16_t>> bound = bound_promise.get_future().share();
  std::uint16_t port = 0;  // set once bound, before any connection

  std::mutex mutex;
  std::condition_variable changed;
  int listener = -1;
  bool stopping = false;
  bool listener_ended = false;
  // Counts accepted connections that have not ended. It is raised together with the insert into
  // `connections` and lowered together with the erase, in both cases under the mutex.
  std::size_t active = 0;
  std::set<int> connections;

  State(AgentApiServerConfig c, AppHandle a, AgentContextHandle ctx, shell::AgentJobManager j)
      : config(std::move(c)), app(std::move(a)), context(std::move(ctx)), jobs(std::move(j)) {}

  void log(const std::string& line) const {
    if (config.log_line) return config.log_line(line);
    // One write per line so lines of two threads do not interleave.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
};

namespace {

using State = AgentApiServer::State;
using Clock = std::chrono::steady_clock;

// Stands in when the configuration has no routes: preflight, health and the redirects still work,
// and the rest gets 404. The static object lives on, so the reference stays valid after the call.
const AgentApiRoutes& no_routes() {
  static const AgentApiRoutes empty;
  return empty;
}

// Appends up to `limit` bytes: 0 with `closed` set when the peer ended its side, else the errno
// (ETIMEDOUT once the deadline has passed).
int read_chunk(int fd, Clock::time_point deadline, std::size_t limit, std::string& buffer, bool& closed) {
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    // Recomputed on each round, so interrupted or empty waits do not extend the deadline. Less
    // than one millisecond left rounds to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd watch{fd, POLLIN, 0};
    // The wait is capped at a minute, which also keeps the value within int; a longer deadline
    // just takes further rounds.
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) continue;
    const ssize_t got = ::recv(fd, chunk.data(), std::min(limit, chunk.size()), 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    if (got == 0) closed = true;
    buffer.append(chunk.data(), static_cast<std::size_t>(got));
    return 0;
  }
}

// Reads one request: the parsed request, or the 400 answer's message.
std::variant<AgentApiRequest, Refused> read_request(int fd, const State& state) {
  const auto accepted = Clock::now();
  const auto deadline = accepted + state.config.read_deadline;
  // The head has its own deadline but cannot outlast the one for the whole request. Both run from
  // the same start, so the time spent on the head is taken from the body's.
  const auto head_deadline = std::min(deadline, accepted + state.config.head_deadline);
  std::string buffer;
  bool closed = false;
  std::size_t searched = 0;
  for (;;) {
    ParseOutcome outcome = parse_agent_api_request(buffer, closed, state.config.limits, searched);
    if (auto* request = std::get_if<AgentApiRequest>(&outcome)) return std::move(*request);
    if (auto* refused = std::get_if<Refused>(&outcome)) return std::move(*refused);
    const std::optional<std::size_t> total = std::get<NeedMore>(outcome).total_size;
    // Until the head's end is found, bytes already searched need no second look; once it is,
    // the next parse must find it again.
    searched = total ? 0 : buffer.size();
    do {
      // Once the size is known, reading stops exactly at the request's end: with 5000 bytes in
      // total and 4096 in the buffer, 904 are asked for.
      const std::size_t want = total ? std::min(kReadChunk, *total - buffer.size()) : kReadChunk;
      if (const int error = read_chunk(fd, total ? deadline : head_deadline, want, buffer, closed); error != 0) {
        const std::string reason = errno_text(error);
        return Refused{total ? fmt::format("读取请求体失败：{}", reason) : fmt::format("读取请求失败：{}", reason)};
      }
    } while (!closed && total && buffer.size() < *total);
  }
}

// Whether the peer has ended its side or reset the connection; bytes still waiting (a
// pipelined request) mean it is there.
bool peer_gone(int fd) {
  pollfd watch{fd, POLLIN | POLLRDHUP, 0};
  // A zero timeout makes this a mere look, so a handler can ask often during long work without
  // being held up.
  if (::poll(&watch, 1, 0) <= 0) return false;
  if ((watch.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) return true;
  char byte = 0;
  // Peeking leaves the byte in the queue; a result of 0 means the peer's stream has ended.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

AgentApiResponse route(const State& state, const AgentApiRequest& request, int fd) {
  if (auto refused = check_agent_api_access(request.headers, state.port)) return std::move(*refused);
  const AgentApiRoutes& routes = state.config.routes ? *state.config.routes : no_routes();
  try {
    // The callback holds only the descriptor number. It must not be called after the handler has
    // returned, because the number is closed soon after and may then belong to another connection.
    return handle_agent_api_request(routes, state.app, state.context, state.jobs, request, state.port,
                                    [fd] { return peer_gone(fd); });
  } catch (const std::exception&) {
    // A handler that throws must not take the process down with this detached thread.
    return short_error(500, "internal_error");
  }
}

// Takes one request and sends one answer; closing the socket is left to end_connection.
void serve_connection(int fd, const State& state) {
  const auto stall = std::chrono::duration_cast<std::chrono::microseconds>(state.config.write_stall).count();
  // Splits the stall time into seconds and microseconds: 2500 ms becomes 2 and 500000. The limit
  // applies to each blocking send, not to the answer as a whole, and zero would mean no limit.
  timeval timeout{static_cast<time_t>(stall / 1'000'000), static_cast<suseconds_t>(stall % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

  // Declared outside the block so that the request and its body are freed before the sending,
  // which a slow client can draw out.
  WireAnswer wire;
  {
    auto read = read_request(fd, state);
    if (auto* refused = std::get_if<Refused>(&read)) {
      // A refused request has no headers to take an origin from, so the service's own address is
      // used.
      wire = render_agent_api_response(short_error(400, std::move(refused->message)), agent_api_base_url(state.port));
    } else {
      const AgentApiRequest request = std::move(std::get<AgentApiRequest>(read));
      const std::string origin = allowed_origin(request.headers, state.port);
      wire = render_agent_api_response(route(state, request, fd), origin);
    }
  }
  send_agent_api_response(fd, wire);
}

// The descriptor is taken out of the set before it is closed. Closed first, its number could be
// given to a new connection at once; the erase would then remove that one, or stop() would shut
// down the wrong socket.
void end_connection(State& state, int fd) {
  {
    std::lock_guard lock(state.mutex);
    state.connections.erase(fd);
    --state.active;
  }
  state.changed.notify_all();
  ::close(fd);
}

bool resource_shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Binds and listens; the listening socket or nothing.
std::optional<int> bind_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A restart within a minute binds despite TIME_WAIT; a second running copy still fails.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Listens on the loopback address only, so other machines cannot connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

// Asks the socket instead of trusting the configuration: with port 0 the system picks a free one.
// Gives 0 when the query fails.
std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// The connection must already be counted and registered. The thread owns a copy of `state`, which
// keeps it alive although the thread is detached.
void start_connection_thread(const std::shared_ptr<State>& state, int fd) {
  try {
    std::thread([state, fd] {
      serve_connection(fd, *state);
      end_connection(*state, fd);
    }).detach();
  } catch (const std::system_error& error) {
    // No thread was started, so nobody else would close the socket or give back its place in the
    // count.
    end_connection(*state, fd);
    state->log(fmt::format("AI 剪辑本地 API 接收请求失败：{}", error.code().message()));
  }
}

void accept_loop(const std::shared_ptr<State>& state, int listener) {
  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      // Waits for a free place before accepting, so connections over the limit stay in the
      // kernel's queue. Only this loop raises `active`, so the place is still free when accept4
      // returns.
      state->changed.wait(lock, [&] { return state->stopping || state->active < state->config.max_connections; });
      if (state->stopping) return;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Saved at once, since later calls may overwrite errno.
      const int error = errno;
      {
        std::lock_guard lock(state->mutex);
        // stop() shuts the listener down to wake accept4; the failure that follows is the normal
        // way out and is not logged.
        if (state->stopping) return;
      }
      if (error == EINTR) continue;
      state->log(fmt::format("AI 剪辑本地 API 接收请求失败：{}", errno_text(error)));
      // Out of descriptors the same connection fails again at once; a pause keeps the loop
      // from spinning and flooding the log until some are freed.
      if (resource_shortage(error)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    {
      std::lock_guard lock(state->mutex);
      // stop() may have run between accept4 and this lock. It could not shut down a socket that
      // was not yet registered, so the connection is dropped here.
      if (state->stopping) {
        ::close(fd);
        return;
      }
      ++state->active;
      state->connections.insert(fd);
    }
    start_connection_thread(state, fd);
  }
}

void run_listener(const std::shared_ptr<State>& state) {
  const auto fd = bind_listener(state->config.port);
  if (!fd) {
    state->log(fmt::format("AI 剪辑本地 API 启动失败：端口 {} 不可用", state->config.port));
    {
      std::lock_guard lock(state->mutex);
      // Set on failure too, otherwise stop() would wait forever for a listener that never ran.
      state->listener_ended = true;
    }
    state->changed.notify_all();
    state->bound_promise.set_value(std::nullopt);
    return;
  }
  // Written before the promise is fulfilled and before any connection thread starts, so those
  // threads can read it without the lock.
  state->port = bound_port(*fd);
  {
    std::lock_guard lock(state->mutex);
    // If stop() came before this point it found no listener to shut down, but `stopping` is set
    // and accept_loop returns at its first check.
    state->listener = *fd;
  }
  state->bound_promise.set_value(state->port);
  accept_loop(state, *fd);
  {
    std::lock_guard lock(state->mutex);
    ::close(state->listener);
    // Closed and reset under one lock, so stop() cannot shut down a number that has been reused.
    state->listener = -1;
    state->listener_ended = true;
  }
  state->changed.notify_all();
}

}  // namespace

// Blocks until the listener thread has bound or given up; nothing means the server is not running.
std::optional<std::uint16_t> AgentApiServer::wait_bound() const { return state_->bound.get(); }

// Returns once the listener has ended and no connection is counted, so it waits for running
// handlers to return. A handler must not call it: its own connection is still counted and the wait
// would not end. A second call finds the condition already met and returns.
void AgentApiServer::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  // shutdown wakes the threads blocked on these sockets but leaves the descriptors open; each is
  // closed by the thread that owns it.
  if (state_->listener >= 0) ::shutdown(state_->listener, SHUT_RDWR);
  for (const int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->listener_ended && state_->active == 0; });
}

// Returns without waiting for the port; wait_bound() gives the outcome. When the thread cannot be
// started, the state is left as after a failed bind, so wait_bound() and stop() still return.
std::shared_ptr<AgentApiServer> start_agent_api_server(AppHandle app, AgentContextHandle context,
                                                       shell::AgentJobManager jobs, AgentApiServerConfig config) {
  auto state = std::make_shared<State>(std::move(config), std::move(app), std::move(context), std::move(jobs));
  try {
    std::thread([state] { run_listener(state); }).detach();
  } catch (const std::system_error& error) {
    state->log(fmt::format("AI 剪辑本地 API 启动失败：{}", error.code().message()));
    {
      std::lock_guard lock(state->mutex);
      state->listener_ended = true;
    }
    state->bound_promise.set_value(std::nullopt);
  }
  return std::make_shared<AgentApiServer>(std::move(state));
}

}  // namespace kanvo::agent_api
