// The subtitle-preset analysis of one large preset (about 20 MB of draft with thousands of
// segments and nested drafts) against parsing the same file once: the scans analyse hundreds
// of presets, so the walk should cost little beyond the parse. Prints the median ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/json.h"
#include "preset_library/subtitle_preset.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"

namespace {

using namespace kanvo;
namespace fs = std::filesystem;

// One generated draft is written to a temporary folder once, and both sides then work from that
// file. The parse side reads and parses it; the analysis side gets the preset folder together with
// a manifest built in memory. main runs the registered benchmarks first, then seven alternating
// rounds, and prints the ratio of the two medians before it removes the folder.
struct Fixture {
  fs::path dir;
  fs::path draft_path;
  std::size_t bytes = 0;
  Json manifest = Json::object();
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture made;
    made.dir = fs::temp_directory_path() / fmt::format("kanvo-preset-bench-{}", ::getpid());
    // analyze_once passes only the preset folder, while parse_once opens this path itself, so the
    // file must lie where the analysis looks for it.
    made.draft_path = made.dir / "preset_draft" / "draft_content.json";
    kanvo::testing::DraftShape shape;
    // The top level alone holds 12 x 1,500 = 18,000 segments; the nested drafts come on top of
    // that.
    shape.tracks = 12;
    shape.segments_per_track = 1500;
    shape.materials_per_bucket = 3000;
    shape.nested_drafts = 20;
    shape.nesting_depth = 2;
    shape.nested_scale = 0.05;
    const std::string text = to_compact(kanvo::testing::generate_draft(shape));
    // No folder is created beforehand, so this relies on write_file to make the missing parent
    // folders.
    kanvo::testing::write_file(made.draft_path, text);
    made.bytes = text.size();
    made.manifest = Json{{"name", "bench"}, {"rough_cut_duration", 15000}, {"width", 1080}, {"height", 1920}};
    return made;
  }();
  return f;
}

// The file is read anew each time, so the baseline includes the read as well as the parse.
void parse_once(const Fixture& f) {
  auto text = read_regular_file(f.draft_path);
  auto parsed = parse_json(*text);
  benchmark::DoNotOptimize(parsed);
}

// The manifest comes ready made from the fixture, so building it is not part of the measured time.
void analyze_once(const Fixture& f) {
  Json record = preset_library::analyze_subtitle_preset(f.dir, "bench", f.manifest);
  benchmark::DoNotOptimize(record);
}

void BM_ParseDraftFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) parse_once(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.counters["draft_MB"] = static_cast<double>(f.bytes) / 1e6;
}
// Without a fixed iteration count the framework repeats the work until its timing is stable
// enough.
BENCHMARK(BM_ParseDraftFile)->Unit(benchmark::kMillisecond);

void BM_AnalyzeSubtitlePreset(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) analyze_once(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_AnalyzeSubtitlePreset)->Unit(benchmark::kMillisecond);

// Sorts the measured times and returns the middle one, so runs must be at least 1. main passes 1,
// which makes the result simply the time of that single run.
template <class Work>
double median_ms(Work work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  // Interleaved medians, so both sides see the same machine load.
  const Fixture& f = fixture();
  std::vector<double> parse;
  std::vector<double> analyze;
  for (int round = 0; round < 7; ++round) {
    // Single runs are taken in turn, so a slow phase of the machine does not fall on one side
    // alone.
    parse.push_back(median_ms([&] { parse_once(f); }, 1));
    analyze.push_back(median_ms([&] { analyze_once(f); }, 1));
  }
  // Each side is sorted separately, and index 3 of seven is its median. The ratio is therefore one
  // median over the other, not the median of the ratios per round.
  std::sort(parse.begin(), parse.end());
  std::sort(analyze.begin(), analyze.end());
  const double p = parse[parse.size() / 2];
  const double a = analyze[analyze.size() / 2];
  std::printf("draft %.1f MB: parse median %.1f ms, analysis median %.1f ms, ratio %.3f (goal at most 1.2)\n",
              static_cast<double>(f.bytes) / 1e6, p, a, a / p);
  std::error_code ec;
  fs::remove_all(f.dir, ec);
  benchmark::Shutdown();
  return 0;
}
