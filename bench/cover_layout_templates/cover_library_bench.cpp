// Refreshing a cover library of 300 templates whose drafts are about 200 KB each, next to only
// reading and parsing the same 300 drafts in the same run: the analysis, the listing and the
// index it publishes should add little to the parsing it must do.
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
#include "bridge/app_handle.h"
#include "common/ratio_reporter.h"
#include "cover_layout_templates/cover_library.h"
#include "support/draft_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

constexpr int kTemplates = 300;

std::vector<fs::path> g_drafts;
// An agent kit without covers, so the library holds only the generated templates.
AppHandle g_app;

bool generate(const fs::path& library) {
  testing::DraftShape shape{.tracks = 6, .segments_per_track = 60, .materials_per_bucket = 60};
  const std::string text = to_compact(testing::generate_draft(shape));
  for (int i = 0; i < kTemplates; ++i) {
    const fs::path draft = library / ("cover-" + std::to_string(i)) / "preset_draft" / "draft_content.json";
    fs::create_directories(draft.parent_path());
    std::ofstream(draft, std::ios::binary) << text;
    g_drafts.push_back(draft);
  }
  std::printf("%d templates, draft %.0f KB each\n", kTemplates,
              static_cast<double>(fs::file_size(g_drafts.front())) / 1024.0);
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

void BM_GetCoverTemplateLibrary(benchmark::State& state) {
  for (auto _ : state) {
    auto library = cover_layout_templates::ensure_cover_template_library(&g_app);
    if (!library || (*library)["templates"].size() != kTemplates) state.SkipWithError("refresh failed");
  }
}

BENCHMARK(BM_ReadAndParseDrafts)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCoverTemplateLibrary)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto folder = kanvo::bench::make_scratch_folder("kanvo-cover-bench");
  if (!folder) return 1;
  const fs::path base = *folder;
  setenv("LOCALAPPDATA", base.c_str(), 1);
  fs::create_directories(base / "resources" / "kanvo-agent-kit");
  g_app.resource_dir = base / "resources";
  if (!generate(cover_layout_templates::cover_template_library_dir())) return 1;
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_GetCoverTemplateLibrary", "BM_ReadAndParseDrafts"}};
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
