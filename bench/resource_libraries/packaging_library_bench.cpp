// The packaging library at scale: listing and switching one resource in a library of 50 packages
// of 500 resources each, against reading and writing the same index with the JSON module alone
// (the library's own work should add little to that). Prints the median ratios of interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench_support.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "resource_libraries/packaging_library.h"
#include "resource_libraries/packaging_resource_library.h"

namespace {

using namespace kanvo;
namespace fs = std::filesystem;
namespace pkg = resource_libraries;

// 50 packages of 500 make 25,000 resources, all in one index, which is what each listing, switch
// and round trip has to deal with.
constexpr std::size_t kPackages = 50;
constexpr std::size_t kResources = 500;

struct Fixture {
  fs::path root;
  fs::path empty_development;
  AppHandle app;
  std::string switched_ref;
};

// Built once, on the first call. The order inside matters: LOCALAPPDATA is redirected before the
// first library call, and the index is written last, when all packages are in it. The package
// folders themselves stay empty; the resources exist only as index entries.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    made.root = fs::temp_directory_path() / fmt::format("kanvo-packaging-bench-{}", ::getpid());
    setenv("LOCALAPPDATA", (made.root / "local").c_str(), 1);
    made.empty_development = made.root / "no-development";
    (void)pkg::ensure_packaging_dirs();
    static constexpr std::string_view kKinds[] = {"sound", "sticker", "video_effect", "flower_text", "transition"};
    pkg::PackagingResourceIndex index;
    for (std::size_t p = 0; p < kPackages; ++p) {
      const fs::path folder = pkg::packaging_packages_dir() / fmt::format("package-{:02}", p);
      fs::create_directories(folder);
      pkg::PackagingResourcePackage package;
      package.package_id = pkg::package_id_for(folder, "user");
      package.name = folder.filename();
      package.source_type = "user";
      package.preset_path = display_path(folder);
      package.imported_at = p;
      // The kinds take turns, so each package gets 500 / 5 = 100 resources of each, and counts is
      // raised along with them to agree with the list. Resource 7 is a "video_effect" with the id
      // "material-0007" and a duration of 7 * 40 = 280 ms.
      for (std::size_t r = 0; r < kResources; ++r) {
        const std::string_view kind = kKinds[r % 5];
        const std::string id = fmt::format("material-{:04}", r);
        package.resources.push_back({.resource_ref = fmt::format("{}:{}:{}", package.package_id, kind, id),
                                     .kind = std::string(kind), .name = fmt::format("{} {}", kind, r),
                                     .material_id = id, .resource_id = "resource-" + id, .effect_id = "effect-" + id,
                                     .text_material_id = kind == "flower_text" ? "text-" + id : "",
                                     .duration_ms = r * 40, .nested_depth = r % 3, .draft_path = "root",
                                     .volume = 0.5, .enabled = true});
        ++package.counts[std::string(kind)];
      }
      index.packages.push_back(std::move(package));
    }
    // Picks the middle of the index: package 25, resource 250. As 250 % 5 is 0, its reference ends
    // in ":sound:material-0250". It is copied out before the index goes away at the end of this
    // lambda.
    made.switched_ref = index.packages[kPackages / 2].resources[kResources / 2].resource_ref;
    (void)pkg::write_packaging_index(index);
    return made;
  }();
  return f;
}

bool list_once(const Fixture& f) {
  auto result = pkg::list_packaging_resource_library(f.app, f.empty_development);
  if (!result) std::fprintf(stderr, "listing failed: %s\n", result.error().c_str());
  // The development folder is never created, so exactly the 50 generated packages are expected;
  // any other number is a failed run.
  return result && (*result)["packages"].size() == kPackages;
}

bool switch_once(const Fixture& f) {
  // The flag outlives the call and is shared by the benchmark and the rounds in main, so each call
  // after the first asks for the opposite of the one before instead of setting the same value
  // again.
  static bool enabled = false;
  enabled = !enabled;
  return pkg::set_packaging_resource_enabled(f.switched_ref, enabled).has_value();
}

// The copy is written beside the index, so this baseline leaves the library's own file as it was
// for the next listing or switch.
bool json_round_trip_once(const Fixture&) { return bench::json_round_trip(pkg::packaging_index_path()); }

void BM_ListPackagingLibrary(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!list_once(f)) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_ListPackagingLibrary)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SwitchPackagingResource(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!switch_once(f)) state.SkipWithError("switch failed");
  }
}
BENCHMARK(BM_SwitchPackagingResource)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown arguments end the program before fixture() has run, so there is no folder to remove
  // yet.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  Fixture& f = fixture();
  std::vector<double> listings;
  std::vector<double> switches;
  std::vector<double> round_trips;
  // Each round takes one sample of all three, so a slow spell of the machine touches them alike.
  // Seven is odd: after sorting, the median is the fourth value.
  for (int round = 0; round < 7; ++round) {
    listings.push_back(bench::timed_ms(f, list_once));
    switches.push_back(bench::timed_ms(f, switch_once));
    round_trips.push_back(bench::timed_ms(f, json_round_trip_once));
  }
  const double l = bench::median(listings);
  const double s = bench::median(switches);
  const double r = bench::median(round_trips);
  // Both ratios divide by the same round-trip median, so they can be compared with each other as
  // well as with the goal.
  std::printf("%zu packages x %zu resources: listing median %.1f ms (ratio %.3f), switch median %.1f ms (ratio %.3f); "
              "JSON read + write median %.1f ms (goal at most 1.5)\n",
              kPackages, kResources, l, l / r, s, s / r, r);
  // With an error code, a folder that cannot be removed raises no exception and the printed result
  // still ends in exit status 0.
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
