// Peaks and silences over one hour of generated 8000 Hz PCM (57.6 MB), beside one plain pass
// over the same samples summing their squares, in the same run. Prints both times, their
// ratio, and the heap held during the analysis beyond the PCM bytes as a ratio to their size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "workbench_service/media_analysis.h"

namespace {

using namespace kanvo;
using namespace kanvo::editing_workbench;

constexpr std::size_t kSamples = 8000u * 3600u;

const std::string& pcm() {
  static const std::string bytes = [] {
    std::string out(kSamples * 2, '\0');
    std::mt19937 random(11);
    for (std::size_t i = 0; i < kSamples; ++i) {
      // Speech-like: loud stretches of a few seconds with quiet gaps.
      const bool loud = (i / 8000) % 7 < 5;
      const auto value = static_cast<std::int16_t>(loud ? static_cast<int>(random() % 20000) - 10000
                                                        : static_cast<int>(random() % 200) - 100);
      out[2 * i] = static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF);
      out[2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(value) >> 8);
    }
    return out;
  }();
  return bytes;
}

double g_analysis = 0;
double g_floor = 0;
std::size_t g_extra_heap = 0;

template <class Work>
void timed(benchmark::State& state, double& mean, Work work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) mean = total / static_cast<double>(state.iterations());
}

void BM_PeaksAndSilences(benchmark::State& state) {
  const PcmSamples samples = pcm_samples(pcm());
  timed(state, g_analysis, [&] {
    const std::size_t before = mallinfo2().uordblks;
    Json peaks = build_peaks(samples);
    Json periods = build_silence_periods(samples, static_cast<double>(samples.size()) / 8000);
    const std::size_t after = mallinfo2().uordblks;
    if (after > before) g_extra_heap = std::max(g_extra_heap, after - before);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("peaks + silences: %.1f ms, sum of squares: %.1f ms, ratio %.2f (goal at most 2)\n", g_analysis * 1000,
              g_floor * 1000, g_floor > 0 ? g_analysis / g_floor : 0.0);
  std::printf("heap held beyond the %zu PCM bytes: %zu bytes, ratio %.4f (goal at most 0.2)\n", pcm().size(),
              g_extra_heap, static_cast<double>(g_extra_heap) / static_cast<double>(pcm().size()));
  benchmark::Shutdown();
  return 0;
}
