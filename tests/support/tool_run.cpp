/*
 * Builds one shell command from quoted words, reads its output to the end, then collects the exit
 * status.
 */
#include "support/tool_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace kanvo::testing {

namespace {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

ToolRun run_tool(const std::string& executable, const std::vector<std::string>& args) {
  std::string command = shell_quote(executable);
  for (const auto& a : args) command += " " + shell_quote(a);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed start leaves exit_code at -1 and output empty.
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kanvo::testing
