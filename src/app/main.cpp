// Process entry of the Kanvo client: prepares the job queue, builds the application context
// on its own thread and runs the desktop shell's event loop.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "agent_api/server.h"
#include "app/all_commands.h"
#include "app/all_routes.h"
#include "engine_bridge/resource_download.h"
#include "frontend/app_context.h"
#include "material_store/sucai_storage.h"
#include "platform/asset_server.h"
#include "platform/executable.h"
#include "platform/gtk/shell.h"
#include "resource_libraries/seeding.h"
#include "shell/agent_context.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "shell/startup.h"
#include "shell/window_setup.h"
#include "workbench_edit/workbench_export.h"

#ifdef KANVO_TEST_BUILD
#include "web_harness/file_key_store.h"
#endif

namespace {

using namespace kanvo;

// Hands the commands' events to the window, which delivers them on the GUI loop.
class WindowPageEvents final : public PageEventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    platform::gtk::emit_event(std::string(event), to_compact(payload));
  }
};

void on_tray_menu(std::string_view item_id) {
  switch (shell::tray_menu_action(item_id)) {
    case shell::TrayAction::Quit:
      platform::gtk::request_quit();
      break;
    case shell::TrayAction::ShowWindow:
      platform::gtk::show_main_window();
      break;
    case shell::TrayAction::Ignore:
      break;
  }
}

shell::SetupPorts desktop_setup_ports(const AppHandle& app, std::function<void()> start_agent_api) {
  shell::SetupPorts ports{
      .has_main_window = [] { return platform::gtk::has_main_window(); },
      .set_window_icon = [] { return platform::gtk::set_window_icon(); },
      .setup_system_tray = [] { return platform::gtk::setup_system_tray(on_tray_menu); },
      .start_agent_api = std::move(start_agent_api),
  };
  material_store::bind_sucai_asset_setup(ports, app);
  resource_libraries::bind_resource_library_seeding(ports, app);
  return ports;
}

[[noreturn]] void shell_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(shell::kShellFailureStatus);
}

bool automation_requested(int argc, char** argv) {
#ifdef KANVO_TEST_BUILD
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

// Test builds take the agent API's port from KANVO_TEST_AGENT_API_PORT, so copies of the
// application run side by side; a value that names no usable port stops the start.
void choose_test_agent_api_port() {
#ifdef KANVO_TEST_BUILD
  const char* value = std::getenv("KANVO_TEST_AGENT_API_PORT");
  if (value == nullptr) return;
  auto port = agent_api::parse_agent_api_port(value);
  if (!port) {
    shell_failure(fmt::format("KANVO_TEST_AGENT_API_PORT must be a port number from 1024 to 65535, not \"{}\"", value));
  }
  agent_api::choose_agent_api_port(*port);
#endif
}

// Test builds may keep the login key in a file (KANVO_TEST_KEY_FILE): the real-window tests run
// on a private session bus where no Secret Service answers.
std::shared_ptr<KeyStore> test_key_store() {
#ifdef KANVO_TEST_BUILD
  if (const char* file = std::getenv("KANVO_TEST_KEY_FILE"); file != nullptr && *file != '\0') {
    return std::make_shared<web_harness::FileKeyStore>(file);
  }
#endif
  return nullptr;
}

platform::AssetScopeRoots asset_roots(const std::filesystem::path& data_dir) {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  auto working = std::filesystem::current_path(ec);
  // The built-in presets lie in resources/ beside the executable; their covers load from there.
  std::optional<std::filesystem::path> resources;
  if (auto exe = platform::current_executable_path(); exe && exe->has_parent_path()) {
    resources = exe->parent_path() / "resources";
  }
  return platform::AssetScopeRoots{
      .home = home ? std::filesystem::path(home) : std::filesystem::path("/"),
      .local_data = data_dir.parent_path(),
      .resources = resources,
      .working_dir = ec ? std::filesystem::path("/") : working,
  };
}

int run(int argc, char** argv) {
  choose_test_agent_api_port();
  // A test build may point the maker's service at a stand-in; a malformed value stops the start.
  auto test_origins = test_service_origins_from_environment();
  if (!test_origins) shell_failure(test_origins.error());
  // The one shared state of the shell, made first: its agent index comes from the stored
  // AI-preset index, read (never written) before anything can use the context.
  auto agent_context = shell::make_startup_agent_context();
  const auto data_dir = app_data_dir();
  auto jobs = shell::prepare_job_queue(data_dir, shell::job_clock_micros(current_unix_time()));
  if (!jobs) {
    shell::record_startup_error(shell::job_queue_failure_message(jobs.error()));
    return shell::kJobQueueFailureStatus;
  }

  std::optional<frontend::AppContext> context;
  auto built = shell::run_on_thread_with_stack(shell::kContextThreadStack, [&context] {
    context.emplace(frontend::build_app_context(frontend::build_embedded_asset_table()));
  });
  if (!built) shell_failure(built.error());

  const auto roots = asset_roots(data_dir);
  auto scope = std::make_shared<platform::AssetScope>(platform::AssetScope::application_patterns(roots));
  auto open_path_scope = std::make_shared<const platform::AssetScope>(platform::AssetScope::open_path_patterns(roots));
  auto assets = platform::AssetServer::start(scope);
  if (!assets) std::cerr << assets.error() << '\n';

  auto page_events = std::make_shared<WindowPageEvents>();
  bridge::CommandRegistry registry;
  register_all_commands(registry, page_events, {.key_store = test_key_store(), .service_origins = *test_origins});
  kanvo::workbench_edit::install_video_template_workbench_export();
  bridge::TaskRuntime runtime;
  AppHandle app;
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) app.executable_path = exe;
  app.asset_scope = scope;
  app.page_events = page_events;
  app.file_picker = platform::gtk::main_window_file_picker();
  app.workers = &runtime.pool;
  bridge::Dispatcher dispatcher(registry, runtime, {&app, agent_context});
#ifdef KANVO_TEST_BUILD
  dispatcher.refuse_unknown_arguments(true);
#endif

  platform::gtk::ShellOptions options{
      .context = std::move(*context),
      .data_dir = data_dir,
      .transport =
          [&dispatcher](const std::string& name, Json args, platform::gtk::CommandReply reply) {
            return dispatcher.dispatch(name, std::move(args), platform::gtk::main_calling_window(), std::move(reply));
          },
      .setup =
          [&app, agent_context, jobs = *jobs] {
            auto start_agent_api = [&app, agent_context, jobs] {
              agent_api::AgentApiServerConfig config;
              config.port = agent_api::agent_api_port();
              config.routes = std::make_shared<const agent_api::AgentApiRoutes>(build_all_agent_api_routes());
              agent_api::start_agent_api_server(app, agent_context, jobs, std::move(config));
            };
            return shell::run_setup_step(desktop_setup_ports(app, start_agent_api), std::cerr);
          },
      .asset_base_url = assets ? (*assets)->base_url() : std::string(),
      .asset_origin = assets ? (*assets)->origin() : std::string(),
      .open_path_scope = open_path_scope,
      .automation = automation_requested(argc, argv),
      .test_service_origins = *test_origins,
  };
  auto ended = platform::gtk::run(std::move(options));
  if (!ended) shell_failure(fmt::format("error while running the application: {}", ended.error()));
  // Quitting ends the process at once: running commands and workers end with it.
  std::fflush(nullptr);
  std::_Exit(*ended);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
