#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::string output;
};

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

ToolRun run_tool(const std::vector<std::string>& args) {
  std::string command = shell_quote(KANVO_INVOKE_PATH);
  for (const auto& a : args) command += " " + shell_quote(a);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class KanvoInvokeTest : public testing::TempAppDirTest {};

TEST_F(KanvoInvokeTest, PrintsAnswerOrRejectionWithExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"Resolves", {"restart_jianying", "{}"}, 0, "\"当前系统暂不支持自动重启剪映，请手动重启。\"\n"},
      {"ArgumentsDefaultToEmptyObject", {"restart_jianying"}, 0, "\"当前系统暂不支持自动重启剪映，请手动重启。\"\n"},
      {"UnknownName", {"Restart_jianying", "{}"}, 1, "Command Restart_jianying not found\n"},
      {"NotJson", {"restart_jianying", "{"}, 2, ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    if (!c.output.empty()) {
      EXPECT_EQ(run.output, c.output) << c.name;
    }
  }
}

}  // namespace
}  // namespace kanvo
