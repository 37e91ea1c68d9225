// Backing up a preset of about 300 MB (twenty 10 MB clips plus small files) whose draft names
// 200 shared resources of 0.5 MB each, next to `cp -r` of the same two folders in the same run:
// the backup's own work (type checks, reference collection, de-duplication) should add little
// to the copying it must do.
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
#include "base/json.h"
#include "common/ratio_reporter.h"
#include "video_template_library/preset_backup.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

// Generates a preset folder and a shared resource folder, then times two ways of copying them: the
// library's backup call and a shell command. The paths in g_base, g_preset and g_resources tie the
// steps together: main sets the first, generate derives the other two, and the benchmarks read
// them. Each benchmark writes to its own folder under g_base, so neither disturbs the other's
// output or the sources. The reporter then receives the two benchmark names as a pair.
constexpr int kClips = 20;
constexpr std::size_t kClipBytes = 10u << 20;
constexpr int kResources = 200;
constexpr std::size_t kResourceBytes = 512u << 10;

fs::path g_base;
fs::path g_preset;
fs::path g_resources;

// Writes size bytes by repeating one 64 KiB block, cutting the last write short when needed: a
// clip takes 160 full writes, a 2,048-byte file a single partial one. The seed shifts the byte
// pattern, so seeds 0 to 199 give every resource different content.
void write_bytes(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::string block(1u << 16, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131u + seed) & 0xff);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

bool generate() {
  const fs::path combination = g_base / "Presets" / "Combination";
  g_preset = combination / "大片模板";
  g_resources = combination / "Resources";
  Json videos = Json::array();
  for (int i = 0; i < kResources; ++i) {
    // Spreads the files over ten folders, 20 in each; i = 13 gives effects/3/res13.png.
    const std::string rel = "effects/" + std::to_string(i % 10) + "/res" + std::to_string(i) + ".png";
    write_bytes(g_resources / rel, kResourceBytes, static_cast<unsigned>(i));
    // Each resource named twice, once in another letter case, as drafts do.
    videos.push_back({{"id", "m" + std::to_string(i)}, {"path", "/Users/a/Presets/Combination/Resources/" + rel}});
    // Swaps the last three letters for capitals, so i = 13 is also named
    // Resources/effects/3/res13.PNG. The entry above uses an absolute path that does not lie under
    // g_base. The draft therefore holds 400 entries for 200 files, and neither spelling is the
    // file's actual path on disk.
    videos.push_back({{"id", "n" + std::to_string(i)}, {"path", "Resources/" + rel.substr(0, rel.size() - 3) + "PNG"}});
  }
  for (int i = 0; i < kClips; ++i) write_bytes(g_preset / "media" / ("clip" + std::to_string(i) + ".mp4"), kClipBytes, 7u + i);
  for (int i = 0; i < 50; ++i) write_bytes(g_preset / "meta" / ("f" + std::to_string(i) + ".json"), 2048, 3u);
  const Json draft = {{"materials", {{"videos", videos}}}, {"tracks", Json::array()}};
  fs::create_directories(g_preset / "preset_draft");
  std::ofstream(g_preset / "preset_draft" / "draft_content.json", std::ios::binary) << to_compact(draft);
  return true;
}

void BM_PresetBackup(benchmark::State& state) {
  const fs::path parent = g_base / "backup";
  for (auto _ : state) {
    auto answer = video_template_library::copy_template_preset_backup(g_preset, parent, "tpl");
    // The answer has two levels: the call itself can fail, or it can succeed and hold no value.
    // Both count as a failed backup here.
    if (!answer || !answer->has_value()) state.SkipWithError("backup failed");
  }
}

void BM_CpReference(benchmark::State& state) {
  const fs::path target = g_base / "cp";
  for (auto _ : state) {
    // The backup removes the old copy first; so does the reference.
    fs::remove_all(target);
    fs::create_directories(target);
    // The targets must not exist yet, or cp -r would put the copy inside the old folder instead of
    // making it under the given name. The && lets a failure of the first copy reach the exit
    // status checked below.
    const std::string command = "cp -r '" + g_preset.string() + "' '" + (target / "preset").string() + "' && cp -r '" +
                                g_resources.string() + "' '" + (target / "Resources").string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
}

// One iteration per repetition means one full copy per sample. The first repetition finds no
// earlier copy to remove, while the other four do.
BENCHMARK(BM_CpReference)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetBackup)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto folder = kanvo::bench::make_scratch_folder("kanvo-backup-bench");
  if (!folder) return 1;
  // Set before generate and the benchmarks, which all build their paths from it.
  g_base = *folder;
  if (!generate()) return 1;
  std::printf("preset %d x %zu MB clips, %d resources of %zu KB\n", kClips, kClipBytes >> 20, kResources,
              kResourceBytes >> 10);

  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_PresetBackup", "BM_CpReference"}};
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // With an error_code, a failed removal does not throw, so the exit code still reflects the
  // benchmark run.
  fs::remove_all(g_base, ec);
  return 0;
}
