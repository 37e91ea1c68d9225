/*
 * Runs the command-line tool as a process of its own, once per case, and checks its exit status
 * and printed text: 0 with the answer as JSON, 1 with the rejection message, 2 for arguments that
 * are not valid JSON.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "support/run_tool.h"

namespace kanvo {
namespace {

using testing::ToolRun;

ToolRun run_invoke(const std::vector<std::string>& args) { return testing::run_tool(KANVO_INVOKE_PATH, args); }

class KanvoInvokeTest : public testing::TempAppDirTest {};

TEST_F(KanvoInvokeTest, PrintsAnswerOrRejectionWithExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  // The unknown name differs from the real one only in its capital R, so names are matched
  // case-sensitively.
  const std::vector<Case> cases = {
      {"Resolves", {"restart_jianying", "{}"}, 0, "\"当前系统暂不支持自动重启剪映，请手动重启。\"\n"},
      {"ArgumentsDefaultToEmptyObject", {"restart_jianying"}, 0, "\"当前系统暂不支持自动重启剪映，请手动重启。\"\n"},
      {"UnknownName", {"Restart_jianying", "{}"}, 1, "Command Restart_jianying not found\n"},
      {"NotJson", {"restart_jianying", "{"}, 2, ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_invoke(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    // An empty output means "not compared"; the NotJson case pins only the exit status.
    if (!c.output.empty()) {
      EXPECT_EQ(run.output, c.output) << c.name;
    }
  }
}

}  // namespace
}  // namespace kanvo
