// Importing a generated cover ZIP of about 500 MB (2,000 entries: one template whose draft names
// a part of its many resource files) next to `unzip -q` plus `cp -r` of the same archive in the
// same run: the checks, the reconnection and the index should add little to the unpacking and
// the copy the import must do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench_data.h"
#include "base/json.h"
#include "bridge/app_handle.h"
#include "common/ratio_reporter.h"
#include "cover_layout_templates/cover_import.h"
#include "cover_layout_templates/cover_library.h"
#include "zip/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// Counts the draft too, so there are 1,999 resource files.
constexpr int kEntries = 2000;
// 268,288 bytes each, about 511 MiB over the 1,999 resources.
constexpr std::size_t kResourceBytes = 262u << 10;
constexpr int kNamedResources = 200;

fs::path g_base;
fs::path g_archive;
AppHandle g_app;

// The draft names r0.png to r199.png, which generate() puts into the archive under
// cover/Resources; the other 1,799 files are named by nothing in it.
std::string bench_draft() {
  Json videos = Json::array();
  for (int i = 0; i < kNamedResources; ++i) {
    videos.push_back(Json{{"id", "v" + std::to_string(i)}, {"type", "photo"},
                          {"path", "##_draftpath_placeholder_##/Resources/r" + std::to_string(i) + ".png"}});
  }
  Json draft{{"materials",
              {{"texts", Json::array({Json{{"id", "title"}, {"content", R"({"text":"封面标题"})"}}})},
               {"videos", std::move(videos)}}},
             {"tracks", Json::array({Json{{"segments", Json::array({Json{
                                                          {"material_id", "title"},
                                                          {"target_timerange", {{"start", 0}, {"duration", 3000000}}}}})}}})}};
  return to_compact(draft);
}

bool generate() {
  auto file = zip::File::create(g_archive);
  if (!file) return false;
  // Level 1 keeps generation quick; the resources are noise and stay about their size.
  zip::Writer writer(std::move(*file), {.deflate_level = 1});
  const std::string draft = bench_draft();
  if (!writer.start_entry("cover/preset_draft/draft_content.json")) return false;
  if (!writer.write(std::span<const char>(draft.data(), draft.size()))) return false;
  // The fixed seed gives the same resource bytes in every run.
  std::mt19937_64 noise(11);
  std::string block(kResourceBytes, '\0');
  for (int i = 1; i < kEntries; ++i) {
    for (auto& c : block) c = static_cast<char>(noise());
    // The loop starts at 1 because the draft is the first entry, so the names run from r0.png to
    // r1998.png.
    if (!writer.start_entry("cover/Resources/r" + std::to_string(i - 1) + ".png")) return false;
    if (!writer.write(std::span<const char>(block.data(), block.size()))) return false;
  }
  // The archive is complete only after finish(), so its result decides whether there is anything
  // to measure.
  return writer.finish().has_value();
}

void BM_UnzipAndCopy(benchmark::State& state) {
  const fs::path out = g_base / "reference";
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing the folder is kept out of the timing. It must be empty each time: cp -r into an
    // existing "y" would put the copy inside it instead of creating it.
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const std::string command = "unzip -q '" + g_archive.string() + "' -d '" + (out / "x").string() + "' && cp -r '" +
                                (out / "x" / "cover").string() + "' '" + (out / "y").string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip or cp failed");
  }
  fs::remove_all(out);
}

void BM_ImportCoverTemplate(benchmark::State& state) {
  // Depends on LOCALAPPDATA, which main() points at the scratch folder before any benchmark runs;
  // the removal below deletes this whole folder.
  const fs::path library = cover_layout_templates::cover_template_library_dir();
  for (auto _ : state) {
    auto imported = cover_layout_templates::import_cover_template(&g_app, g_archive.string());
    // An import counts only if the answer lists exactly one template, which needs a library that
    // was empty before it.
    if (!imported || (*imported)["templates"].size() != 1) {
      state.SkipWithError(imported ? "not listed" : imported.error().c_str());
      break;
    }
    state.PauseTiming();
    // Empties the library for the next repetition without counting the time.
    fs::remove_all(library);
    state.ResumeTiming();
  }
}

// One import or unpacking is long enough to time alone, so each repetition is a single iteration
// and the three of them give the median. The ratio uses real time, since the CPU time of this
// process leaves out the unzip and cp it starts.
BENCHMARK(BM_UnzipAndCopy)->Repetitions(3)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCoverTemplate)->Repetitions(3)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto folder = kanvo::bench::make_scratch_folder("kanvo-cover-import-bench");
  if (!folder) return 1;
  g_base = *folder;
  g_archive = g_base / "cover.zip";
  setenv("LOCALAPPDATA", (g_base / "data").c_str(), 1);
  // An agent kit without covers, so the library holds only the imported template.
  fs::create_directories(g_base / "resources" / "kanvo-agent-kit");
  g_app.resource_dir = g_base / "resources";
  // The archive is made once, before the benchmarks, and both of them read the same file.
  if (!generate()) return 1;
  std::printf("archive %.0f MB, %d entries\n", static_cast<double>(fs::file_size(g_archive)) / (1024.0 * 1024.0),
              kEntries);
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_ImportCoverTemplate", "BM_UnzipAndCopy"}};
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error code keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(g_base, ec);
  return 0;
}
