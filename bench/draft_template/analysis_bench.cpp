// The analysis of a generated ~30 MB main draft with its resource files, next to reading (the
// analysis's own file read) and parsing the same file with the same JSON library. Three drafts:
// the main draft inside a thin root, as editors save compound projects, and the same draft
// without nesting, both with only the members the analysis reads and far more segments than
// editors' drafts of that size; then a draft of real shape: every member the editor writes,
// each segment with its own material and extra materials, long subtitle cues with their word
// timings and compound clips, inside a thin root. Peak memory is measured for the whole command (analysis, storing the
// documents and the package, and the answer's JSON text) as a multiple of the file size.
// Each draft is generated, and each peak measured, in a child process of its own. As a
// yardstick from outside, each round also times python3's json.load of the same file (a whole
// process, interpreter start included). The parse is timed twice: the module's parse_json (what
// the analysis reads with) and the JSON library's own parse of the same text (the yardstick the
// goals were first set against). Beside them, the lean document's parse of the same file (what
// the analysis is to read with), its time, peak and the bytes it holds against the file. Times
// are wall-clock: the command runs some of its steps at once, so the report names the load and
// the processors it could use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "base/lean_json.h"
#include "base/paths.h"
#include "bridge/bridge.h"
#include "draft_template/analyzer.h"
#include "draft_template/commands.h"
#include "support/draft_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* slug;
  const char* shape;
  bool thin_root;
  bool real_shape;
};
constexpr Case kCases[] = {{"nested", "thin root around the main draft", true, false},
                           {"flat", "no nesting", false, false},
                           {"real", "real shape, thin root around the main draft", true, true}};

fs::path template_dir(std::string_view slug) { return app_data_dir() / "video-templates-local" / std::string(slug); }
fs::path draft_file(std::string_view slug) {
  return template_dir(slug) / std::string(slug) / "preset_draft" / "draft_content.json";
}

testing::DraftShape real_shape(const Case& c) {
  // Each bucket's materials cover its two tracks, so that every segment has a material of its
  // own, as in an editor's draft; ten tracks: two each of subtitles, text templates, videos,
  // images and audio.
  constexpr std::size_t kSegments = 420;
  return {.tracks = 10, .segments_per_track = kSegments, .materials_per_bucket = 2 * kSegments,
          .nested_drafts = 4, .nesting_depth = 1, .nested_scale = 0.3,
          .resource_dir = template_dir(c.slug) / "media", .resource_files = 200, .resource_bytes = 4096,
          .thin_root = true, .text_chars = 60, .full_members = true};
}

void generate(const Case& c) {
  // Long cues on the text tracks, and compound clips inside the main draft of the nested case
  // (in a flat draft they would be taken for the main draft).
  testing::DraftShape shape{.tracks = 24, .segments_per_track = 2500, .materials_per_bucket = 5000,
                            .nested_drafts = c.thin_root ? 20u : 0u, .nesting_depth = 1, .nested_scale = 0.02,
                            .resource_dir = template_dir(c.slug) / "media", .resource_files = 200,
                            .resource_bytes = 4096, .thin_root = c.thin_root, .text_chars = 60};
  if (c.real_shape) shape = real_shape(c);
  const std::string text = to_compact(testing::generate_draft(shape));
  fs::create_directories(draft_file(c.slug).parent_path());
  std::ofstream(draft_file(c.slug), std::ios::binary) << text;
}

bool read_and_parse(std::string_view slug) {
  auto bytes = draft_template::analyzer::read_draft_file(draft_file(slug));
  return bytes && parse_json(*bytes).has_value();
}

bool read_and_lean_parse(std::string_view slug) {
  auto bytes = draft_template::analyzer::read_draft_file(draft_file(slug));
  return bytes && LeanDocument::parse(std::move(*bytes)).has_value();
}

// The bytes a lean document of the file holds (text and value blocks) and the pieces it was read
// in; nothing when it did not parse.
struct LeanHeld {
  std::size_t bytes = 0;
  std::size_t pieces = 0;
};
LeanHeld lean_held(std::string_view slug) {
  auto bytes = draft_template::analyzer::read_draft_file(draft_file(slug));
  if (!bytes) return {};
  const auto doc = LeanDocument::parse(std::move(*bytes));
  return doc ? LeanHeld{doc->bytes_held(), doc->pieces_read()} : LeanHeld{};
}

bool read_and_library_parse(std::string_view slug) {
  auto bytes = draft_template::analyzer::read_draft_file(draft_file(slug));
  return bytes && !Json::parse(bytes->begin(), bytes->end(), nullptr, false).is_discarded();
}

bool analyse(std::string_view slug) { return draft_template::analyzer::analyze(template_dir(slug), slug).has_value(); }

// The command as the window calls it: analysis, persist, and the answer's compact JSON.
bool run_command(std::string_view slug) {
  bridge::CommandRegistry registry;
  draft_template::register_draft_template_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, {});
  const bridge::Answer answer = dispatcher.call("analyze_draft_template", Json{{"slug", std::string(slug)}});
  if (!answer.resolved) std::fprintf(stderr, "%s\n", answer.message.c_str());
  // KANVO_BENCH_ANSWER names a file to receive the answer, to compare two builds' answers.
  if (const char* keep = std::getenv("KANVO_BENCH_ANSWER"); keep != nullptr && answer.resolved) {
    std::ofstream(keep, std::ios::binary) << answer.json;
  }
  return answer.resolved && !answer.json.empty();
}

// Runs `work` in a child process and answers its peak resident size in MB, or -1 on failure.
template <class F>
double peak_mb_of(F work) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// python3 -c 'json.load(...)' of the file, as a whole process; nothing when it did not run.
std::optional<double> python_load_seconds(const fs::path& file) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execlp("python3", "python3", "-c", "import json,sys\nwith open(sys.argv[1],'rb') as f: json.load(f)",
             file.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double seconds_of(F work) {
  const auto start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Peaks {
  double parse_mb = 0;
  double lean_parse_mb = 0;
  double command_mb = 0;
};

// Measured before any timed round: a child forked from a parent whose heap has grown would count
// the parent's retained pages as its own.
Peaks measure_peaks(const Case& c) {
  return {peak_mb_of([&] { return read_and_parse(c.slug); }), peak_mb_of([&] { return read_and_lean_parse(c.slug); }),
          peak_mb_of([&] { return run_command(c.slug); })};
}

std::uintmax_t output_bytes(std::string_view slug) {
  std::uintmax_t total = 0;
  for (const char* name : {"draft_template_manifest.json", "draft_template_analysis.json"}) {
    std::error_code ec;
    const auto size = fs::file_size(template_dir(slug) / name, ec);
    if (!ec) total += size;
  }
  return total;
}

// Alternating rounds, so that a change of the machine's load falls on both sides alike.
void report(const Case& c, const Peaks& peaks, int rounds) {
  const double file_mb = static_cast<double>(fs::file_size(draft_file(c.slug))) / (1024.0 * 1024.0);
  std::vector<double> parse;
  std::vector<double> library_parse;
  std::vector<double> lean_parse;
  std::vector<double> analysis;
  std::vector<double> command;
  std::vector<double> python;
  for (int i = 0; i < rounds; ++i) {
    parse.push_back(seconds_of([&] { return read_and_parse(c.slug); }));
    library_parse.push_back(seconds_of([&] { return read_and_library_parse(c.slug); }));
    lean_parse.push_back(seconds_of([&] { return read_and_lean_parse(c.slug); }));
    analysis.push_back(seconds_of([&] { return analyse(c.slug); }));
    command.push_back(seconds_of([&] { return run_command(c.slug); }));
    if (const auto seconds = python_load_seconds(draft_file(c.slug))) python.push_back(*seconds);
  }
  const double documents_mb = static_cast<double>(output_bytes(c.slug)) / (1024.0 * 1024.0);
  std::printf("%s draft (%s): file %.1f MB; documents written %.1f MB (%.2f x file)\n", c.slug, c.shape, file_mb,
              documents_mb, documents_mb / file_mb);
  std::printf("  medians of %d rounds: read+parse %.3f s (parse_json; the JSON library's own parse %.3f s), "
              "analysis %.3f s, command with persist and answer %.3f s\n",
              rounds, median(parse), median(library_parse), median(analysis), median(command));
  const LeanHeld held = lean_held(c.slug);
  const double lean_held_mb = static_cast<double>(held.bytes) / (1024.0 * 1024.0);
  std::printf("  read+lean parse %.3f s (%.2f x read+parse; read in %zu pieces on %u processors); the lean "
              "document holds %.1f MB (%.2f x file)\n",
              median(lean_parse), median(lean_parse) / median(parse), held.pieces, std::thread::hardware_concurrency(),
              lean_held_mb, lean_held_mb / file_mb);
  std::printf("  against parse_json: analysis %.2f x, command %.2f x; against the library's own parse: "
              "analysis %.2f x, command %.2f x\n",
              median(analysis) / median(parse), median(command) / median(parse),
              median(analysis) / median(library_parse), median(command) / median(library_parse));
  if (python.empty()) {
    std::printf("  python3 json.load: did not run\n");
  } else {
    std::printf("  python3 json.load (median of %zu processes) %.3f s: analysis %.2f x, command %.2f x\n",
                python.size(), median(python), median(analysis) / median(python), median(command) / median(python));
  }
  std::printf("  peak resident size: read+parse %.1f MB (%.2f x file), read+lean parse %.1f MB (%.2f x file), "
              "command %.1f MB (%.2f x file)\n",
              peaks.parse_mb, peaks.parse_mb / file_mb, peaks.lean_parse_mb, peaks.lean_parse_mb / file_mb,
              peaks.command_mb, peaks.command_mb / file_mb);
}

void BM_ReadAndParseDraft(benchmark::State& state) {
  const char* slug = kCases[state.range(0)].slug;
  for (auto _ : state) benchmark::DoNotOptimize(read_and_parse(slug));
}

void BM_ReadAndLeanParseDraft(benchmark::State& state) {
  const char* slug = kCases[state.range(0)].slug;
  for (auto _ : state) benchmark::DoNotOptimize(read_and_lean_parse(slug));
}

void BM_Analyze(benchmark::State& state) {
  const char* slug = kCases[state.range(0)].slug;
  for (auto _ : state) {
    if (!analyse(slug)) state.SkipWithError("analysis failed");
  }
}

BENCHMARK(BM_ReadAndParseDraft)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndLeanParseDraft)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyze)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // `--command <data folder> <slug>`: one run of the command on a kept template and nothing
  // else, to profile or time it as a whole process from outside.
  if (argc == 4 && std::string_view(argv[1]) == "--command") {
    ::setenv("LOCALAPPDATA", argv[2], 1);
    return run_command(argv[3]) ? 0 : 1;
  }
  char pattern[] = "/tmp/kanvo-analysis-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  // The command finds templates below the application data folder.
  ::setenv("LOCALAPPDATA", pattern, 1);
  for (const Case& c : kCases) {
    const pid_t child = ::fork();
    if (child == 0) {
      generate(c);
      std::_Exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  double load[3] = {};
  if (::getloadavg(load, 3) > 0) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  // The command runs some of its steps at once: its time is wall time on the processors it may use.
  cpu_set_t usable;
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0) std::printf("processors usable: %d\n", CPU_COUNT(&usable));
  Peaks peaks[std::size(kCases)];
  for (std::size_t i = 0; i < std::size(kCases); ++i) peaks[i] = measure_peaks(kCases[i]);
  const int rounds = std::getenv("KANVO_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("KANVO_BENCH_ROUNDS"))) : 5;
  for (std::size_t i = 0; i < std::size(kCases); ++i) report(kCases[i], peaks[i], rounds);
  std::fflush(stdout);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // KANVO_BENCH_KEEP keeps the generated templates, to time the command from outside (with
  // --command above).
  if (std::getenv("KANVO_BENCH_KEEP") != nullptr) {
    std::printf("templates kept in %s\n", pattern);
    return 0;
  }
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return 0;
}
