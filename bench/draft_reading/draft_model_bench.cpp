// Parse and index of large synthetic drafts: tens of thousands of segments and nested
// compound drafts, the size of real JianyingPro projects (10-50 MB).
#include <benchmark/benchmark.h>

#include "draft_reading/draft_discovery.h"
#include "draft_reading/material_index.h"
#include "draft_reading/tracks.h"
#include "base/json.h"
#include "support/draft_generator.h"

namespace {

using namespace kanvo;
using namespace kanvo::draft_reading;

// Times parsing, main-draft selection, indexing, track building and text dependencies on generated
// drafts whose track count is the benchmark argument. The draft text for each count is built on
// first use and kept for the life of the process, with an empty string marking one not yet built.
// Benchmarks fetch it before their timed loop, so generation is not measured, and the returned
// reference stays valid because std::map does not move its values when others are added.
const std::string& large_draft_text(std::size_t tracks) {
  static std::map<std::size_t, std::string> cache;
  auto& text = cache[tracks];
  if (text.empty()) {
    testing::DraftShape shape;
    shape.tracks = tracks;
    shape.segments_per_track = 1000;
    shape.materials_per_bucket = 3000;
    shape.nested_drafts = 20;
    shape.nesting_depth = 2;
    shape.nested_scale = 0.05;
    // The content draft sits in a thin root, as editors save it.
    shape.thin_root = true;
    Json root = testing::generate_draft(shape);
    text = to_compact(root);
  }
  return text;
}

void BM_ParseDraft(benchmark::State& state) {
  const std::string& text = large_draft_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The parsed tree is destroyed at the end of each pass, so freeing it is part of the measured
    // time.
    auto draft = parse_json(text);
    benchmark::DoNotOptimize(draft);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["draft_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ParseSelectIndex(benchmark::State& state) {
  const std::string& text = large_draft_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // root must outlive main and index, since main.draft points into it. All three are rebuilt and
    // freed in each pass.
    const Json root = parse_json(text).value();
    const MainDraft main = select_main_draft(root);
    const MaterialIndex index = MaterialIndex::build(*main.draft);
    benchmark::DoNotOptimize(index.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IndexAndTracks(benchmark::State& state) {
  const Json root = parse_json(large_draft_text(static_cast<std::size_t>(state.range(0)))).value();
  // The MainDraft is a temporary, but its draft pointer leads into root, so the reference remains
  // usable after this line.
  const Json& main = *select_main_draft(root).draft;
  std::size_t segments = 0;
  for (auto _ : state) {
    const MaterialIndex index = MaterialIndex::build(main);
    // The tracks come back as text, so the time includes parsing them again; value() throws if
    // that text is not valid JSON.
    const Json tracks = parse_json(build_tracks_text(main, index)).value();
    // Reset in each pass so the counter shows one pass's total, not the sum of five.
    segments = 0;
    for (const Json& t : tracks) segments += t["segments"].size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_TextDependencies(benchmark::State& state) {
  const Json root = parse_json(large_draft_text(static_cast<std::size_t>(state.range(0)))).value();
  const Json& main = *select_main_draft(root).draft;
  const MaterialIndex index = MaterialIndex::build(main);
  Json assets = Json::array();
  for (const auto& entry : index.entries()) {
    // Only these two buckets become assets, and each asset starts with nothing but its material
    // id.
    if (entry.ref.bucket == "texts" || entry.ref.bucket == "text_templates") {
      assets.push_back(Json{{"material_id", std::string(entry.id)}});
    }
  }
  for (auto _ : state) {
    // The call below changes the array in place, so each pass needs an unfilled copy. The copying
    // is timed too.
    Json copy = assets;
    populate_text_template_dependencies(copy.get_ref<Json::array_t&>(), main, index);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["text_assets"] = static_cast<double>(assets.size());
}

BENCHMARK(BM_ParseDraft)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSelectIndex)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexAndTracks)->Arg(50)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDependencies)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace


