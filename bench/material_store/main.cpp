// The material store's benchmarks run in one program on a scratch data folder; each measured
// operation is reported beside a reference doing the raw work on the same input.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ratio_reporter.h"
#include "support/temp_app_dir.h"

int main(int argc, char** argv) {
  kanvo::testing::TempDir scratch;
  setenv("KANVO_BENCH_SCRATCH", scratch.path().c_str(), 1);
  setenv("HOME", scratch.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"BM_SnapshotWithOpen", "BM_SnapshotReference"},
      {"BM_ImportFirst", "BM_ImportFirstReference"},
      {"BM_ImportRepeat", "BM_ImportRepeatReference"},
      {"BM_IndexImages", "BM_IndexImagesReference"},
      {"BM_IndexVideos", "BM_IndexVideosReference"},
  };
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
