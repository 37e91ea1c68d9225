// Share packages and uploads: rewriting the references of a generated 20 MB draft (100,000
// strings, 2,000 naming resources) with 1,000 replacement pairs beside parsing and
// pretty-writing the same draft; uploading a 500 MB file to a loopback server beside
// `curl -s -H 'Expect:' -F` of the same file, and the upload's peak memory growth for 500 MB and
// for 5 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "base/json.h"
#include "support/child_peak_memory.h"
#include "support/http_server/http_server.h"
#include "template_packs/share_pack.h"
#include "template_packs/share_upload.h"

namespace {

namespace fs = std::filesystem;
using kanvo::Json;

constexpr std::size_t kStrings = 100'000;
constexpr std::size_t kNaming = 2'000;
constexpr std::size_t kPairs = 1'000;

const std::string& draft_text() {
  static const std::string text = [] {
    Json items = Json::array();
    for (std::size_t i = 0; i < kStrings; ++i) {
      std::string value;
      // 100,000 / 2,000 = 50, so every fiftieth string names a clip. The clip number is i / 50,
      // from 0 to 1,999, each once; the modulo by 2 * 1,000 keeps it in that range. pairs() covers
      // clips 0 to 999, so half of the naming strings have a replacement and the other half must
      // be looked up in vain.
      if (i % (kStrings / kNaming) == 0) {
        value = fmt::format("/Users/someone/Movies/JianyingPro/Combination/Resources/clips/clip_{}.mp4",
                            (i / (kStrings / kNaming)) % (2 * kPairs));
      } else {
        value = fmt::format("segment {} text with some words to read through, 字幕 {} and an id {:016x}; "
                            "a second sentence of the same length keeps the draft near its real size",
                            i, i, i * 0x9e3779b97f4a7c15ull);
      }
      items.push_back(Json{{"id", fmt::format("{:08}", i)}, {"value", value}, {"start", i * 33}, {"scale", 1.5}});
    }
    return kanvo::to_compact(Json{{"materials", items}});
  }();
  return text;
}

// Each pair maps a clip's relative path to a name of 32 hex digits and .jpg. The factor 7919 keeps
// the names distinct: clip 1 becomes 28 zeros followed by 1eef.
std::vector<kanvo::template_packs::StillReplacement> pairs() {
  std::vector<kanvo::template_packs::StillReplacement> out;
  for (std::size_t i = 0; i < kPairs; ++i) {
    out.push_back({fmt::format("clips/clip_{}.mp4", i), fmt::format("{:032x}.jpg", i * 7919)});
  }
  return out;
}

void BM_RewriteJsonResourceRefs(benchmark::State& state) {
  const Json parsed = kanvo::parse_json(draft_text()).value();
  const auto replacements = pairs();
  bool changed = false;
  for (auto _ : state) {
    state.PauseTiming();
    // The rewrite works in place, so a second pass over the same draft would find the clips
    // already renamed. Each pass gets a fresh copy, made while the clock is stopped.
    Json copy = parsed;
    state.ResumeTiming();
    changed = kanvo::template_packs::rewrite_json_resource_refs(copy, replacements);
    benchmark::DoNotOptimize(copy);
  }
  // Checks the flag of the last pass, so a rewrite that matched nothing is not reported as a fast
  // one.
  if (!changed) state.SkipWithError("nothing was rewritten");
  state.counters["draft_MB"] = static_cast<double>(draft_text().size()) / 1e6;
}

void BM_ParseAndPrettyWrite(benchmark::State& state) {
  for (auto _ : state) {
    const Json parsed = kanvo::parse_json(draft_text()).value();
    std::string pretty = kanvo::to_pretty(parsed);
    benchmark::DoNotOptimize(pretty);
  }
}

// ---- Upload ----

struct UploadFixture {
  fs::path dir;
  kanvo::testing::HttpServer server;
};

// The fixture is allocated and never deleted, so its folder path and server outlive all static
// objects and the exit handler may still call this function. It is built once, on the first call.
UploadFixture& upload_fixture() {
  static UploadFixture* f = [] {
    auto* out = new UploadFixture;
    out->dir = fs::temp_directory_path() / ("kanvo-share-bench-" + std::to_string(::getpid()));
    fs::create_directories(out->dir);
    for (const std::size_t mb : {5, 500}) {
      std::ofstream file(out->dir / fmt::format("file_{}.zip", mb), std::ios::binary);
      // One block of 1 MiB is written mb times, so the files hold 5 and 500 MiB and making them
      // needs little memory. The block is fixed by its formula, so each run uploads the same
      // bytes.
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (std::size_t i = 0; i < mb; ++i) file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out->server.discard_bodies(true);
    out->server.handle("/api/share-uploads",
                       [](const kanvo::testing::RecordedRequest&) { return kanvo::testing::Reply::json(200, Json{{"ok", true}}); });
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(upload_fixture().dir, ec);
    });
    return out;
  }();
  return *f;
}

bool upload_once(const fs::path& file) {
  UploadFixture& f = upload_fixture();
  const kanvo::template_packs::ShareUploadSettings settings{.official_base_url = f.server.url("")};
  auto result = kanvo::template_packs::upload_share_source(settings, {file.string(), f.server.url(""), "token", {}, {}});
  return result.has_value();
}

void BM_UploadShareSource(benchmark::State& state) {
  // This call must stand in the parent, before any child is started: the files and the server then
  // exist already, and the child finds them through its copy of the pointer. A first call inside
  // the child would build the whole fixture there and add to the memory being measured.
  UploadFixture& f = upload_fixture();
  // The argument is the size in the file's name, so it has to be one of the sizes upload_fixture()
  // writes, 5 or 500.
  const fs::path file = f.dir / fmt::format("file_{}.zip", state.range(0));
  double peak = 0;
  for (auto _ : state) {
    auto run = kanvo::testing::run_in_child([&] { return upload_once(file); });
    if (!run) {
      state.SkipWithError("upload failed");
      break;
    }
    peak = run->growth_mb;
  }
  // Growth above the child's size at its start: the forked child shares the parent's pages.
  state.counters["peak_growth_MB"] = peak;
}

void BM_CurlUpload(benchmark::State& state) {
  UploadFixture& f = upload_fixture();
  // "Expect:" stops curl waiting for a 100 Continue the test server never sends; the client
  // measured beside it sends no Expect header either.
  const std::string command = fmt::format("curl -s -o /dev/null -H 'Expect:' -F 'file=@{}' '{}'", (f.dir / "file_500.zip").string(),
                                          f.server.url("/api/share-uploads"));
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
}

BENCHMARK(BM_ParseAndPrettyWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteJsonResourceRefs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(3);
// Running both sizes shows whether memory follows the file: similar growth for 5 and 500 means
// that the upload does not hold the whole file at once.
BENCHMARK(BM_UploadShareSource)->Arg(500)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
