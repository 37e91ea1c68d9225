// Slots and semantic catalog of large synthetic drafts, next to parsing the same text, so
// their share of one analysis can be read off directly.
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "draft_reading/material_index.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "shell/json.h"
#include "support/draft_generator.h"

namespace {

using namespace kanvo;

const Json& large_draft(std::size_t tracks) {
  static std::map<std::size_t, Json> cache;
  Json& draft = cache[tracks];
  if (draft.is_null()) {
    testing::DraftShape shape;
    shape.tracks = tracks;
    shape.segments_per_track = 1000;
    shape.materials_per_bucket = 3000;
    shape.nested_drafts = 20;
    shape.nesting_depth = 2;
    shape.nested_scale = 0.05;
    draft = testing::generate_draft(shape);
  }
  return draft;
}

void BM_ParseDraft(benchmark::State& state) {
  const std::string text = to_compact(large_draft(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BuildSlots(benchmark::State& state) {
  const Json& draft = large_draft(static_cast<std::size_t>(state.range(0)));
  const auto index = draft_reading::MaterialIndex::build(draft);
  for (auto _ : state) {
    auto built = draft_semantics::build_slots(draft, index);
    benchmark::DoNotOptimize(built);
  }
}

void BM_BuildSemanticCatalog(benchmark::State& state) {
  const Json& draft = large_draft(static_cast<std::size_t>(state.range(0)));
  const auto index = draft_reading::MaterialIndex::build(draft);
  const auto built = draft_semantics::build_slots(draft, index);
  for (auto _ : state) {
    Json catalog = draft_semantics::build_semantic_catalog(draft, draft, json_u64(draft, "duration").value_or(0),
                                                           built.slots, built.subtitle_style_groups);
    benchmark::DoNotOptimize(catalog);
  }
}

BENCHMARK(BM_ParseDraft)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSlots)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSemanticCatalog)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
