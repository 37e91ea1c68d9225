// The listener under stress and misuse: idle and capped connections, peers that vanish,
// children that inherit descriptors, restarts and a port that is taken.
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/agent_api_server/agent_api_fixture.h"

// Starts the listener from the fixture with short deadlines, a small connection cap or a special
// status handler, misuses it over hand-driven connections, and checks what the peer gets back.
// Tests that need a request to be in progress at a known moment hold it inside a Gate: wait for
// entered, disturb the peer or the process, then set release. Several tests finish with
// health_ok() to show that the listener outlived the misuse. environ is declared by hand because
// POSIX leaves that to the program; posix_spawn needs it below.
extern char** environ;

namespace kanvo::agent_api {
namespace {

using namespace std::chrono_literals;
using testing::RawAnswer;
using testing::RawConnection;

class AgentApiRobustnessTest : public testing::AgentApiServerTest {
 protected:
  bool health_ok() const { return request("GET", "/health").status == 200; }
};

// A handler that blocks until released and says when it was entered.
struct Gate {
  // Can be set once only: a second call of the handler would throw std::future_error here, so a
  // Gate serves a single request.
  std::promise<void> entered;
  std::promise<void> release;
  // Built from release, so it must stay declared after it; members are initialised in declaration
  // order.
  std::shared_future<void> released = release.get_future().share();

  // The returned handler captures this, so the Gate must neither move nor go away while a call can
  // still run. The answer carries 256 * 1024 = 262144 characters of data, so writing it is more
  // than one tiny send.
  RouteHandler handler() {
    return [this](const AgentApiCall&) -> AgentApiResponse {
      entered.set_value();
      released.wait();
      return JsonAnswer{200, Json{{"ok", true}, {"data", std::string(256 * 1024, 'x')}}};
    };
  }
};

TEST_F(AgentApiRobustnessTest, AnIdleConnectionDoesNotHoldUpAnother) {
  start_server();
  RawConnection idle(port());
  // Half a request line without a line end, so the server has to keep waiting on this connection
  // while the health request is answered.
  idle.send("GET /heal");
  EXPECT_TRUE(health_ok());
}

TEST_F(AgentApiRobustnessTest, ASilentConnectionGetsTheReadErrorAtTheReadLimit) {
  AgentApiServerConfig config;
  config.read_deadline = 300ms;
  start_server({}, config);

  RawConnection silent(port());
  // The 10 s wait is far above the 300 ms limit, so the answer comes from the server's deadline
  // and not from the client giving up.
  const RawAnswer head = silent.read_to_close(10s);
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(head.json()["error"], "读取请求失败：Connection timed out");
}

TEST_F(AgentApiRobustnessTest, AnUnfinishedHeadEndsAtTheHeadLimitBeforeTheWholeRequestLimit) {
  AgentApiServerConfig config;
  // With 120 s for the whole request and 10 s of patience in the client, only the 300 ms head
  // limit can produce the answer in time.
  config.read_deadline = 120s;
  config.head_deadline = 300ms;
  start_server({}, config);
  RawConnection idle(port());
  idle.send("GET /heal");
  const RawAnswer head = idle.read_to_close(10s);
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(head.json()["error"], "读取请求失败：Connection timed out");
}

TEST_F(AgentApiRobustnessTest, AStalledBodyGetsTheBodyReadError) {
  AgentApiServerConfig config;
  config.read_deadline = 300ms;
  start_server({}, config);
  RawConnection connection(port());
  // The head is complete and announces 10 bytes, but only 5 follow. The timeout therefore falls in
  // the body, and the expected error names the request body instead of the request.
  connection.send(fmt::format("POST /ai-editing/jobs HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 10\r\n\r\n12345",
                              port()));
  const RawAnswer answer = connection.read_to_close(10s);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json()["error"], "读取请求体失败：Connection timed out");
}

TEST_F(AgentApiRobustnessTest, AtTheCapTheNextConnectionWaitsForAFreeThread) {
  AgentApiServerConfig config;
  config.max_connections = 4;
  // Long enough that the four idle connections still hold their threads during the 300 ms check
  // below, short enough that they free them well within the 20 s read.
  config.read_deadline = 1500ms;
  start_server({}, config);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 4; ++i) idle.emplace_back(port());

  RawConnection fifth(port());
  fifth.send(testing::http_request("GET", "/health", port()));
  // All four threads are taken by connections that send nothing.
  EXPECT_FALSE(fifth.closed_within(300ms));
  const RawAnswer answer = fifth.read_to_close(20s);
  EXPECT_EQ(answer.status, 200);
  // The idle connections did not get dropped to make room: each ran into its own read deadline and
  // was told so with a 400.
  for (auto& connection : idle) {
    const RawAnswer freed = connection.read_to_close(20s);
    EXPECT_EQ(freed.status, 400);
  }
}

TEST_F(AgentApiRobustnessTest, APeerThatResetsBeforeTheAnswerLeavesTheServerServing) {
  Gate gate;
  AgentApiRoutes routes;
  routes.status = gate.handler();
  start_server(routes);
  {
    RawConnection connection(port());
    connection.send(testing::http_request("GET", "/status", port()));
    // Resetting only after the handler has been entered makes sure the request was read; releasing
    // only after the reset makes sure the answer meets a dead peer.
    gate.entered.get_future().wait();
    connection.reset();
  }
  gate.release.set_value();
  // The write into the reset connection fails quietly (no SIGPIPE) and the listener goes on.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(health_ok());
}

TEST_F(AgentApiRobustnessTest, AChildStartedMeanwhileHoldsNoConnectionOrThePortOpen) {
  Gate gate;
  AgentApiRoutes routes;
  routes.status = gate.handler();
  start_server(routes);
  const std::uint16_t bound = port();
  RawConnection connection(bound);
  connection.send(testing::http_request("GET", "/status", bound));
  gate.entered.get_future().wait();

  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  // Without file actions the child inherits every descriptor not marked close-on-exec. It is
  // spawned while both the listening socket and the accepted connection are open, so a missing
  // mark on either would show.
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  gate.release.set_value();
  // If the child held a copy of the accepted socket, the server's close would not end the
  // connection, and this read would time out at 10 s, since the child sleeps for 30 s.
  const RawAnswer answer = connection.read_to_close(10s);
  EXPECT_FALSE(answer.timed_out) << "the child kept the connection open";
  EXPECT_EQ(answer.status, 200);

  stop_server();
  // The child is still running; the port must be free for a new listener all the same.
  AgentApiServerConfig config;
  config.port = bound;
  start_server({}, config);
  EXPECT_EQ(port(), bound);
  EXPECT_TRUE(health_ok());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(AgentApiRobustnessTest, StopAndRestartOnTheSamePortBinds) {
  start_server();
  const std::uint16_t bound = port();
  // Leave connections in TIME_WAIT behind.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(health_ok());
  stop_server();
  AgentApiServerConfig config;
  // Asks for the very port just used. On Linux, binding it while old connections are in TIME_WAIT
  // fails unless the socket sets SO_REUSEADDR.
  config.port = bound;
  start_server({}, config);
  EXPECT_EQ(port(), bound);
  EXPECT_TRUE(health_ok());
}

TEST_F(AgentApiRobustnessTest, ASecondServerOnATakenPortSaysSoAndTheFirstServesOn) {
  start_server();
  std::vector<std::string> lines;
  std::mutex mutex;
  AgentApiServerConfig config;
  config.port = port();
  // The mutex lets the callback run on a thread of the server. It captures lines and mutex by
  // reference, so both are declared before the server and outlive it.
  config.log_line = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  auto second = start_agent_api_server(app_, context_, *jobs_, config);
  EXPECT_EQ(second->wait_bound(), std::nullopt);
  second->stop();
  {
    std::lock_guard lock(mutex);
    // Comparing the whole vector also fails on a repeated or additional log line.
    EXPECT_EQ(lines, std::vector<std::string>{fmt::format("AI 剪辑本地 API 启动失败：端口 {} 不可用", port())});
  }
  EXPECT_TRUE(health_ok());
}

TEST_F(AgentApiRobustnessTest, AHandlerThatThrowsGetsAnInternalErrorAnswer) {
  AgentApiRoutes routes;
  routes.status = [](const AgentApiCall&) -> AgentApiResponse { throw std::runtime_error("boom"); };
  start_server(routes);
  const RawAnswer answer = request("GET", "/status");
  EXPECT_EQ(answer.status, 500);
  // The whole body is compared, so the exception's text "boom" must not reach the client.
  EXPECT_EQ(answer.json(), Json({{"ok", false}, {"error", "internal_error"}}));
  EXPECT_TRUE(health_ok());
}

TEST_F(AgentApiRobustnessTest, ManyConcurrentClientsAreAllAnswered) {
  AgentApiServerConfig config;
  config.max_connections = 8;
  start_server({}, config);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 64; ++i) {
    // std::launch::async gives each request its own thread; the default policy could defer them
    // all to get() and run them one by one. With 64 clients and a cap of 8, some have to wait for
    // a free place, and none may be refused.
    results.push_back(std::async(std::launch::async, [this] { return request("GET", "/health").status; }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), 200);
}

}  // namespace
}  // namespace kanvo::agent_api
