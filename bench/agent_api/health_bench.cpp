// Requests per second of GET /health on the agent API with 1, 8 and 64 concurrent clients, one
// connection per request, beside `busybox httpd` serving a file with the same body to the same
// client in the same run. Prints each rate and the agent API's rate as a ratio to busybox's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "agent_api/server.h"
#include "base/guarded.h"
#include "shell/agent_context.h"

// posix_spawnp takes the child's environment as an argument, so start_busybox() hands this
// process's own on to busybox.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// The same bytes are written to the file busybox serves, and their length is the least number of
// bytes fetch() accepts from either server.
const std::string kBody = R"({"ok":true,"port":17651,"service":"velarino-agent-api"})";

// One request on its own connection, read to the close; false on any failure.
bool fetch(std::uint16_t port, const std::string& request, std::size_t expect_at_least) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The && chain sends only after a successful connect. A short send counts as a failure, and
  // MSG_NOSIGNAL turns a connection the server has closed into an error return instead of a
  // SIGPIPE that would end the benchmark.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::size_t total = 0;
  std::array<char, 4096> buffer{};
  // The answer's length is not parsed: the loop ends only when the peer closes or recv fails, so
  // both servers must close after one answer.
  while (ok) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) ok = false;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // The total covers the head as well as the body, so this is a floor and not an exact length.
  return ok && total >= expect_at_least;
}

// A port of 0 means the server did not start; run_clients() tests for it.
struct Target {
  std::uint16_t port = 0;
  std::string request;
};

// main() fills both targets before the benchmarks run and the client threads only read them, so
// they need no lock.
Target g_agent_api;
Target g_busybox;

void run_clients(benchmark::State& state, const Target& target) {
  if (target.port == 0) {
    state.SkipWithError("server not running");
    return;
  }
  // Local to each client thread, like the state, so counting needs no synchronisation.
  std::size_t failures = 0;
  for (auto _ : state) {
    if (!fetch(target.port, target.request, kBody.size())) ++failures;
  }
  // This yields the items_per_second counter that RateReporter looks up by name.
  state.SetItemsProcessed(state.iterations());
  // One failed request marks the run as an error. RateReporter passes over such runs, so no ratio
  // is printed for that number of clients.
  if (failures > 0) state.SkipWithError(fmt::format("{} failed requests", failures).c_str());
}

void BM_AgentApiHealth(benchmark::State& state) { run_clients(state, g_agent_api); }
void BM_BusyboxHealth(benchmark::State& state) { run_clients(state, g_busybox); }

// Clients spend most of a request waiting on the socket, so the rate is taken over wall time and
// not CPU time.
BENCHMARK(BM_AgentApiHealth)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BusyboxHealth)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);

// With sin_port left at 0 the kernel picks the port at bind, getsockname reads it back, and the
// close frees it for busybox.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Starts `busybox httpd -f` on a free port serving `dir`; its pid, or 0.
pid_t start_busybox(const fs::path& dir, std::uint16_t port) {
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  const std::string home = dir.string();
  // With -f httpd stays in the foreground, so the pid from the spawn is the server's own and a
  // later kill reaches it.
  std::vector<std::string> args = {"busybox", "httpd", "-f", "-p", listen, "-h", home};
  // These pointers refer into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "busybox", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  const std::string probe = fmt::format("GET /health HTTP/1.0\r\nHost: {}\r\n\r\n", listen);
  // Up to 100 probes 50 ms apart give busybox about five seconds to serve the file; after that it
  // is killed and reaped.
  for (int i = 0; i < 100; ++i) {
    if (fetch(port, probe, kBody.size())) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 0;
}

// Keeps the console output and remembers each run's rate.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kanvo-bench-agent-api-{}", ::getpid());
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // busybox starts.
  std::ofstream(dir / "health", std::ios::binary) << kBody;

  auto context = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
  agent_api::AgentApiServerConfig config;
  config.port = 0;
  auto server =
      agent_api::start_agent_api_server(AppHandle{}, context, shell::AgentJobManager(dir / "jobs.sqlite3"), config);
  if (const auto port = server->wait_bound()) {
    g_agent_api = {*port, fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", *port)};
  }
  const std::uint16_t busybox_port = free_port();
  const pid_t busybox = start_busybox(dir, busybox_port);
  if (busybox != 0) {
    g_busybox = {busybox_port, fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", busybox_port)};
  } else {
    std::fprintf(stderr, "busybox httpd did not start (scripts/install-deps installs busybox)\n");
  }

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const int clients : {1, 8, 64}) {
    const auto rate = [&](std::string_view name) {
      // The leading slash and the match at the end keep counts apart: "/threads:8" does not match
      // a run ending in "/threads:64".
      const std::string threads = fmt::format("/threads:{}", clients);
      for (const auto& [run, value] : reporter.rates) {
        if (run.starts_with(name) && run.ends_with(threads)) return value;
      }
      return 0.0;
    };
    const double ours = rate("BM_AgentApiHealth/");
    const double theirs = rate("BM_BusyboxHealth/");
    // A rate is 0 when its run failed or was filtered out; skipping it also avoids a division by
    // zero.
    if (ours <= 0 || theirs <= 0) continue;
    std::printf("clients %2d: agent API %.0f req/s, busybox httpd %.0f req/s, ratio %.2f\n", clients, ours, theirs,
                ours / theirs);
  }

  server->stop();
  if (busybox != 0) {
    ::kill(busybox, SIGTERM);
    ::waitpid(busybox, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
