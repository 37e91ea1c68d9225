// The music library at scale: importing 200 files of 10 MB into a library of 5,000 items, against
// `sha256sum` plus `cp` of the same files (the import hashes and copies each file once, so it
// should cost little more), and listing that library, against reading and writing its index
// with the JSON module and its atomic writer alone. Prints the median ratios of interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "resource_libraries/bgm_library.h"
#include "resource_libraries/music_library.h"

// POSIX leaves it to the program to declare environ; run() hands it to posix_spawnp so that the
// child tools start with this process's environment.
extern char** environ;

namespace {

using namespace kanvo;
namespace fs = std::filesystem;

constexpr std::size_t kImports = 200;
// Decimal megabytes: 200 files make 2 GB of sources. With the library's copies and those made by
// cp, one round holds about 6 GB on disk.
constexpr std::size_t kImportBytes = 10 * 1000 * 1000;
constexpr std::size_t kLibraryItems = 5000;

struct Fixture {
  fs::path root;
  std::vector<std::string> sources;
  fs::path cp_target;
  // Only the path is made, not the folder, so the listing has no development items to read there.
  fs::path empty_development;
  AppHandle app;
};

// Built on the first call and kept for the whole run. LOCALAPPDATA is redirected before any
// library function is called, which matters because reset_library deletes bgm_root_dir() with all
// it holds.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    made.root = fs::temp_directory_path() / fmt::format("kanvo-bgm-bench-{}", ::getpid());
    setenv("LOCALAPPDATA", (made.root / "local").c_str(), 1);
    made.cp_target = made.root / "cp";
    made.empty_development = made.root / "no-development";
    fs::create_directories(made.root / "sources");
    // One buffer serves all files. Each pass rewrites the same positions, one byte in every 4096,
    // so no mark of the previous file stays. The first byte of file i is i * 31 modulo 256 (0, 31,
    // 62 and so on); 31 is odd, so the 200 values all differ.
    std::string block(kImportBytes, '\0');
    for (std::size_t i = 0; i < kImports; ++i) {
      // Distinct content per file, so no import is skipped as a duplicate.
      for (std::size_t at = 0; at < block.size(); at += 4096) block[at] = static_cast<char>(i * 31 + at / 4096);
      const fs::path file = made.root / "sources" / fmt::format("track-{:03}.mp3", i);
      posix_io::write_file(file, block);
      made.sources.push_back(file.string());
    }
    return made;
  }();
  return f;
}

// The library of kLibraryItems small files, without the imported ones.
void reset_library(const Fixture& f) {
  // Clearing the library before each import keeps a later round from meeting the files of an
  // earlier one, which would be skipped as duplicates. The cp folder is made again because cp with
  // several sources needs an existing folder as its target.
  fs::remove_all(resource_libraries::bgm_root_dir());
  fs::remove_all(f.cp_target);
  fs::create_directories(f.cp_target);
  (void)resource_libraries::ensure_bgm_dirs();
  resource_libraries::BgmLibraryIndex index;
  for (std::size_t i = 0; i < kLibraryItems; ++i) {
    const std::string name = fmt::format("item-{:05}.mp3", i);
    const fs::path file = resource_libraries::bgm_files_dir() / name;
    posix_io::write_file(file, name);
    // Not a digest of the file but the item's number plus one in 64 hex digits: item 0 ends in 1,
    // item 4999 in 1388. No two items share a value.
    const std::string sha = fmt::format("{:064x}", i + 1);
    index.items.push_back({.bgm_id = "bgm_" + sha.substr(0, 24), .name = name, .file_name = name,
                           .file_path = display_path(file), .size_bytes = name.size(), .sha256 = sha,
                           .enabled = true, .imported_at = i});
  }
  (void)resource_libraries::write_bgm_index(index);
}

// Taken by value: argv points into these strings, so they must stay alive and unmoved until the
// child is started. The closing null pointer marks the end of the list for exec.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null, so the hash lines do not mix with the
  // benchmark's report; standard error still gets through.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawnp returns an error number when it fails, and then there is no child to wait for.
  // Waiting makes a timed call cover the child's whole run; an end by signal or a nonzero status
  // counts as failure.
  const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

bool import_once(const Fixture& f) {
  auto result = resource_libraries::import_user_bgm_files(f.sources);
  if (!result) std::fprintf(stderr, "import failed: %s\n", result.error().c_str());
  // Expects 5,000 + 200 = 5,200 items, so an import that dropped some of the files is not timed as
  // a success.
  return result && (*result)["items"].size() == kLibraryItems + kImports;
}

bool sha256sum_and_cp_once(const Fixture& f) {
  std::vector<std::string> hash = {"sha256sum"};
  std::vector<std::string> copy = {"cp"};
  hash.insert(hash.end(), f.sources.begin(), f.sources.end());
  copy.insert(copy.end(), f.sources.begin(), f.sources.end());
  copy.push_back(f.cp_target.string());
  return run(hash) && run(copy);
}

bool list_once(const Fixture& f) {
  auto result = resource_libraries::list_user_bgm_library(f.app, f.empty_development);
  if (!result) std::fprintf(stderr, "listing failed: %s\n", result.error().c_str());
  return result.has_value();
}

bool json_round_trip_once(const Fixture&) { return bench::json_round_trip(resource_libraries::bgm_index_path()); }

void BM_ImportUserBgmFiles(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    reset_library(f);
    state.ResumeTiming();
    if (!import_once(f)) state.SkipWithError("import failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImports * kImportBytes));
}
BENCHMARK(BM_ImportUserBgmFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

// Builds no library itself: it lists what BM_ImportUserBgmFiles, registered before it, has left on
// disk.
void BM_ListUserBgmLibrary(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!list_once(f)) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_ListUserBgmLibrary)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  // Interleaved, so both sides see the same machine load and page cache.
  Fixture& f = fixture();
  std::vector<double> imports;
  std::vector<double> baseline;
  // The reset stays outside both timed calls. With three rounds the median is the element at 3 / 2
  // = 1 after sorting, a true middle value.
  for (int round = 0; round < 3; ++round) {
    reset_library(f);
    imports.push_back(bench::timed_ms(f, import_once));
    baseline.push_back(bench::timed_ms(f, sha256sum_and_cp_once));
  }
  const double i = bench::median(imports);
  const double b = bench::median(baseline);
  std::printf("import %zu x %zu MB into %zu items: median %.1f ms; sha256sum + cp median %.1f ms; ratio %.3f (goal at most 1.3)\n",
              kImports, kImportBytes / 1000000, kLibraryItems, i, b, i / b);

  std::vector<double> listings;
  std::vector<double> round_trips;
  // Must follow the import rounds: the last of them leaves the 5,200 items and the index that both
  // sides read here.
  for (int round = 0; round < 5; ++round) {
    listings.push_back(bench::timed_ms(f, list_once));
    round_trips.push_back(bench::timed_ms(f, json_round_trip_once));
  }
  const double l = bench::median(listings);
  const double r = bench::median(round_trips);
  std::printf("listing %zu items: median %.1f ms; JSON read + write median %.1f ms; ratio %.3f (goal at most 2)\n",
              kLibraryItems + kImports, l, r, l / r);
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
