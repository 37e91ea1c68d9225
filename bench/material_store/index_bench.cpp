// The classified-folder index on generated trees. Images: 20,000 files in 100 tag folders,
// against a plain recursive listing of the same tree plus writing a document of the same size
// with the project's JSON writer. Videos: 300 files probed by the runtime stand-in as ffprobe,
// against starting that stand-in 300 times through run_process with the same arguments.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "common/bench_data.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_index.h"
#include "platform/process.h"
#include "support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::material_store;

// These benchmarks build their input trees outside the timed loops, and both sides of a pair use
// the same tree, so each reference works on the files the index sees. The trees live under the
// scratch folder and are made by whichever benchmark asks first; later calls reuse them. The
// indexing benchmarks also put a fake ffprobe into the runtime folder before they start. Results
// go out as counters, which let a reader check that both sides handled the same number of files
// and wrote documents of similar size.
constexpr int kImageFolders = 100;
constexpr int kImagesPerFolder = 200;
constexpr int kVideos = 300;
// The stream and the container give different durations, and both are JSON strings rather than
// numbers. place_probe_stand_in writes this text to the mode file beside the program.
constexpr const char* kProbeAnswer = R"(print {"streams":[{"duration":"2.5"}],"format":{"duration":"3"}})";

// The program's main sets the variable to its temporary folder. The null check matters because
// getenv returns null when it is unset, and a path cannot be built from null.
fs::path scratch(std::string_view name) {
  const char* root = std::getenv("KANVO_BENCH_SCRATCH");
  return fs::path(root != nullptr ? root : "/tmp") / name;
}

// Only the stand-in in the ffmpeg runtime folder answers as ffprobe.
fs::path place_probe_stand_in() {
  kanvo::bench::use_bench_data_dir("index");
  // An empty PATH keeps a lookup by name from finding an installed ffprobe. The change holds for
  // the whole process, so code that runs later must start programs by path, as
  // BM_IndexVideosReference does.
  setenv("PATH", "", 1);
  const fs::path dir = engine_bridge::ffmpeg_runtime_dir();
  fs::create_directories(dir);
  // The program is copied only when absent, while the answer below is rewritten on each call, so a
  // new kProbeAnswer takes effect even in a folder that already exists.
  if (!fs::exists(dir / "ffprobe")) fs::copy_file(KANVO_RUNTIME_STUB, dir / "ffprobe");
  kanvo::testing::write_file(dir / "ffprobe.mode", kProbeAnswer);
  return dir / "ffprobe";
}

// An existing root counts as a complete tree, so new folder or file counts take effect only in a
// fresh scratch folder. Image numbers restart in each folder: f = 7, i = 12 gives 标签007/图0012.jpg.
fs::path image_tree() {
  const fs::path root = scratch("index-images");
  if (!fs::exists(root)) {
    for (int f = 0; f < kImageFolders; ++f) {
      const fs::path folder = root / fmt::format("标签{:03}", f);
      fs::create_directories(folder);
      for (int i = 0; i < kImagesPerFolder; ++i) kanvo::testing::write_file(folder / fmt::format("图{:04}.jpg", i), "");
    }
  }
  return root;
}

fs::path video_tree() {
  const fs::path root = scratch("index-videos");
  if (!fs::exists(root)) {
    fs::create_directories(root / "人物");
    // BM_IndexVideosReference builds these names again instead of listing the folder, so the
    // pattern and the tag folder must stay the same in both places.
    for (int i = 0; i < kVideos; ++i) kanvo::testing::write_file(root / "人物" / fmt::format("clip{:03}.mp4", i), "");
  }
  return root;
}

void BM_IndexImages(benchmark::State& state) {
  place_probe_stand_in();
  const std::string root = image_tree().string();
  std::size_t total = 0;
  for (auto _ : state) {
    auto answer = index_sucai_classified_directory(root);
    if (!answer) state.SkipWithError(answer.error().c_str());
    // SkipWithError does not leave the loop body, so the answer is tested again before it is read,
    // and a failed run reports 0 files.
    total = answer ? (*answer)["scan"]["total"].get<std::size_t>() : 0;
  }
  state.counters["files"] = static_cast<double>(total);
  state.counters["cache_bytes"] = static_cast<double>(fs::file_size(fs::path(root) / "material-cache.json"));
}

void BM_IndexImagesReference(benchmark::State& state) {
  const fs::path root = image_tree();
  std::size_t total = 0;
  for (auto _ : state) {
    Json materials = Json::array();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // The extension test also passes over material-cache.json, which sits in the root of this
      // tree once the index has run. The count therefore stays at 20,000 whichever benchmark runs
      // first.
      if (!entry.is_regular_file() || entry.path().extension() != ".jpg") continue;
      materials.push_back(Json{{"duration", 0.0},
                               {"full_path", entry.path().string()},
                               {"material_type", "image"},
                               {"name", entry.path().filename().string()},
                               {"tag", entry.path().parent_path().filename().string()}});
    }
    // The count is taken here because the next statement moves the array into the document.
    total = materials.size();
    const Json document{{"author", "tolvermin"}, {"invalid_materials", Json::array()},
                        {"material_dir", root.string()}, {"materials", std::move(materials)}, {"update_time", 0}};
    // The document goes beside the tree, not into it, so the listing in a later repetition does
    // not meet it.
    if (auto written = atomic_write_pretty_json(scratch("reference-cache.json"), document); !written) {
      state.SkipWithError(written.error().c_str());
    }
  }
  state.counters["files"] = static_cast<double>(total);
  state.counters["cache_bytes"] = static_cast<double>(fs::file_size(scratch("reference-cache.json")));
}

void BM_IndexVideos(benchmark::State& state) {
  place_probe_stand_in();
  const std::string root = video_tree().string();
  std::size_t measured = 0;
  for (auto _ : state) {
    auto answer = index_sucai_classified_directory(root);
    if (!answer) state.SkipWithError(answer.error().c_str());
    measured = answer ? (*answer)["scan"]["inserted_or_changed"].get<std::size_t>() : 0;
  }
  state.counters["videos_measured"] = static_cast<double>(measured);
}

void BM_IndexVideosReference(benchmark::State& state) {
  const fs::path ffprobe = place_probe_stand_in();
  const fs::path root = video_tree();
  std::size_t started = 0;
  for (auto _ : state) {
    // The count restarts with each pass, so the counter shows the last pass alone: 300 when every
    // start succeeded. A failed start lowers it without marking the benchmark as failed.
    started = 0;
    for (int i = 0; i < kVideos; ++i) {
      platform::ProcessRequest request;
      request.program = ffprobe;
      request.args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height,duration,avg_frame_rate:format=duration", "-of", "json",
                      (root / "人物" / fmt::format("clip{:03}.mp4", i)).string()};
      auto outcome = platform::run_process(request);
      if (outcome && outcome->succeeded()) ++started;
    }
  }
  state.counters["stand_in_runs"] = static_cast<double>(started);
}

// One iteration per repetition makes each repetition a single full pass. main pairs these
// benchmarks with their references by name, so a renamed function needs the same change there.
BENCHMARK(BM_IndexImages)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);
BENCHMARK(BM_IndexImagesReference)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);
BENCHMARK(BM_IndexVideos)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);
BENCHMARK(BM_IndexVideosReference)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(1);

}  // namespace
