// kanvo-web-harness: the application's backend wired as the window wires it (every command, the
// lane and pool, the asset server and scope, the set-up step), with the window replaced by
// loopback HTTP, so the page runs in a browser under test. A test tool; never installed.
//
//   kanvo-web-harness --token T [--port P] [--key-file F] [--resources DIR]
//
// HOME and LOCALAPPDATA come from the environment; KANVO_TEST_SERVICE_ORIGIN points the maker's
// service at a stand-in. Binds 127.0.0.1, prints one JSON line {origin, token, assetBase,
// serviceOrigins} and serves until standard input closes. It starts no agent API.
//
// Routes: GET of every embedded file (index.html with its policy); POST /__ipc/<command> (the
// window's envelope); GET /__events?token= (server-sent page events); POST /__shell/<operation>
// (the window's operations, emulated and logged); POST /__test/<hook> (runner hooks). The last
// four need the token (X-Kanvo-Token), Host 127.0.0.1:<port> and no Origin but our own.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/all_commands.h"
#include "app/outside_hosts.h"
#include "base/helpers.h"
#include "base/json.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "frontend/app_context.h"
#include "material_store/sucai_storage.h"
#include "platform/asset_scope.h"
#include "platform/asset_server.h"
#include "platform/mime_type.h"
#include "platform/page_protocol.h"
#include "platform/shell_ops.h"
#include "resource_libraries/seeding.h"
#include "shell/agent_context.h"
#include "shell/startup.h"
#include "shell/window_setup.h"
#include "support/http_server/http_server.h"
#include "web_harness/file_key_store.h"
#include "web_harness/window_emulation.h"
#include "workbench_edit/workbench_export.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using testing::RecordedRequest;
using testing::Reply;

// The exit status when the asked port cannot be bound.
constexpr int kPortBusy = 3;

struct Options {
  std::uint16_t port = 0;
  std::string token;
  std::optional<fs::path> key_file;
  std::optional<fs::path> resources;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else if (name == "--token") {
      options.token = value;
    } else if (name == "--key-file") {
      options.key_file = fs::path(value);
    } else if (name == "--resources") {
      options.resources = fs::path(value);
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.token.size() < 16) return std::nullopt;
  return options;
}

// The door of the harness's own routes: the run's token, our Host and no foreign Origin.
bool door_open(const RecordedRequest& request, const std::string& token, const std::string& host,
               const std::string& origin, bool token_in_query) {
  const std::string* sent_host = request.header("Host");
  if (!sent_host || *sent_host != host) return false;
  if (const std::string* sent_origin = request.header("Origin"); sent_origin && *sent_origin != origin) return false;
  if (token_in_query) return query_param(request.query, "token") == token;
  const std::string* sent_token = request.header("X-Kanvo-Token");
  return sent_token && *sent_token == token;
}

Reply forbidden() { return Reply::text(403, "forbidden"); }

Reply envelope_reply(std::string envelope) {
  Reply reply = Reply::text(200, std::move(envelope), "application/json");
  reply.set_header("Cache-Control", "no-store");
  return reply;
}

Json parsed_object(const std::string& body) {
  if (body.empty()) return Json::object();
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return Json();
  return std::move(*parsed);
}

std::string_view after_prefix(std::string_view path, std::string_view prefix) {
  return path.starts_with(prefix) ? path.substr(prefix.size()) : std::string_view();
}

platform::AssetScopeRoots asset_roots(const fs::path& data_dir, const std::optional<fs::path>& resources) {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  auto working = fs::current_path(ec);
  return platform::AssetScopeRoots{
      .home = home ? fs::path(home) : fs::path("/"),
      .local_data = data_dir.parent_path(),
      .resources = resources ? std::optional<fs::path>(*resources / "resources") : std::nullopt,
      .working_dir = ec ? fs::path("/") : working,
  };
}

int run(const Options& options) {
  const char* origin_variable = std::getenv(std::string(kTestServiceOriginVariable).c_str());
  std::vector<std::string> service_origins;
  if (origin_variable) {
    auto parsed = parse_test_service_origins(origin_variable);
    if (!parsed) {
      std::cerr << parsed.error() << '\n';
      return 2;
    }
    service_origins = std::move(*parsed);
  }

  auto agent_context = shell::make_startup_agent_context();
  const auto data_dir = app_data_dir();
  auto jobs = shell::prepare_job_queue(data_dir, shell::job_clock_micros(current_unix_time()));
  if (!jobs) {
    std::cerr << jobs.error() << '\n';
    return 1;
  }
  std::optional<frontend::AppContext> context;
  auto built = shell::run_on_thread_with_stack(shell::kContextThreadStack, [&context] {
    context.emplace(frontend::build_app_context(frontend::build_embedded_asset_table()));
  });
  if (!built) {
    std::cerr << built.error() << '\n';
    return 1;
  }

  const auto roots = asset_roots(data_dir, options.resources);
  auto scope = std::make_shared<platform::AssetScope>(platform::AssetScope::application_patterns(roots));
  auto open_path_scope =
      std::make_shared<const platform::AssetScope>(platform::AssetScope::open_path_patterns(roots));
  auto assets = platform::AssetServer::start(scope);
  if (!assets) {
    std::cerr << assets.error() << '\n';
    return 1;
  }

  auto events = std::make_shared<web_harness::EventHub>();
  auto window = std::make_shared<web_harness::WindowEmulation>(events, open_path_scope);
  bridge::CommandRegistry registry;
  CommandOverrides overrides{.service_origins = service_origins};
  if (options.key_file) overrides.key_store = std::make_shared<web_harness::FileKeyStore>(*options.key_file);
  register_all_commands(registry, events, std::move(overrides));
  workbench_edit::install_video_template_workbench_export();
  bridge::TaskRuntime runtime;
  AppHandle app;
  app.resource_dir = options.resources;
  app.asset_scope = scope;
  app.page_events = events;
  app.workers = &runtime.pool;
  bridge::Dispatcher dispatcher(registry, runtime, {&app, agent_context});
  // As in the test build of the window: a misspelt argument key fails the page's tests.
  dispatcher.refuse_unknown_arguments(true);

  shell::SetupPorts ports{
      .has_main_window = [] { return true; },
      .set_window_icon = [] { return ok(); },
      .setup_system_tray = [] { return ok(); },
      .seed_bgm_library = [] { return ok(); },
      .seed_packaging_resources = [] { return ok(); },
      .start_agent_api = [] {},
  };
  material_store::bind_sucai_asset_setup(ports, app);
  resource_libraries::bind_resource_library_seeding(ports, app);
  if (auto setup = shell::run_setup_step(ports, std::cerr); !setup) {
    std::cerr << setup.error() << '\n';
    return 1;
  }

  std::optional<testing::HttpServer> bound;
  try {
    bound.emplace(options.port);
  } catch (const std::exception& error) {
    // Another socket holds the port for now (a restart's port taken meanwhile): the runner retries.
    std::cerr << error.what() << " (port " << options.port << ")\n";
    std::fflush(nullptr);
    std::_Exit(kPortBusy);
  }
  testing::HttpServer& server = *bound;
  server.record_requests(false);
  const std::string origin = server.url("");
  const std::string host = fmt::format("127.0.0.1:{}", server.port());
  const std::string& token = options.token;
  const std::vector<std::string> asset_sources = {(*assets)->origin()};

  server.handle("/__events", [&](const RecordedRequest& request) {
    if (!door_open(request, token, host, origin, true)) return forbidden();
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
    reply.stream = [events](const std::function<bool(std::string_view)>& send) { events->serve(send); };
    return reply;
  });
  server.fallback([&](const RecordedRequest& request) -> Reply {
    const std::string_view path = request.path;
    if (const auto name = after_prefix(path, "/__ipc/"); !name.empty()) {
      if (request.method != "POST" || !door_open(request, token, host, origin, false)) return forbidden();
      const std::string command(name);
      Json args = parsed_object(request.body);
      if (!args.is_object()) {
        const bridge::Answer refused = bridge::Answer::reject(std::string(platform::kMalformedCall));
        window->log_command(command, Json(), refused);
        return envelope_reply(bridge::page_envelope(refused));
      }
      auto answered = std::make_shared<std::promise<bridge::Answer>>();
      auto answer = answered->get_future();
      dispatcher.invoke(command, args, window,
                        [answered](bridge::Answer reply) { answered->set_value(std::move(reply)); });
      const bridge::Answer result = answer.get();
      window->log_command(command, args, result);
      return envelope_reply(bridge::page_envelope(result));
    }
    if (const auto name = after_prefix(path, "/__shell/"); !name.empty()) {
      if (request.method != "POST" || !door_open(request, token, host, origin, false)) return forbidden();
      return envelope_reply(window->shell_operation(name, parsed_object(request.body)));
    }
    if (const auto name = after_prefix(path, "/__test/"); !name.empty()) {
      if (request.method != "POST" || !door_open(request, token, host, origin, false)) return forbidden();
      return envelope_reply(window->test_hook(name, parsed_object(request.body)));
    }
    if (path.starts_with("/__")) return forbidden();
    const std::string* sent_host = request.header("Host");
    if (!sent_host || *sent_host != host) return forbidden();
    if (request.method != "GET" && request.method != "HEAD") return Reply::text(405, "method not allowed");
    const std::string file = path == "/" ? "/index.html" : std::string(path);
    const frontend::EmbeddedAsset* asset = context->assets.find(file);
    if (!asset) return Reply::text(404, "Not Found");
    auto bytes = frontend::decompress(*asset);
    if (!bytes) return Reply::text(500, bytes.error());
    const std::string type(platform::mime_type_for(file));
    Reply reply = Reply::text(200, std::move(*bytes), type);
    reply.set_header("Cache-Control", "no-cache");
    if (type == "text/html") {
      reply.set_header("Content-Security-Policy", frontend::page_csp(*context, file, asset_sources, service_origins));
    }
    return reply;
  });

  Json line = Json::object();
  line["origin"] = origin;
  line["token"] = token;
  line["assetBase"] = (*assets)->base_url();
  line["serviceOrigins"] = service_origins;
  std::cout << to_compact(line) << std::endl;

  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  // Ends at once, as the window does on quitting: running commands end with the process. The
  // event streams are told first so the browser sees them close.
  events->close();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << "usage: kanvo-web-harness --token TOKEN(16+ characters) [--port P] [--key-file F] [--resources DIR]\n";
    return 2;
  }
  return run(*options);
}
