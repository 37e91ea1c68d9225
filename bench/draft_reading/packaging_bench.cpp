// Packaging of a draft's local resources: every file is read once, hashed and copied in the
// same pass. Compared with `cp` of the same files into a fresh folder, which does the same
// reading and writing without the hashing; both start from an equally warm page cache.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "draft_reading/material_index.h"
#include "draft_reading/resource_digest.h"
#include "draft_reading/resource_packaging.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::draft_reading;

struct Fixture {
  kanvo::testing::TempDir tmp;
  Json draft;
  std::size_t bytes = 0;

  Fixture(std::size_t files, std::size_t file_bytes) {
    kanvo::testing::DraftShape shape;
    shape.tracks = 5;
    shape.segments_per_track = 200;
    shape.materials_per_bucket = files;
    shape.resource_dir = tmp.path() / "media";
    shape.resource_files = files;
    shape.resource_bytes = file_bytes;
    draft = kanvo::testing::generate_draft(shape);
    bytes = files * file_bytes;
  }
};

double max_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads every file once so that both contenders start from an equally warm page cache.
void warm(const std::vector<fs::path>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

void BM_PackageDraftResources(benchmark::State& state) {
  Fixture fx(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const MaterialIndex index = MaterialIndex::build(fx.draft);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fx.tmp.path() / "media")) files.push_back(e.path());
  warm(files);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(fx.tmp.path() / "tpl");
    PackagingContext context;
    context.base_dir = fx.tmp.path() / "tpl/demo";
    context.draft_dir = context.base_dir / "preset_draft";
    state.ResumeTiming();
    for (const auto& entry : index.entries()) {
      auto st = collect_and_package_paths(*entry.ref.material, *entry.ref.material, "", entry.ref.bucket,
                                          entry.id, context);
      if (!st) state.SkipWithError(st.error().c_str());
    }
    benchmark::DoNotOptimize(context.resources.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.bytes));
  state.counters["max_rss_MB"] = max_rss_mb();
}

// `cp` of the same files into a fresh folder: the reading and writing without the hashing.
void BM_CpCommand(benchmark::State& state) {
  Fixture fx(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fx.tmp.path() / "media")) files.push_back(e.path());
  const fs::path out = fx.tmp.path() / "out";
  std::vector<std::string> args = {"cp", "--"};
  for (const auto& f : files) args.push_back(f.string());
  args.push_back(out.string() + "/");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  warm(files);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.bytes));
}

BENCHMARK(BM_PackageDraftResources)->Args({100, 1 << 20})->Args({20, 32 << 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpCommand)->Args({100, 1 << 20})->Args({20, 32 << 20})->Unit(benchmark::kMillisecond);

}  // namespace
