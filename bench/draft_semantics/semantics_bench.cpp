// Slots and semantic catalog of large synthetic drafts, next to parsing the same text, so
// their share of one analysis can be read off directly.
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "draft_reading/material_index.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "base/json.h"
#include "support/draft_generator.h"

namespace {

using namespace kanvo;

// 20 tracks of 1,000 segments; the argument is the number of compound clips, which the
// catalog matches one by one against the main timeline.
const Json& large_draft(std::size_t compounds) {
  static std::map<std::size_t, Json> cache;
  Json& draft = cache[compounds];
  if (draft.is_null()) {
    testing::DraftShape shape{.tracks = 20, .segments_per_track = 1000, .materials_per_bucket = 2000,
                              .nested_drafts = compounds, .nesting_depth = 1, .nested_scale = 0.02};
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

BENCHMARK(BM_ParseDraft)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSlots)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSemanticCatalog)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
