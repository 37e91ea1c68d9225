// Media analysis over one hour of generated 8000 Hz PCM (57.6 MB).
// Time: peaks and silences over the samples in memory, beside one plain pass over the same
// samples summing their squares, in the same run. Memory: the whole analysis request (a
// stand-in FFmpeg writes the PCM to the pipe, the answer reads it, both files are written),
// its peak resident size beyond an idle process of the same kind, less the PCM bytes, as a
// ratio to them; each measured in a child process of its own. The heap that the peaks and
// silences alone hold is printed too.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "common/mean_time.h"
#include "base/text.h"
#include "support/child_peak_memory.h"
#include "workbench_service/media_analysis.h"

namespace {

using namespace kanvo;
using namespace kanvo::workbench_service;
namespace fs = std::filesystem;

constexpr std::size_t kSamples = 8000u * 3600u;

// Speech-like: loud stretches of five seconds with quiet gaps of two.
void generate(std::size_t count, const std::function<void(const char*, std::size_t)>& sink) {
  std::mt19937 random(11);
  std::string chunk;
  for (std::size_t i = 0; i < count; ++i) {
    const bool loud = (i / 8000) % 7 < 5;
    const auto value = static_cast<std::int16_t>(loud ? static_cast<int>(random() % 20000) - 10000
                                                      : static_cast<int>(random() % 200) - 100);
    chunk.push_back(static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF));
    chunk.push_back(static_cast<char>(static_cast<std::uint16_t>(value) >> 8));
    if (chunk.size() >= (1u << 20)) {
      sink(chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  sink(chunk.data(), chunk.size());
}

const std::string& pcm() {
  static const std::string bytes = [] {
    std::string out;
    out.reserve(kSamples * 2);
    generate(kSamples, [&](const char* data, std::size_t size) { out.append(data, size); });
    return out;
  }();
  return bytes;
}

double g_analysis = 0;
double g_floor = 0;
std::size_t g_analysis_heap = 0;

using kanvo::bench::timed;

void BM_PeaksAndSilences(benchmark::State& state) {
  const PcmSamples samples = pcm_samples(pcm());
  timed(state, g_analysis, [&] {
    const std::size_t before = mallinfo2().uordblks;
    Json peaks = build_peaks(samples);
    Json periods = build_silence_periods(samples, static_cast<double>(samples.size()) / 8000);
    const std::size_t after = mallinfo2().uordblks;
    if (after > before) g_analysis_heap = std::max(g_analysis_heap, after - before);
    benchmark::DoNotOptimize(peaks);
    benchmark::DoNotOptimize(periods);
  });
}

void BM_SumOfSquares(benchmark::State& state) {
  const PcmSamples samples = pcm_samples(pcm());
  timed(state, g_floor, [&] {
    double sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double value = static_cast<double>(samples[i]) / 32768.0;
      sum += value * value;
    }
    benchmark::DoNotOptimize(sum);
  });
}

BENCHMARK(BM_PeaksAndSilences)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SumOfSquares)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peak resident size of the whole request beyond an idle child, in bytes; nothing on failure.
std::optional<double> request_extra_bytes(const fs::path& work) {
  const fs::path task = work / "task";
  const fs::path tool = work / "bin" / "ffmpeg";
  const fs::path pcm_file = work / "hour.pcm";
  fs::create_directories(task / "input");
  fs::create_directories(tool.parent_path());
  std::ofstream(task / "input" / "source.mp3") << "a";
  {
    std::ofstream out(pcm_file, std::ios::binary);
    generate(kSamples, [&](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
  }
  fs::copy_file(KANVO_RUNTIME_STUB, tool, fs::copy_options::overwrite_existing);
  std::ofstream(tool.native() + ".mode") << "pcm " << pcm_file.native();
  const std::string query = "task_dir=" + path_text(task);
  std::optional<double> best;
  for (int round = 0; round < 3; ++round) {
    const auto idle = kanvo::testing::run_in_child([] { return true; });
    const auto full = kanvo::testing::run_in_child([&] {
      fs::remove_all(task / "speech");
      return media_analysis_response(query, work / "tasks.json", tool).status == 200;
    });
    if (!idle || !full) return std::nullopt;
    const double extra = (full->peak_mb - idle->peak_mb) * 1024.0 * 1024.0 - static_cast<double>(kSamples * 2);
    best = best ? std::min(*best, extra) : extra;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Measured first, while this process is small: each child starts as a copy of it.
  std::string folder = (fs::temp_directory_path() / "kanvo-media-bench-XXXXXX").native();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const auto extra = request_extra_bytes(folder);
  fs::remove_all(folder);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("peaks + silences: %.1f ms, sum of squares: %.1f ms, ratio %.2f (goal at most 2)\n", g_analysis * 1000,
              g_floor * 1000, g_floor > 0 ? g_analysis / g_floor : 0.0);
  std::printf("peaks + silences alone: heap held beyond the PCM bytes: %zu bytes, ratio %.4f\n", g_analysis_heap,
              static_cast<double>(g_analysis_heap) / static_cast<double>(kSamples * 2));
  if (extra) {
    std::printf("whole request: resident beyond the %zu PCM bytes: %.0f bytes, ratio %.3f (goal at most 0.2)\n",
                kSamples * 2, *extra, *extra / static_cast<double>(kSamples * 2));
  } else {
    std::printf("whole request: the measured run failed\n");
  }
  benchmark::Shutdown();
  return 0;
}
