// The installation of one large preset (about 300 MB, 200 resource files) into an empty
// JianyingPro tree, against `cp -r` of the same preset folder: the installation should cost
// little beyond copying the bytes. Prints the median ratio of interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/paths.h"
#include "preset_library/preset_install.h"
#include "preset_library/preset_store.h"
#include "support/preset_fixture.h"

// The program times the same two operations twice: first as registered benchmarks, then in its own
// alternating rounds, from which it prints the ratio. Both parts share one fixture, built on first
// use under a temporary folder, and each run starts with a reset that empties the install tree and
// the copy target but leaves the source preset alone. The fixture also points LOCALAPPDATA at its
// own tree, so it has to exist before anything is installed. The temporary folder is removed at
// the end.
extern char** environ;

namespace {

using namespace kanvo;
namespace fs = std::filesystem;

constexpr std::size_t kResources = 200;
constexpr std::size_t kResourceBytes = 1536 * 1024;  // 200 x 1.5 MiB = 300 MiB

// The source and both targets lie under root, so removing root clears up everything. The byte
// count adds up the resource files alone, not the other files of the preset.
struct Fixture {
  fs::path root;
  fs::path source;
  kanvo::testing::JianyingTree tree;
  fs::path cp_target;
  std::size_t bytes = 0;
};

// The static local runs the setup once, at the first call. The process id in the folder name keeps
// two runs at the same time apart.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    made.root = fs::temp_directory_path() / fmt::format("kanvo-install-bench-{}", ::getpid());
    // This must name the same folder that make_jianying_tree gets below, because install_once
    // passes no target folder of its own.
    setenv("LOCALAPPDATA", (made.root / "local").c_str(), 1);
    kanvo::testing::PresetFolderSpec spec;
    spec.folder_name = "bench";
    std::string block(kResourceBytes, '\0');
    for (std::size_t i = 0; i < kResources; ++i) {
      // Distinct content per file, so nothing is shared by accident.
      for (std::size_t at = 0; at < block.size(); at += 4096) block[at] = static_cast<char>(i * 31 + at / 4096);
      spec.resources[fmt::format("{}/clip-{:03}.mp4", i % 10 == 0 ? "fx" : "media", i)] = block;
      made.bytes += block.size();
    }
    made.source = kanvo::testing::make_preset_folder(made.root / "sources", spec);
    made.tree = kanvo::testing::make_jianying_tree(made.root / "local", false);
    made.cp_target = made.root / "cp" / "bench";
    return made;
  }();
  return f;
}

// Brings both targets back to the empty state, so no run finds the files of an earlier one. Paths
// that do not exist are no error here, which lets the first run use it too.
void reset(const Fixture& f) {
  fs::remove_all(f.tree.combination / "bench");
  fs::remove_all(f.tree.resources);
  fs::create_directories(f.tree.resources);
  fs::remove(f.tree.store);
  fs::remove_all(f.cp_target.parent_path());
  // Only the parent is made again. If the target itself existed, cp -r would put the copy inside
  // it instead of creating it under that name.
  fs::create_directories(f.cp_target.parent_path());
}

bool install_once(const Fixture& f) {
  auto result = preset_library::install_preset_from_dir(f.source, std::nullopt, std::nullopt,
                                                        preset_library::kBrandCategoryId,
                                                        preset_library::kBrandCategoryName);
  if (!result) std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
  // A result without an error is not enough: the installed flag must be set too, or the run counts
  // as failed.
  return result.has_value() && result->installed;
}

bool cp_once(const Fixture& f) {
  // posix_spawnp takes pointers to writable characters, so the arguments are held in local strings
  // and arrays that outlive the call. The null pointer ends the list.
  std::string source = f.source.string();
  std::string target = f.cp_target.string();
  char cp[] = "cp";
  char recursive[] = "-r";
  char* argv[] = {cp, recursive, source.data(), target.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  // The order of the tests matters: the child is waited for only if it started, and its exit code
  // is read only if it ended normally. Starting the process is part of the measured time.
  return posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reset happens before the clock starts. A failed run gives -1, a value no real duration can
// have.
template <class Work>
double timed_ms(const Fixture& f, Work work) {
  reset(f);
  const auto start = std::chrono::steady_clock::now();
  if (!work(f)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_InstallPreset(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    reset(f);
    state.ResumeTiming();
    if (!install_once(f)) state.SkipWithError("install failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
// Three fixed iterations limit the work, since each one writes about 300 MB.
BENCHMARK(BM_InstallPreset)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CpRecursive(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    reset(f);
    state.ResumeTiming();
    if (!cp_once(f)) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_CpRecursive)->Iterations(3)->Unit(benchmark::kMillisecond);

// Takes a copy because it sorts. The list must not be empty; for five values it returns the third
// smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  // Interleaved, so both sides see the same machine load and page cache.
  Fixture& f = fixture();
  std::vector<double> install;
  std::vector<double> copy;
  for (int round = 0; round < 5; ++round) {
    install.push_back(timed_ms(f, install_once));
    copy.push_back(timed_ms(f, cp_once));
  }
  const double i = median(install);
  const double c = median(copy);
  // Sizes are printed in decimal megabytes, so the 314,572,800 resource bytes appear as 315 MB.
  std::printf("preset %.0f MB, %zu resources: install median %.1f ms, cp -r median %.1f ms, ratio %.3f (goal at most 1.2)\n",
              static_cast<double>(f.bytes) / 1e6, kResources, i, c, i / c);
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
