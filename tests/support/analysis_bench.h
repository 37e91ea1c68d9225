// The driver of the analysis benchmarks: a preset generated once in a temporary folder, the
// analysis next to reading and parsing the same draft file with the same JSON module, and
// both peak resident sizes, each measured in a child process of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "support/child_peak_memory.h"
#include "support/temp_app_dir.h"

namespace kanvo::testing {

struct AnalysisBench {
  std::string name;                                            // names the temporary folder
  std::function<void(const std::filesystem::path&)> generate;  // writes the preset folder
  std::function<bool(const std::filesystem::path&)> analyze;   // true on success
};

inline int run_analysis_bench(int argc, char** argv, const AnalysisBench& bench) {
  namespace fs = std::filesystem;
  std::string pattern = "/tmp/kanvo-" + bench.name + "-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path preset = fs::path(pattern) / "demo";
  const fs::path draft = preset / "preset_draft" / "draft_content.json";
  // Generated in a child, so no measurement below includes the generator's memory.
  if (child_peak_resident_mb([&] {
        bench.generate(preset);
        return true;
      }) < 0) {
    return 1;
  }
  const double file_mb = static_cast<double>(fs::file_size(draft)) / (1024.0 * 1024.0);
  const double parse_mb = child_peak_resident_mb([&] { return parse_json(read_file(draft)).has_value(); });
  const double analysis_mb = child_peak_resident_mb([&] { return bench.analyze(preset); });
  if (parse_mb < 0 || analysis_mb < 0) return 1;
  std::printf("draft file %.1f MB; peak resident size: read and parse %.1f MB, analysis %.1f MB (%.2f x the parse)\n",
              file_mb, parse_mb, analysis_mb, analysis_mb / parse_mb);

  benchmark::RegisterBenchmark("BM_ReadAndParseDraft", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto parsed = parse_json(read_file(draft));
      benchmark::DoNotOptimize(parsed);
    }
  })->Unit(benchmark::kMillisecond)->MinTime(3.0);
  benchmark::RegisterBenchmark(("BM_Analyze_" + bench.name).c_str(), [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!bench.analyze(preset)) state.SkipWithError("analysis failed");
    }
  })->Unit(benchmark::kMillisecond)->MinTime(3.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return 0;
}

}  // namespace kanvo::testing
