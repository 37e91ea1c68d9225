// extract_zip on the generated archive, into a fresh target each iteration.
#include <benchmark/benchmark.h>

#include "corpus.h"
#include "zip/extract.h"

namespace {

void BM_ExtractZip(benchmark::State& state) {
  // Fetched before the timed loop, so generating the archive on first use is not measured.
  auto archive = kanvo::zip::bench::cached_archive();
  if (!archive) {
    state.SkipWithError(archive.error().c_str());
    return;
  }
  auto target = archive->parent_path() / "bench-target";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Deleting the last iteration's output, or what an earlier run left, stays off the clock.
    state.PauseTiming();
    std::filesystem::remove_all(target);
    state.ResumeTiming();
    auto result = kanvo::zip::extract_zip(*archive, target);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    // Counts the archive's own size, so the reported rate is compressed bytes per second.
    bytes += std::filesystem::file_size(*archive);
  }
  std::filesystem::remove_all(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
