// Scanning a layout library of 100 templates whose drafts are about 1 MB each, next to only
// reading and parsing the same 100 drafts in the same run: the scan's own work (slot and
// position walks, layout.json, both index files) should add little to the parsing it must do.
// The rebuild (write-back of every layout.json, the index written twice) is reported beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench_data.h"
#include "base/helpers.h"
#include "base/json.h"
#include "common/ratio_reporter.h"
#include "cover_layout_templates/layout_library.h"
#include "support/draft_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// Fills a scratch library with generated layout templates, then times a plain read and parse of
// their drafts, a scan, and a rebuild. The scans get no path: they find the library through the
// environment that main sets first, while the parse baseline walks the paths that generate saved
// in g_drafts. The benchmarks run in registration order on the same files, so the rebuild works on
// what the earlier scans left.
constexpr int kTemplates = 100;

std::vector<fs::path> g_drafts;

// Adds one KANVO_AROLL and three KANVO_BROLL videos to a generated draft. The index makes the
// aroll id differ between templates, while the broll ids repeat in each of them.
Json template_draft(int index) {
  testing::DraftShape shape{.tracks = 10, .segments_per_track = 200, .materials_per_bucket = 280};
  Json draft = testing::generate_draft(shape);
  Json& videos = draft["materials"]["videos"];
  videos.push_back({{"id", "aroll-" + std::to_string(index)}, {"name", "KANVO_AROLL 口播"}, {"type", "video"}});
  for (int b = 0; b < 3; ++b) {
    videos.push_back({{"id", "broll-" + std::to_string(b)}, {"name", "KANVO_BROLL 素材"}, {"type", "video"}});
  }
  // Only the aroll material is placed on this track, at half scale and moved by 0.4 in y, so its
  // segment has a clip position to read. Its material_id must equal the id pushed above.
  // Json::array makes segments a one-element array regardless of how the nested braces would
  // otherwise be read.
  draft["tracks"].push_back(
      {{"type", "video"},
       {"segments", Json::array({{{"material_id", "aroll-" + std::to_string(index)},
                                  {"clip", {{"scale", {{"x", 0.5}, {"y", 0.5}}}, {"transform", {{"y", 0.4}}}}}}})}});
  return draft;
}

bool generate(const fs::path& library) {
  for (int i = 0; i < kTemplates; ++i) {
    const fs::path folder = library / ("layout-" + std::to_string(i));
    fs::create_directories(folder / "preset_draft");
    const fs::path draft = folder / "preset_draft" / "draft_content.json";
    // The temporary stream closes at the end of this statement, so the draft is complete on disk
    // before file_size reads it below.
    std::ofstream(draft, std::ios::binary) << to_compact(template_draft(i));
    std::ofstream(folder / "layout.json", std::ios::binary)
        << R"({"name": "版式 )" << i << R"(", "ai_auto_use": true, "template_mode": "visual_with_text"})";
    g_drafts.push_back(draft);
  }
  // The first draft stands for all of them: sizes differ only by the digits of the index, which
  // appears twice, so layout-42 is two bytes longer than layout-7.
  std::printf("%d templates, draft %.2f MB each\n", kTemplates,
              static_cast<double>(fs::file_size(g_drafts.front())) / (1024.0 * 1024.0));
  return true;
}

void BM_ReadAndParseDrafts(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& draft : g_drafts) {
      auto bytes = read_regular_file(draft);
      if (!bytes || !parse_json(*bytes)) state.SkipWithError("parse failed");
    }
  }
}

void BM_Scan(benchmark::State& state) {
  for (auto _ : state) {
    auto scanned = cover_layout_templates::scan_layout_templates_inner(false);
    // A scan that dropped templates would look faster, so any count other than 100 is reported as
    // an error instead of a time.
    if (!scanned || scanned->templates.size() != kTemplates) state.SkipWithError("scan failed");
  }
}

void BM_Rebuild(benchmark::State& state) {
  for (auto _ : state) {
    auto scanned = cover_layout_templates::scan_layout_templates_inner(true);
    if (!scanned || scanned->templates.size() != kTemplates) state.SkipWithError("rebuild failed");
  }
}

// One iteration per repetition means each of the five samples is a single full pass over the
// library, and only their aggregates are printed.
BENCHMARK(BM_ReadAndParseDrafts)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto folder = kanvo::bench::make_scratch_folder("kanvo-layout-bench");
  if (!folder) return 1;
  const fs::path base = *folder;
  // Must come before user_layout_template_dir is called below, so that a folder derived from this
  // variable lies inside the scratch folder.
  setenv("LOCALAPPDATA", base.c_str(), 1);
  if (!generate(cover_layout_templates::user_layout_template_dir())) return 1;
  benchmark::Initialize(&argc, argv);
  // Both scans are set against the same parse baseline; the names must match the registered
  // functions.
  kanvo::bench::RatioReporter reporter({{"BM_Scan", "BM_ReadAndParseDrafts"}, {"BM_Rebuild", "BM_ReadAndParseDrafts"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
