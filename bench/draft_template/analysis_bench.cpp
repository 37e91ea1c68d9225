// One analysis of a generated ~30 MB draft with its resource files, next to reading and
// parsing the same file with the same JSON library, plus the analysis's peak memory as a
// multiple of the file size. The draft is generated in a child process, so the peak resident
// size of this process is that of the analysis alone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "draft_template/analyzer.h"
#include "base/json.h"
#include "support/draft_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

fs::path g_template;

fs::path draft_file() { return g_template / "demo/preset_draft/draft_content.json"; }

void generate(const fs::path& template_dir) {
  testing::DraftShape shape{.tracks = 24, .segments_per_track = 2500, .materials_per_bucket = 5000,
                            .nested_drafts = 20, .nesting_depth = 1, .nested_scale = 0.02,
                            .resource_dir = template_dir / "media", .resource_files = 200,
                            .resource_bytes = 4096};
  const std::string text = to_compact(testing::generate_draft(shape));
  fs::create_directories(draft_file().parent_path());
  std::ofstream(draft_file(), std::ios::binary) << text;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ReadAndParseDraft(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parse_json(read_all(draft_file()));
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_Analyze(benchmark::State& state) {
  for (auto _ : state) {
    auto documents = draft_template::analyzer::analyze(g_template, "demo");
    if (!documents) state.SkipWithError(documents.error().c_str());
    benchmark::DoNotOptimize(documents);
  }
}

BENCHMARK(BM_ReadAndParseDraft)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Runs `work` in a child process and answers its peak resident size, or -1 on failure.
template <class F>
double peak_mb_of(F work) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kanvo-analysis-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  g_template = fs::path(pattern) / "demo";
  const pid_t child = ::fork();
  if (child == 0) {
    generate(g_template);
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  const double file_mb = static_cast<double>(fs::file_size(draft_file())) / (1024.0 * 1024.0);
  const double parse_mb = peak_mb_of([] { return parse_json(read_all(draft_file())).has_value(); });
  const double analysis_mb =
      peak_mb_of([] { return draft_template::analyzer::analyze(g_template, "demo").has_value(); });
  if (parse_mb < 0 || analysis_mb < 0) return 1;
  std::printf("draft file %.1f MB; peak resident size: parse %.1f MB (%.2f x the file), "
              "analysis %.1f MB (%.2f x the file)\n",
              file_mb, parse_mb, parse_mb / file_mb, analysis_mb, analysis_mb / file_mb);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return 0;
}
