// The driver of the analysis benchmarks: each preset generated once in a temporary folder, the
// analysis next to reading (with the reader the analyses use) and parsing the same draft
// file, and both peak resident sizes, each measured in a child process of its own. The parse is
// the module's parse_json; the JSON library's own parse of the same text is a second yardstick,
// since a faster parse_json raises the ratio of an analysis that did not change.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/helpers.h"
#include "base/json.h"
#include "support/child_peak_memory.h"

namespace kanvo::testing {

struct AnalysisBench {
  std::string name;                                            // names the temporary folder
  std::function<void(const std::filesystem::path&)> generate;  // writes the preset folder
  std::function<bool(const std::filesystem::path&)> analyze;   // true on success
};

// One preset per bench, each reported on its own lines and timed by the benchmark library
// under its own name.
inline int run_analysis_bench(int argc, char** argv, const std::vector<AnalysisBench>& benches) {
  namespace fs = std::filesystem;
  struct Prepared {
    const AnalysisBench* bench;
    std::string folder;
    fs::path preset;
    fs::path draft;
  };
  std::vector<Prepared> prepared;
  double load[3] = {};
  if (::getloadavg(load, 3) > 0) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  for (const AnalysisBench& bench : benches) {
    std::string pattern = "/tmp/kanvo-" + bench.name + "-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path preset = fs::path(pattern) / "demo";
    prepared.push_back({&bench, pattern, preset, preset / "preset_draft" / "draft_content.json"});
    // Generated in a child, so no measurement below includes the generator's memory.
    if (!run_in_child([&] {
          bench.generate(preset);
          return true;
        })) {
      return 1;
    }
    const fs::path& draft = prepared.back().draft;
    const double file_mb = static_cast<double>(fs::file_size(draft)) / (1024.0 * 1024.0);
    // Each in a fresh process, alternating, best of three: CPU time is steadier than wall time
    // on a busy machine.
    std::optional<ChildRun> parse;
    std::optional<ChildRun> library_parse;
    std::optional<ChildRun> analysis;
    for (int round = 0; round < 3; ++round) {
      const auto p = run_in_child([&] { return parse_json(*read_regular_file(draft)).has_value(); });
      const auto l = run_in_child([&] {
        const auto text = read_regular_file(draft);
        return !Json::parse(text->begin(), text->end(), nullptr, false).is_discarded();
      });
      const auto a = run_in_child([&] { return bench.analyze(preset); });
      if (!p || !l || !a) return 1;
      if (!parse || p->cpu_ms < parse->cpu_ms) parse = p;
      if (!library_parse || l->cpu_ms < library_parse->cpu_ms) library_parse = l;
      if (!analysis || a->cpu_ms < analysis->cpu_ms) analysis = a;
    }
    std::printf("%s: draft file %.1f MB\n", bench.name.c_str(), file_mb);
    std::printf("  read and parse (parse_json):          %.0f ms CPU, peak resident %.1f MB\n", parse->cpu_ms,
                parse->peak_mb);
    std::printf("  read and library parse (Json::parse): %.0f ms CPU, peak resident %.1f MB\n",
                library_parse->cpu_ms, library_parse->peak_mb);
    std::printf("  analysis:                             %.0f ms CPU, peak resident %.1f MB\n", analysis->cpu_ms,
                analysis->peak_mb);
    std::printf("  analysis / parse_json: time %.2f x, peak memory %.2f x\n", analysis->cpu_ms / parse->cpu_ms,
                analysis->peak_mb / parse->peak_mb);
    std::printf("  analysis / library parse: time %.2f x, peak memory %.2f x\n",
                analysis->cpu_ms / library_parse->cpu_ms, analysis->peak_mb / library_parse->peak_mb);
  }
  std::fflush(stdout);

  for (const Prepared& p : prepared) {
    benchmark::RegisterBenchmark(("BM_ReadAndParseDraft_" + p.bench->name).c_str(), [&p](benchmark::State& state) {
      for (auto _ : state) {
        auto parsed = parse_json(*read_regular_file(p.draft));
        benchmark::DoNotOptimize(parsed);
      }
    })->Unit(benchmark::kMillisecond)->MinTime(3.0);
    benchmark::RegisterBenchmark(("BM_Analyze_" + p.bench->name).c_str(), [&p](benchmark::State& state) {
      for (auto _ : state) {
        if (!p.bench->analyze(p.preset)) state.SkipWithError("analysis failed");
      }
    })->Unit(benchmark::kMillisecond)->MinTime(3.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Prepared& p : prepared) {
    std::error_code ec;
    fs::remove_all(p.folder, ec);
  }
  return 0;
}

inline int run_analysis_bench(int argc, char** argv, const AnalysisBench& bench) {
  return run_analysis_bench(argc, argv, std::vector<AnalysisBench>{bench});
}

}  // namespace kanvo::testing
