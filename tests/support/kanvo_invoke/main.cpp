// kanvo-invoke NAME ['JSON']
// kanvo-invoke --command-keys FILE   writes every command's argument keys (the page's tests read them)
// Prints the compact answer and exits 0, or prints the rejection text and exits 1; a usage
// error or arguments that are not JSON exit 2. The data folder follows the same environment
// as the application, so scripts point HOME / LOCALAPPDATA at a scratch folder first.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/all_commands.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "shell/agent_context.h"
#include "base/atomic_file.h"
#include "base/guarded.h"

namespace {

// There is no window here: whatever must run on the GUI loop is unavailable.
class NoWindow : public kanvo::CallingWindow {
 public:
  kanvo::Status run_on_gui(std::function<void()>) override { return kanvo::fail("no window is available"); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--command-keys") {
    kanvo::bridge::CommandRegistry registry;
    kanvo::register_all_commands(registry);
    if (auto written = kanvo::atomic_write_pretty_json(argv[2], kanvo::bridge::command_keys_json(registry)); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kanvo-invoke NAME ['JSON arguments']\n", stderr);
    return 2;
  }
  auto args = kanvo::parse_json(argc == 3 ? argv[2] : "{}");
  if (!args) {
    std::fprintf(stderr, "arguments are not JSON: %s\n", args.error().c_str());
    return 2;
  }

  kanvo::bridge::CommandRegistry registry;
  kanvo::register_all_commands(registry);
  kanvo::AppHandle app;
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) app.executable_path = exe;
  auto context = kanvo::shell::make_startup_agent_context();

  kanvo::bridge::Answer answer;
  {
    kanvo::bridge::TaskRuntime runtime;
    kanvo::bridge::Dispatcher dispatcher(registry, runtime, {&app, context});
    answer = dispatcher.call(argv[1], std::move(*args), std::make_shared<NoWindow>());
  }
  const std::string& text = answer.resolved ? answer.json : answer.message;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return answer.resolved ? 0 : 1;
}
