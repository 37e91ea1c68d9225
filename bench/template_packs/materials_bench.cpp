/*
 * Times the collection of test materials from a large folder tree beside a bare recursive walk of
 * the same tree, which shows what the file system alone costs. Both benchmarks get the tree from
 * one function that builds it on its first call, before the timed loop starts, and registers its
 * removal for the program's exit. The files are empty, so names and folder entries are all there
 * is to read.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "template_packs/template_test.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 2'000;
constexpr int kFilesPerFolder = 50;

// 40 top folders of 50 folders each; every second file is media.
const fs::path& tree() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("kanvo-materials-bench-" + std::to_string(::getpid()));
    static constexpr const char* kExtensions[] = {".mp4", ".txt", ".JPG", ".json", ".png", ".log"};
    for (int folder = 0; folder < kFolders; ++folder) {
      const fs::path sub = dir / ("group" + std::to_string(folder / 50)) / ("folder" + std::to_string(folder));
      fs::create_directories(sub);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        // The index works out as file % 6: 0 gives .mp4, 1 .txt, 2 .JPG, up to 5 .log. Even
        // numbers thus get the media extensions, 25 per folder or 50,000 of the 100,000 files.
        const fs::path name = sub / ("f" + std::to_string(file) + kExtensions[(file % 2) * 1 + (file / 2 % 3) * 2]);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
    // The static below is destroyed before exit handlers registered during its construction
    // run, so the handler keeps its own copy of the folder's name.
    static const fs::path* const doomed = new fs::path(dir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*doomed, ec);
    });
    return dir;
  }();
  return root;
}

void BM_CollectTestMaterials(benchmark::State& state) {
  const fs::path& root = tree();
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = kanvo::template_packs::collect_test_materials(root);
    if (!list) state.SkipWithError(list.error().c_str());
    found = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["files"] = static_cast<double>(found);
}

void BM_PlainRecursiveListing(benchmark::State& state) {
  const fs::path& root = tree();
  std::size_t entries = 0;
  for (auto _ : state) {
    // Starts again in each pass, so the counter reports one walk: 100,000 files, 2,000 folders and
    // 40 groups, 102,040 entries.
    entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      benchmark::DoNotOptimize(entry.path());
      ++entries;
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_PlainRecursiveListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectTestMaterials)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
