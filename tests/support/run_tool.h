// Runs a built tool (such as kanvo-invoke) with arguments, without a shell, and collects what
// it printed on standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace kanvo::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when it could not run or did not exit normally
  std::string output;
};

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace kanvo::testing
