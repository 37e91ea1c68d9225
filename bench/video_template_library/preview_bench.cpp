// The analysis route on an analysis of 200 candidates whose preset folders hold 500 entries
// each, next to one plain walk of the same folders: the route's own work (reading, merging,
// keeping places, answering) should add little to the walks it must do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "video_template_library/video_template_preview.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// Lays out preset folders and an analysis file naming them, then times a bare directory walk
// against the analysis route. The generate step leaves the folders in g_presets for the walk and
// the request text in g_query for the route, so it must run first. The two are measured twice: by
// Google Benchmark for its table, then by best_ms, whose figures give the printed ratio.
constexpr int kCandidates = 200;
// Used for the printed summary alone; the real count comes from the loops in generate, 10 x (49 +
// 1), so the two must be changed together.
constexpr int kEntries = 500;

std::vector<fs::path> g_presets;
std::string g_query;

bool generate(const fs::path& base) {
  Json candidates = Json::array();
  for (int c = 0; c < kCandidates; ++c) {
    const fs::path dir = base / "presets" / ("preset-" + std::to_string(c));
    // 10 sub-folders of 49 files each, plus the folders themselves: 500 entries.
    for (int s = 0; s < 10; ++s) {
      const fs::path sub = dir / ("part-" + std::to_string(s));
      fs::create_directories(sub);
      for (int f = 0; f < 49; ++f) {
        // Each sub-folder gets 47 .json files, one .mp4 and one .png, so a preset holds ten of
        // each media kind among 470 others.
        const char* ext = f == 48 ? ".png" : (f == 47 ? ".mp4" : ".json");
        std::ofstream(sub / ("file-" + std::to_string(f) + ext)) << "x";
      }
    }
    g_presets.push_back(dir);
    candidates.push_back({{"preset_id", "p" + std::to_string(c)}, {"preset_path", dir.string()}, {"name", "预设"}});
  }
  const fs::path file = base / "task" / "output" / "video_template_analysis.json";
  fs::create_directories(file.parent_path());
  // The analysis names this folder as its template_dir, so it is made to exist.
  fs::create_directories(base / "template");
  std::ofstream(file) << to_pretty(Json{{"favorite_selection", {{"candidates", candidates}}},
                                        {"template_dir", (base / "template").string()}});
  // The path goes in unescaped, which works because it holds just letters, digits, slashes, dots,
  // hyphens and underscores.
  g_query = "analysis_file=" + file.string();
  return true;
}

std::size_t plain_walk() {
  std::size_t entries = 0;
  for (const auto& dir : g_presets) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // Asks each entry for its type and keeps the answer alive, so the compiler cannot drop the
      // check. A whole walk counts 200 x 500 = 100,000 entries.
      benchmark::DoNotOptimize(entry.is_directory());
      ++entries;
    }
  }
  return entries;
}

void analysis_route() {
  auto answer = video_template_library::analysis_data_response(g_query);
  // An error answer could return early and pass for a fast route, so it ends the run.
  if (answer.status != 200) std::abort();
  benchmark::DoNotOptimize(answer);
}

void BM_PlainWalk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_walk());
}
void BM_AnalysisRoute(benchmark::State& state) {
  for (auto _ : state) analysis_route();
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalysisRoute)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Returns the shortest of the rounds in milliseconds, since other work on the machine can only add
// time. With zero rounds it would return the starting 1e300.
template <class F>
double best_ms(F work, int rounds) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kanvo-preview-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path base = pattern;
  ::setenv("LOCALAPPDATA", (base / "data").c_str(), 1);
  if (!generate(base)) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Runs after the benchmarks, so both sides have already been over the same folders. The lambda
  // drops the entry count.
  const double walk_ms = best_ms([] { plain_walk(); }, 5);
  const double route_ms = best_ms(analysis_route, 5);
  std::printf("%d candidates x %d entries: plain walk %.1f ms, analysis route %.1f ms, ratio %.2f\n", kCandidates,
              kEntries, walk_ms, route_ms, route_ms / walk_ms);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
