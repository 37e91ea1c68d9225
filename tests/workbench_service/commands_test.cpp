/*
 * Runs the built invoke tool as a child process against a tasks.json written into a temporary app
 * folder, then compares exit code and output text. Each run reads the file anew, so rewriting it
 * between runs is enough to change the answer.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/temp_app_dir.h"
#include "support/run_tool.h"

namespace kanvo::workbench_service {
namespace {

using kanvo::testing::ToolRun;
using kanvo::testing::write_file;

ToolRun run_invoke(const std::string& name, const std::string& args) {
  return kanvo::testing::run_tool(KANVO_INVOKE_PATH, {name, args});
}

class RecentTasksCommandTest : public kanvo::testing::TempAppDirTest {};

TEST_F(RecentTasksCommandTest, ListsThroughTheCommandTable) {
  write_file(app_data() / "ai-editing-workbench" / "tasks.json", R"({"tasks": {
    "old": {"task_dir": "/w/Old", "created_at": 1, "updated_at": 1},
    "new": {"task_dir": "/w/New", "created_at": 2, "updated_at": 2}}})");
  // A limit of 0 still yields one entry, the newest by time; its title "New" is not stored but
  // matches the folder name.
  const ToolRun limited = run_invoke("list_recent_workbench_tasks", R"({"limit":0})");
  EXPECT_EQ(limited.exit_code, 0) << limited.output;
  EXPECT_EQ(limited.output,
            R"([{"task_id":"new","task_dir":"/w/New","title":"New","created_at":2,"updated_at":2}])"
            "\n");
  const ToolRun all = run_invoke("list_recent_workbench_tasks", R"({"limit":null})");
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(parse_json(all.output)->size(), 2u);

  // An unparsable file must fail the command, not read as an empty list.
  write_file(app_data() / "ai-editing-workbench" / "tasks.json", "{");
  const ToolRun broken = run_invoke("list_recent_workbench_tasks", "{}");
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.output.starts_with("解析剪辑工作台记录失败：")) << broken.output;
}

}  // namespace
}  // namespace kanvo::workbench_service
