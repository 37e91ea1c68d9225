// The agent API server for tests: a fresh data folder (TempAppDirTest) with the job database
// prepared, a context and job manager as start-up makes them, the server on an ephemeral port,
// and stand-in slot handlers that record their calls and give canned answers.
//
//   class MyRouteTest : public testing::AgentApiServerTest {};
//   TEST_F(MyRouteTest, Serves) {
//     agent_api::AgentApiRoutes routes;
//     routes.workbench_open = my_handler;
//     start_server(routes);
//     auto answer = request("POST", "/ai-editing/workbench/open", R"({"task_dir":"/x"})");
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_api/routes.h"
#include "agent_api/server.h"
#include "base/guarded.h"
#include "shell/agent_context.h"
#include "shell/agent_jobs.h"
#include "support/raw_http_client.h"
#include "support/temp_app_dir.h"

namespace kanvo::testing {

// One call a stand-in handler saw.
struct RecordedCall {
  std::string slot;
  std::string method;
  std::string route_path;
  std::string query;
  agent_api::HeaderMap headers;
  std::string body;
  std::string job_id;
  std::uint16_t port = 0;
};

// Stand-in handlers for route slots. Copies share the record.
class StandInSlots {
 public:
  StandInSlots();

  // Records the call under `slot` and answers `answer`.
  agent_api::RouteHandler handler(std::string slot, agent_api::AgentApiResponse answer) const;
  // Records the call and answers `answer`, or nothing (the search goes on).
  agent_api::PageHandler page(std::string slot, std::optional<agent_api::AgentApiResponse> answer) const;

  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(std::string_view slot) const;

 private:
  struct Record {
    std::mutex mutex;
    std::vector<RecordedCall> calls;
  };
  std::shared_ptr<Record> record_;
};

class AgentApiServerTest : public TempAppDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server on an ephemeral port (unless config.port is set) with these slots; the
  // listener's lines are kept for log_lines().
  void start_server(agent_api::AgentApiRoutes routes = {}, agent_api::AgentApiServerConfig config = {});
  void stop_server();
  std::uint16_t port() const { return port_; }

  // A request with a valid Host; the answer read to the close.
  RawAnswer request(std::string_view method, std::string_view target, std::string_view body = {},
                    const std::vector<std::string>& extra_headers = {}) const;

  std::vector<std::string> log_lines() const;

  AppHandle app_;
  AgentContextHandle context_;
  std::optional<shell::AgentJobManager> jobs_;

 private:
  std::shared_ptr<agent_api::AgentApiServer> server_;
  std::uint16_t port_ = 0;
  struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace kanvo::testing
