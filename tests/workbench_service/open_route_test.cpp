// The workbench open row through the running agent API server: the answer's address carries
// the bound port, and the id it gives resolves to the opened folder.
#include <gtest/gtest.h>

#include "base/text.h"

#include "support/agent_api_server/agent_api_fixture.h"
#include "workbench_service/routes.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_resolution.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

class OpenRouteTest : public kanvo::testing::AgentApiServerTest {};

TEST_F(OpenRouteTest, OpensATaskWhoseIdThenResolves) {
  agent_api::AgentApiRoutes routes;
  register_workbench_service_routes(routes);
  start_server(routes);
  const fs::path folder = root() / "tasks" / "Demo Task";
  fs::create_directories(folder);

  const auto answer = request("POST", "/ai-editing/workbench/open", Json{{"task_dir", path_text(folder)}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json body = answer.json();
  EXPECT_EQ(body["task_id"], "Demo_Task");
  EXPECT_EQ(body["url"], fmt::format("http://127.0.0.1:{}/kanvo/Demo_Task", port()));
  EXPECT_EQ(body["task_dir"], path_text(folder));

  const auto resolved = task_dir_from_query("task_id=Demo_Task", editing_workbench_task_index_path());
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->dir, fs::canonical(folder));
  EXPECT_EQ(resolved->task_id, "Demo_Task");

  // The handler's own answers pass through unchanged.
  const auto missing = request("POST", "/ai-editing/workbench/open", "[]");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(), Json({{"ok", false}, {"error", "missing_task_dir"}}));
  EXPECT_EQ(request("GET", "/ai-editing/workbench/open").status, 404);
}

}  // namespace
}  // namespace kanvo::workbench_service
