// Installing a generated layout package of about 300 MB (3,000 templates with small drafts and
// a few large preview videos) from a loopback server, next to `curl -s -o` plus `unzip -q` of
// the same archive in the same run: checks, manifest, publishing and the rescan should add
// little to the download and the unpacking they must do.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench_data.h"
#include "common/ratio_reporter.h"
#include "cover_layout_templates/layout_package.h"
#include "support/http_server/http_server.h"
#include "zip/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// Writes a zip package to disk, serves it from an HTTP server inside this process, and times two
// ways of fetching and unpacking it. The functions share globals that main fills in a fixed order:
// g_base and g_archive before generate writes the archive, then g_server before the benchmarks
// run, because both bodies ask it for the URL. The reporter gets the two benchmark names as a
// pair, so these must match the registered ones.
constexpr int kTemplates = 3000;
constexpr int kPreviews = 10;
// 28u << 20 is 29,360,128 bytes, so ten previews make 280 MiB and account for nearly the whole
// package.
constexpr std::size_t kPreviewBytes = 28u << 20;

fs::path g_base;
fs::path g_archive;
// Points at a local of main and is used without a null check, so the benchmarks may run only while
// that server exists.
kanvo::testing::HttpServer* g_server = nullptr;

bool generate() {
  auto file = zip::File::create(g_archive);
  if (!file) return false;
  // Level 1 keeps generation quick; the previews are noise and stay about their size.
  zip::Writer writer(std::move(*file), {.deflate_level = 1});
  const std::string draft =
      R"({"materials": {"videos": [{"id": "b1", "name": "KANVO_BROLL 1", "type": "video"}]}, "tracks": []})";
  for (int i = 0; i < kTemplates; ++i) {
    const std::string folder = "pkg/layout-" + std::to_string(i) + "/";
    if (!writer.start_entry(folder + "preset_draft/draft_content.json")) return false;
    if (!writer.write(std::span<const char>(draft.data(), draft.size()))) return false;
  }
  // The fixed seed gives the same noise in each run, so results from different runs measure the
  // same preview bytes.
  std::mt19937_64 noise(7);
  std::string block(1u << 20, '\0');
  for (int p = 0; p < kPreviews; ++p) {
    // Preview p goes into the folder of template p, so kPreviews must not exceed kTemplates or a
    // folder would hold a video but no draft.
    if (!writer.start_entry("pkg/layout-" + std::to_string(p) + "/layout-" + std::to_string(p) + ".mp4")) return false;
    // Counts in whole 1 MiB blocks, 28 per preview. A size that is not a multiple of the block
    // would be rounded up.
    for (std::size_t done = 0; done < kPreviewBytes; done += block.size()) {
      // The block is refilled before each write; repeating one block would give the unpackers less
      // varied data.
      for (auto& c : block) c = static_cast<char>(noise());
      if (!writer.write(std::span<const char>(block.data(), block.size()))) return false;
    }
  }
  return writer.finish().has_value();
}

void BM_CurlAndUnzip(benchmark::State& state) {
  const fs::path out = g_base / "reference";
  for (auto _ : state) {
    // Later repetitions find the previous output here. Without the removal, unzip would ask before
    // overwriting files.
    fs::remove_all(out);
    fs::create_directories(out);
    // The && makes the shell's status cover both tools. Without -f, curl returns zero even for an
    // HTTP error page, but unzip then fails on that page.
    const std::string command = "curl -s -o '" + (out / "p.zip").string() + "' '" + g_server->url("/p.zip") +
                                "' && unzip -q '" + (out / "p.zip").string() + "' -d '" + (out / "x").string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl or unzip failed");
  }
}

class NoProgress final : public engine_bridge::ProgressSink {
 public:
  void send(const engine_bridge::DownloadProgress&) override {}
};

void BM_InstallLayoutPackage(benchmark::State& state) {
  cover_layout_templates::LayoutPackageServices services;
  services.download.proxies = platform::ProxySettings{};
  NoProgress progress;
  for (auto _ : state) {
    // Nothing here clears the data folder between repetitions, so the second and third installs
    // run against whatever the first left there.
    auto installed = cover_layout_templates::install_layout_template_package_inner(progress, services, g_server->url("/p.zip"),
                                                                            std::nullopt, std::nullopt);
    if (!installed) state.SkipWithError(installed.error().c_str());
  }
}

BENCHMARK(BM_CurlAndUnzip)->Repetitions(3)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallLayoutPackage)->Repetitions(3)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto folder = kanvo::bench::make_scratch_folder("kanvo-layout-package-bench");
  if (!folder) return 1;
  g_base = *folder;
  g_archive = g_base / "package.zip";
  setenv("LOCALAPPDATA", (g_base / "data").c_str(), 1);
  // curl inherits this environment, and a proxy setting could send the loopback request elsewhere.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  if (!generate()) return 1;
  kanvo::testing::HttpServer server;
  server.serve_file("/p.zip", {.path = g_archive});
  g_server = &server;
  std::printf("package %.0f MB, %d templates, %d previews\n",
              static_cast<double>(fs::file_size(g_archive)) / (1024.0 * 1024.0), kTemplates, kPreviews);
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_InstallLayoutPackage", "BM_CurlAndUnzip"}};
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(g_base, ec);
  return 0;
}
