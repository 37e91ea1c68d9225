// A console reporter that also keeps the median real time of each benchmark and, at the end,
// prints each measured benchmark's median as a ratio to the median of its reference.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace kanvo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // {measured, reference} pairs of benchmark names (without arguments).
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, reference] : pairs_) {
      const auto m = medians_.find(measured);
      const auto r = medians_.find(reference);
      if (m == medians_.end() || r == medians_.end() || r->second <= 0) continue;
      std::printf("ratio %s / %s = %.2f (medians %.3f / %.3f)\n", measured.c_str(), reference.c_str(),
                  m->second / r->second, m->second, r->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> medians_;
};

}  // namespace kanvo::bench
