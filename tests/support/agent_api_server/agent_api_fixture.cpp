/*
 * Runs the agent API server inside a test and records what reaches its handlers. SetUp makes the
 * context and the job manager, start_server passes both to the server and waits until its port is
 * known, and request sends to that port. Handlers and the default log sink append to records held
 * by shared pointers and guarded by a mutex, which a test reads as copies.
 */
#include "support/agent_api_server/agent_api_fixture.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "shell/startup.h"

namespace kanvo::testing {

namespace {

RecordedCall record_of(std::string slot, const agent_api::AgentApiCall& call) {
  return RecordedCall{std::move(slot),
                      std::string(call.method),
                      std::string(call.route_path),
                      std::string(call.query),
                      call.headers,
                      call.body,
                      std::string(call.job_id),
                      call.port};
}

}  // namespace

StandInSlots::StandInSlots() : record_(std::make_shared<Record>()) {}

agent_api::RouteHandler StandInSlots::handler(std::string slot, agent_api::AgentApiResponse answer) const {
  // The lambda holds the shared record and not `this`, so a handler stays usable after its
  // StandInSlots is gone.
  return [record = record_, slot = std::move(slot), answer = std::move(answer)](const agent_api::AgentApiCall& call) {
    std::lock_guard lock(record->mutex);
    record->calls.push_back(record_of(slot, call));
    return answer;
  };
}

agent_api::PageHandler StandInSlots::page(std::string slot, std::optional<agent_api::AgentApiResponse> answer) const {
  return [record = record_, slot = std::move(slot), answer = std::move(answer)](const agent_api::AgentApiCall& call) {
    std::lock_guard lock(record->mutex);
    record->calls.push_back(record_of(slot, call));
    return answer;
  };
}

std::vector<RecordedCall> StandInSlots::calls() const {
  std::lock_guard lock(record_->mutex);
  return record_->calls;
}

std::vector<RecordedCall> StandInSlots::calls(std::string_view slot) const {
  std::vector<RecordedCall> matching;
  // calls() returns a copy made under the lock, so moving elements out of it leaves the record
  // whole.
  for (auto& call : calls()) {
    if (call.slot == slot) matching.push_back(std::move(call));
  }
  return matching;
}

void AgentApiServerTest::SetUp() {
  TempAppDirTest::SetUp();
  context_ = shell::make_startup_agent_context();
  auto jobs = shell::prepare_job_queue(app_data(), shell::job_clock_micros(current_unix_time()));
  ASSERT_TRUE(jobs.has_value()) << jobs.error();
  jobs_.emplace(std::move(*jobs));
}

void AgentApiServerTest::TearDown() {
  // The server stops before the base class tears down, while the fixture's folder is still in
  // place.
  stop_server();
  TempAppDirTest::TearDown();
}

void AgentApiServerTest::start_server(agent_api::AgentApiRoutes routes, agent_api::AgentApiServerConfig config) {
  ASSERT_FALSE(server_) << "the server is already running";
  // Port 0 lets the system choose a free port; asking for AGENT_API_PORT explicitly has the same
  // effect.
  if (config.port == agent_api::AGENT_API_PORT) config.port = 0;
  config.routes = std::make_shared<const agent_api::AgentApiRoutes>(std::move(routes));
  if (!config.log_line) {
    // A test that passes its own log_line gets the lines itself, and log_lines() stays empty.
    config.log_line = [log = log_](const std::string& line) {
      std::lock_guard lock(log->mutex);
      log->lines.push_back(line);
    };
  }
  server_ = agent_api::start_agent_api_server(app_, context_, *jobs_, std::move(config));
  const auto bound = server_->wait_bound();
  // A failed ASSERT leaves this function only; the calling test runs on.
  ASSERT_TRUE(bound.has_value()) << "the agent API did not bind";
  port_ = *bound;
}

void AgentApiServerTest::stop_server() {
  if (server_) server_->stop();
  // Clearing the pointer lets start_server run again in the same test.
  server_.reset();
}

RawAnswer AgentApiServerTest::request(std::string_view method, std::string_view target, std::string_view body,
                                      const std::vector<std::string>& extra_headers) const {
  return raw_exchange(port_, http_request(method, target, port_, body, extra_headers));
}

std::vector<std::string> AgentApiServerTest::log_lines() const {
  std::lock_guard lock(log_->mutex);
  return log_->lines;
}

}  // namespace kanvo::testing
