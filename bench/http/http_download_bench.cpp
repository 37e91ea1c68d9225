// Throughput of the resumable download on a large file from the loopback server, beside the
// `curl -s --noproxy '*' -o` of the same file. Ours also hashes and fsyncs; curl only writes. Modes:
//   bench_http                          Google Benchmark runs (500 MB per iteration)
//   bench_http --compare [rounds] [MB]  alternating rounds of both, medians and their ratio
//   bench_http --serve [MB]             serves a generated file and prints its address and digest
//   bench_http --download URL [SHA256]  one download into a temporary folder, timed
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <spawn.h>
#include <string>
#include <vector>

#include "engine_bridge/resource_download.h"
#include "base/hashing.h"
#include "support/http_server/http_server.h"

// POSIX leaves the declaration of this variable to the program. run_curl passes it to
// posix_spawnp, so that curl starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kanvo::engine_bridge::DownloadProgress;

// Takes the progress records without printing or storing them, so that the timed download does not
// include the cost of showing them.
class NullSink final : public kanvo::engine_bridge::ProgressSink {
 public:
  void send(const DownloadProgress&) override { ++records; }
  std::size_t records = 0;
};

// The process id in the name keeps two runs at the same time apart. Within one process every call
// answers the same folder, so whoever removes it removes it for all callers.
fs::path scratch_dir() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kanvo-bench-http-{}", ::getpid());
  fs::create_directories(dir);
  return dir;
}

// A file of pseudo-random bytes (incompressible, so no layer can shortcut it) and its digest.
std::string make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 65,536 words of 8 bytes make a block of 512 KiB, so a 500 MB file takes 1,000 rounds of the
  // loop.
  std::vector<std::uint64_t> block(1 << 16);
  // The fixed start gives the same file in every run. It must not be zero: the shifts and xors
  // below would then yield zeros for ever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  kanvo::Sha256 hash;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last block is cut to what is left. Sizes in whole megabytes divide evenly into blocks,
    // and size 0 skips the loop, leaving an empty file and the digest of no bytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() * 8, size - written));
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), n);
    out.write(bytes.data(), static_cast<std::streamsize>(n));
    // Hashing the very bytes just written gives the digest in the same pass, without reading the
    // file back.
    hash.update(bytes);
    written += n;
  }
  // The stream is flushed and closed as the function returns, so the file is complete before the
  // caller serves it.
  return hash.finish_hex();
}

struct Fixture {
  explicit Fixture(std::uint64_t megabytes) : dir(scratch_dir()) {
    source = dir / "source.bin";
    // The shift turns megabytes into bytes: 500 becomes 524,288,000.
    digest = make_file(source, megabytes << 20);
    // The inner quotes belong to the value, since an HTTP entity tag is written with them.
    server.serve_file("/big.zip", {.path = source, .etag = "\"bench\""});
  }
  // Takes the downloads with it as well, since compare and the benchmarks put theirs below the
  // same folder.
  ~Fixture() { fs::remove_all(dir); }
  std::string url() const { return server.url("/big.zip"); }

  fs::path dir;
  fs::path source;
  std::string digest;
  kanvo::testing::HttpServer server;
};

double run_download(const std::string& url, const std::optional<std::string>& digest, const fs::path& folder) {
  NullSink sink;
  kanvo::engine_bridge::DownloadSettings settings;
  settings.proxies = kanvo::platform::ProxySettings{};
  // Only download_inner runs between the two clock readings; the settings before it and the
  // clean-up after it are not counted.
  const auto start = Clock::now();
  auto result = kanvo::engine_bridge::download_inner(url, "bench", digest, folder, sink, settings);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::cerr << result.error() << "\n";
    // Ends the process instead of returning, so that a failed download can't enter a median as a
    // short time.
    std::exit(1);
  }
  // Each download must start from nothing. A file left here could let the next resumable download
  // find bytes it should fetch.
  fs::remove_all(folder);
  return seconds;
}

double run_curl(const std::string& url, const fs::path& out) {
  const std::string out_text = out.string();
  // Ours never uses a proxy for the loopback address either; without this curl would follow
  // http_proxy from the environment and measure the proxy.
  std::vector<std::string> args = {"curl", "-s", "--noproxy", "*", "-o", out_text, url};
  // These pointers lead into the strings of args, which must stay unchanged until the process has
  // been started. The null at the end marks the end of the list for posix_spawnp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start curl\n";
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The time runs from the start of the process to its exit, so it includes curl's own start-up.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(out);
  return seconds;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two: 1, 2, 3 and 10 give 2.5. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int compare(int rounds, std::uint64_t megabytes) {
  Fixture fixture(megabytes);
  std::vector<double> ours;
  std::vector<double> ours_no_digest;
  std::vector<double> curl;
  // All three variants run in every round, so that a slow drift of the machine's load touches each
  // of them.
  for (int i = 0; i < rounds; ++i) {
    curl.push_back(run_curl(fixture.url(), fixture.dir / "curl.bin"));
    ours.push_back(run_download(fixture.url(), fixture.digest, fixture.dir / "ours"));
    ours_no_digest.push_back(run_download(fixture.url(), std::nullopt, fixture.dir / "ours"));
  }
  const double mb = static_cast<double>(megabytes);
  std::printf("file: %llu MB, rounds: %d (medians)\n", static_cast<unsigned long long>(megabytes), rounds);
  std::printf("curl -s --noproxy '*' -o:  %.3f s  (%.0f MB/s)\n", median(curl), mb / median(curl));
  // A ratio above 1 means ours took longer: 1.5 s against curl's 1.2 s prints 1.25.
  std::printf("download with digest:      %.3f s  (%.0f MB/s)  ratio %.2f\n", median(ours), mb / median(ours),
              median(ours) / median(curl));
  std::printf("download without digest:   %.3f s  (%.0f MB/s)  ratio %.2f\n", median(ours_no_digest),
              mb / median(ours_no_digest), median(ours_no_digest) / median(curl));
  std::printf("ours also does what curl does not: SHA-256 of every byte (with digest) and fsync of the file "
              "before it counts as done (both rows); curl only writes.\n");
  return 0;
}

int serve(std::uint64_t megabytes) {
  // Blocked before the server's threads start, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // New threads inherit the signal mask of the thread that creates them, which is why this must
  // come before the fixture with its server.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Fixture fixture(megabytes);
  std::printf("%s\n%s\n(stop with Ctrl-C or SIGTERM)\n", fixture.url().c_str(), fixture.digest.c_str());
  // Output to a pipe is held in a buffer, so without the flush a script would wait for the address
  // while this process waits for a signal.
  std::fflush(stdout);
  int signal_number = 0;
  // Taking the signal here lets the function return normally, so the fixture's destructor removes
  // the generated file. The signal's default action would end the process without it.
  sigwait(&stop, &signal_number);
  return 0;
}

int download_once(const std::string& url, std::optional<std::string> digest) {
  const fs::path folder = scratch_dir();
  const double seconds = run_download(url, digest, folder);
  fs::remove_all(folder);
  std::printf("%.3f s\n", seconds);
  return 0;
}

// Built on the first call, so the other modes never generate this file. Both benchmarks use the
// same one, and it is removed when the process exits.
Fixture& shared_fixture() {
  static Fixture fixture(500);
  return fixture;
}

void BM_ResumableDownload(benchmark::State& state) {
  Fixture& fixture = shared_fixture();
  const bool with_digest = state.range(0) != 0;
  for (auto _ : state) {
    run_download(fixture.url(), with_digest ? std::optional(fixture.digest) : std::nullopt, fixture.dir / "ours");
  }
  // The 500 here must match the size given to shared_fixture, or the reported throughput is wrong.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (500ll << 20));
}
// Arg(1) downloads with the digest and Arg(0) without. Real time is used because a download spends
// much of its time waiting, which CPU time leaves out.
BENCHMARK(BM_ResumableDownload)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State& state) {
  Fixture& fixture = shared_fixture();
  for (auto _ : state) run_curl(fixture.url(), fixture.dir / "curl.bin");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (500ll << 20));
}
// curl works in a child process, whose CPU time is not this process's own; only wall time shows
// what it took.
BENCHMARK(BM_CurlCommand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Reads an optional number by its place after the program name: `--compare 3 100` gives 3 rounds
  // of 100 MB, and `--compare` alone gives 5 rounds of 500 MB.
  auto number = [&](std::size_t i, std::uint64_t fallback) {
    return args.size() > i ? std::stoull(args[i]) : fallback;
  };
  if (!args.empty() && args[0] == "--compare") return compare(static_cast<int>(number(1, 5)), number(2, 500));
  if (!args.empty() && args[0] == "--serve") return serve(number(1, 500));
  if (args.size() >= 2 && args[0] == "--download") {
    return download_once(args[1], args.size() > 2 ? std::optional(args[2]) : std::nullopt);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
