// Listing a local library of 1,000 templates whose configuration files hold 50 KB each,
// next to reading and parsing the same 1,000 files with the same JSON library: the listing's
// own work (catalogue, folder checks, sorting) should add little to the reads it must do.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/helpers.h"
#include "base/json.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "common/ratio_reporter.h"
#include "video_template_library/local_library.h"
#include "video_template_library/template_folders.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::video_template_library;

// Builds a throw-away template library on disk, then times two passes over it with Google
// Benchmark. The generate step writes the configuration files and the index, and leaves the file
// paths in g_configs and the resource folder in g_app. Both passes read that shared state, so
// generation has to finish before any benchmark runs. One pass opens the files straight from
// g_configs, while the other hands g_app to the library's listing call and checks how many
// templates come back.
constexpr int kTemplates = 1000;
constexpr std::size_t kConfigBytes = 50 * 1024;

AppHandle g_app;
std::vector<fs::path> g_configs;

std::string config_text(int n) {
  Json slots = Json::array();
  std::size_t size = 0;
  // The loop stops on an estimate, not on the final text: each slot is measured printed alone,
  // plus six bytes for its place in the array. The last slot is added whole, so the estimate ends
  // at or just past 51,200.
  for (int i = 0; size < kConfigBytes; ++i) {
    Json slot = {{"index", i}, {"sample_text", "示例字幕第" + std::to_string(i) + "行"}, {"duration_ms", 1500},
                 {"enabled", i % 3 != 0}, {"template", n}};
    size += to_pretty(slot).size() + 6;
    slots.push_back(std::move(slot));
  }
  return to_pretty(Json{{"schema", 1}, {"slots", slots}});
}

bool generate(const fs::path& base) {
  fs::create_directories(base / "res" / "kanvo-agent-kit");
  // Must be set before the records are built, because tool_dir and skill_dir below are worked out
  // from g_app.
  g_app.resource_dir = base / "res";
  const fs::path library = app_data_dir() / "video-templates-local";
  std::vector<LocalHotTemplateRecord> records;
  for (int n = 0; n < kTemplates; ++n) {
    const std::string slug = "template-" + std::to_string(n);
    const fs::path dir = library / slug;
    fs::create_directories(dir);
    const fs::path config = dir / (slug + ".template.json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the index is written.
    std::ofstream(config, std::ios::binary) << config_text(n);
    g_configs.push_back(config);
    LocalHotTemplateRecord r;
    r.slug = slug;
    r.name = "模板 " + std::to_string(n);
    r.template_dir = display_path(dir);
    r.template_config_file = display_path(config);
    r.tool_dir = display_path(kanvo_agent_kit_dir(&g_app));
    r.skill_dir = display_path(video_template_skill_dir(&g_app));
    r.tags = {"口播", "竖屏"};
    r.orientation = "portrait";
    r.duration_ms = 15000;
    r.template_kind = "standard";
    r.created_at = 1700000000;
    // Gives 97 distinct times for 1,000 records, so ties are common: templates 0, 97 and 194 all
    // get 1700000000.
    r.updated_at = 1700000000 + static_cast<std::uint64_t>(n % 97);
    records.push_back(std::move(r));
  }
  return write_local_video_template_index(records).has_value();
}

void read_and_parse_configs() {
  for (const auto& path : g_configs) {
    auto value = json_file_value(path);
    benchmark::DoNotOptimize(value);
  }
}

void list_templates() {
  auto listed = list_local_video_templates(&g_app);
  // A listing that dropped records would do less work and look faster, so a wrong count ends the
  // run instead of giving a figure.
  if (listed.templates.size() != kTemplates) std::abort();
  benchmark::DoNotOptimize(listed);
}

void BM_ReadAndParseConfigs(benchmark::State& state) {
  for (auto _ : state) read_and_parse_configs();
}

void BM_ListLocalVideoTemplates(benchmark::State& state) {
  for (auto _ : state) list_templates();
}

// The headline ratio is taken from the medians of these repetitions, the figures the table shows.
BENCHMARK(BM_ReadAndParseConfigs)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListLocalVideoTemplates)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/kanvo-library-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path base = pattern;
  ::setenv("LOCALAPPDATA", (base / "data").c_str(), 1);
  // Runs after LOCALAPPDATA is set, since generate asks app_data_dir where the library goes.
  if (!generate(base)) return 1;

  std::printf("%d templates with %zu KB configurations\n", kTemplates, kConfigBytes / 1024);
  benchmark::Initialize(&argc, argv);
  // These strings repeat the function names given to BENCHMARK, so renaming either function means
  // changing them here too.
  kanvo::bench::RatioReporter reporter(
      std::vector<std::pair<std::string, std::string>>{{"BM_ListLocalVideoTemplates", "BM_ReadAndParseConfigs"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
