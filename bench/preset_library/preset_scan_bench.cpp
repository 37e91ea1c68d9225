// The list of a JianyingPro preset folder holding 300 presets with drafts of about 500 KB,
// against parsing the same drafts once: the scan's own work beyond the parse should be small.
// Prints the median ratio of interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/json.h"
#include "preset_library/preset_scan.h"
#include "support/draft_generator.h"
#include "support/preset_fixture.h"

namespace {

using namespace kanvo;
namespace fs = std::filesystem;

// A temporary preset folder is generated once and then only read, by a loop that parses each draft
// and by the scan under test. The scan receives no folder, so it depends on LOCALAPPDATA, which
// the fixture sets; the fixture must therefore be built before the first scan. The registered
// benchmarks run first, and main then times both sides in alternating rounds and prints the ratio
// of their medians.
constexpr int kPresets = 300;

// The draft paths are kept so that parse_all can open the files directly, without any search of
// the folder.
struct Fixture {
  fs::path root;
  fs::path combination;
  std::vector<fs::path> drafts;
  std::size_t bytes = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture made;
    made.root = fs::temp_directory_path() / fmt::format("kanvo-scan-bench-{}", ::getpid());
    setenv("LOCALAPPDATA", (made.root / "local").c_str(), 1);
    made.combination = kanvo::testing::make_jianying_tree(made.root / "local").combination;
    kanvo::testing::DraftShape shape;
    // Six tracks of 180 segments give 1,080 segments for each draft.
    shape.tracks = 6;
    shape.segments_per_track = 180;
    shape.materials_per_bucket = 120;
    for (int i = 0; i < kPresets; ++i) {
      kanvo::testing::PresetFolderSpec spec;
      spec.folder_name = fmt::format("preset-{:03}", i);
      spec.id = fmt::format("id-{:03}", i);
      // Names count down while folder names count up: preset-000 is called 预设 300 and preset-299
      // is 预设 001. Folder order is thus never name order.
      spec.name = fmt::format("预设 {:03}", kPresets - i);
      Json draft = kanvo::testing::generate_draft(shape);
      draft["id"] = spec.folder_name;  // no two drafts alike
      spec.draft_text = to_compact(draft);
      made.bytes += spec.draft_text->size();
      const fs::path folder = kanvo::testing::make_preset_folder(made.combination, spec);
      // This has to match the place where make_preset_folder puts the draft, since parse_all opens
      // exactly this path.
      made.drafts.push_back(folder / "preset_draft" / "draft_content.json");
    }
    return made;
  }();
  return f;
}

// Reading the file is timed along with parsing. Each parsed document is also destroyed within the
// loop, so freeing it counts too, and only one is in memory at a time.
void parse_all(const Fixture& f) {
  for (const fs::path& draft : f.drafts) {
    auto text = read_regular_file(draft);
    auto parsed = parse_json(*text);
    benchmark::DoNotOptimize(parsed);
  }
}

// The fixture is not read, but asking for it means a caller must have built it, and with it the
// environment variable the scan relies on.
void scan_all(const Fixture&) {
  auto result = preset_library::scan_local_presets(std::nullopt);
  benchmark::DoNotOptimize(result);
}

void BM_ParseDrafts(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) parse_all(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ParseDrafts)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanLocalPresets(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) scan_all(f);
  // Both benchmarks report the same byte count per iteration, so their throughput figures can be
  // compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ScanLocalPresets)->Iterations(3)->Unit(benchmark::kMillisecond);

template <class Work>
double timed_ms(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Works on its own copy, so the caller's list keeps its order. With the five rounds of main it
// picks index 2; an empty list is not allowed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  // Interleaved, so both sides see the same machine load.
  const Fixture& f = fixture();
  std::vector<double> parse;
  std::vector<double> scan;
  for (int round = 0; round < 5; ++round) {
    parse.push_back(timed_ms([&] { parse_all(f); }));
    scan.push_back(timed_ms([&] { scan_all(f); }));
  }
  const double p = median(parse);
  const double s = median(scan);
  // The ratio is scan over parse, so 1.0 would mean that the scan costs no more than reading and
  // parsing the drafts.
  std::printf("%d presets, drafts %.0f KB on average: parse median %.1f ms, scan median %.1f ms, ratio %.3f (goal at most 1.3)\n",
              kPresets, static_cast<double>(f.bytes) / kPresets / 1e3, p, s, s / p);
  // With the error code argument a failed removal does not throw, so the program still shuts down
  // normally after printing its result.
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
