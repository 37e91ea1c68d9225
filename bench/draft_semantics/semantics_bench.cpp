// Slots and semantic catalog of large synthetic drafts, next to parsing the same text, so
// their share of one analysis can be read off directly; each from the map-based Json and from
// the same text parsed as a LeanDocument.
#include <map>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "draft_reading/material_index.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "base/json.h"
#include "base/lean_json.h"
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

// The same draft as a LeanDocument, parsed from its compact text.
const LeanValue& large_lean_draft(std::size_t compounds) {
  static std::map<std::size_t, LeanDocument> cache;
  auto it = cache.find(compounds);
  if (it == cache.end()) {
    auto parsed = LeanDocument::parse(to_compact(large_draft(compounds)));
    if (!parsed) throw std::runtime_error(parsed.error());
    it = cache.emplace(compounds, std::move(*parsed)).first;
  }
  return it->second.root();
}

void BM_ParseDraft(benchmark::State& state) {
  const std::string text = to_compact(large_draft(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class J>
void build_slots_of(benchmark::State& state, const J& draft) {
  const auto index = draft_reading::BasicMaterialIndex<J>::build(draft);
  for (auto _ : state) {
    auto built = draft_semantics::build_slots(draft, index);
    benchmark::DoNotOptimize(built);
  }
  const auto built = draft_semantics::build_slots(draft, index);
  state.counters["subtitle_slots"] = static_cast<double>(built.slots["subtitle"].size());
  state.counters["style_groups"] = static_cast<double>(built.subtitle_style_groups.size());
}

template <class J>
void build_catalog_of(benchmark::State& state, const J& draft) {
  const auto index = draft_reading::BasicMaterialIndex<J>::build(draft);
  const auto built = draft_semantics::build_slots(draft, index);
  const auto build = [&] {
    return draft_semantics::build_semantic_catalog(draft, draft, json_u64(draft, "duration").value_or(0),
                                                   built.slots, built.subtitle_style_groups);
  };
  for (auto _ : state) {
    Json catalog = build();
    benchmark::DoNotOptimize(catalog);
  }
  state.counters["catalog_bytes"] = static_cast<double>(to_compact(build()).size());
}

void BM_BuildSlots(benchmark::State& state) {
  build_slots_of(state, large_draft(static_cast<std::size_t>(state.range(0))));
}
void BM_BuildSlotsLean(benchmark::State& state) {
  build_slots_of(state, large_lean_draft(static_cast<std::size_t>(state.range(0))));
}

void BM_BuildSemanticCatalog(benchmark::State& state) {
  build_catalog_of(state, large_draft(static_cast<std::size_t>(state.range(0))));
}
void BM_BuildSemanticCatalogLean(benchmark::State& state) {
  build_catalog_of(state, large_lean_draft(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_ParseDraft)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSlots)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSlotsLean)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSemanticCatalog)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSemanticCatalogLean)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
