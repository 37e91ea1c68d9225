// The mean wall time of a benchmark's iterations, kept for ratios a program prints itself.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace kanvo::bench {

// Runs `work` once per iteration of `state`; `mean` gets the mean seconds of one run.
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

}  // namespace kanvo::bench
