// Runs a built tool with arguments (each passed as one word) and collects what it prints on
// standard output and standard error, with its exit status.
#pragma once

#include <string>
#include <vector>

namespace kanvo::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string output;
};

ToolRun run_tool(const std::string& executable, const std::vector<std::string>& args);

}  // namespace kanvo::testing
