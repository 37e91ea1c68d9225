// The main-draft choice, tracks, events and raw buckets of one large editor-shaped draft, read as
// a Json tree and as a LeanDocument: the same builders over either kind of value.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "base/lean_json.h"
#include "draft_reading/draft_discovery.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/event_timeline.h"
#include "draft_reading/material_index.h"
#include "draft_reading/raw_buckets.h"
#include "draft_reading/tracks.h"
#include "support/draft_generator.h"

namespace {

using namespace kanvo;
using namespace kanvo::draft_reading;

// Times four readers over one generated draft, each once with Json and once with LeanValue. The
// text, both parsed roots and the list of packaged resources are function-local statics, built on
// first use and shared by the later benchmarks. Each benchmark obtains its inputs through root_of
// before the loop, so generating, parsing and indexing stay out of the timing. Afterwards, report
// attaches the draft and output sizes.
const std::string& draft_text() {
  static const std::string text = [] {
    testing::DraftShape shape;
    shape.tracks = 20;
    shape.segments_per_track = 1000;
    shape.materials_per_bucket = 1000;
    shape.nested_drafts = 20;
    shape.nesting_depth = 2;
    shape.nested_scale = 0.05;
    shape.thin_root = true;
    shape.full_members = true;
    return to_compact(testing::generate_draft(shape));
  }();
  return text;
}

const Json& tree_root() {
  static const Json root = parse_json(draft_text()).value();
  return root;
}

const LeanValue& lean_root() {
  // The document must be static as well, because the function returns a reference to the root it
  // holds.
  static const LeanDocument document = LeanDocument::parse(draft_text()).value();
  return document.root();
}

// A packaged file for every material of the main draft, as the packaging step records them.
const Json& resources() {
  // Built once from the Json tree. A material with id ab gives the path resources/ab.bin and a
  // reference that names ab.
  static const Json list = [] {
    const Json& main = *select_main_draft(tree_root()).draft;
    const MaterialIndex index = MaterialIndex::build(main);
    Json out = Json::array();
    for (const auto& entry : index.entries()) {
      const std::string id(entry.id);
      out.push_back({{"package_path", "resources/" + id + ".bin"}, {"references", {{{"material_id", id}}}}});
    }
    return out;
  }();
  return list;
}

// Left without a general definition, so only the two specializations below can be used; another
// value type would fail to link.
template <class J>
const J& root_of();
template <>
const Json& root_of<Json>() {
  return tree_root();
}
template <>
const LeanValue& root_of<LeanValue>() {
  return lean_root();
}

// Sizes are divided by 1e6, so they are decimal megabytes: 2,500,000 bytes shows as 2.5.
void report(benchmark::State& state, std::size_t out_bytes) {
  state.counters["draft_MB"] = static_cast<double>(draft_text().size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
}

template <class J>
void BM_SelectMainDraft(benchmark::State& state) {
  const J& root = root_of<J>();
  std::size_t path = 0;
  for (auto _ : state) {
    const BasicMainDraft<J> main = select_main_draft(root);
    // Selection produces no text, so the length of the chosen draft's JSON path is reported as the
    // output size.
    path = main.json_path.size();
    benchmark::DoNotOptimize(main.draft);
  }
  report(state, path);
}

template <class J>
void BM_Tracks(benchmark::State& state) {
  // The reference outlives the temporary selection result because draft points into the static
  // root. A null draft is not checked for here or in the benchmarks below.
  const J& main = *select_main_draft(root_of<J>()).draft;
  // Indexing happens once, outside the loop, so only the building of the tracks text is measured.
  const BasicMaterialIndex<J> index = BasicMaterialIndex<J>::build(main);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = build_tracks_text(main, index);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  report(state, bytes);
}

template <class J>
void BM_Events(benchmark::State& state) {
  const J& main = *select_main_draft(root_of<J>()).draft;
  const BasicMaterialIndex<J> index = BasicMaterialIndex<J>::build(main);
  std::size_t bytes = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const EventsText built = build_events(main, index, "bench");
    bytes = built.text.size();
    // Taken from the refs built beside the text, so the count needs no parsing of the output.
    events = built.refs.size();
    benchmark::DoNotOptimize(built.text.data());
  }
  report(state, bytes);
  state.counters["events"] = static_cast<double>(events);
}

template <class J>
void BM_RawBuckets(benchmark::State& state) {
  // draft_materials also returns a pointer that is used unchecked, so the main draft must have
  // materials.
  const J& materials = *draft_materials(*select_main_draft(root_of<J>()).draft);
  // Both value types get this same Json list, so the runs differ only in how the materials are
  // read. Fetching it here keeps its first-time construction out of the loop.
  const Json& packaged = resources();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = build_raw_buckets_text(materials, packaged);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  report(state, bytes);
  state.counters["resources"] = static_cast<double>(packaged.size());
}

// The Json and LeanValue forms of each reader are registered side by side, so their results appear
// on neighbouring lines.
BENCHMARK(BM_SelectMainDraft<Json>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectMainDraft<LeanValue>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tracks<Json>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tracks<LeanValue>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Events<Json>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Events<LeanValue>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBuckets<Json>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBuckets<LeanValue>)->Unit(benchmark::kMillisecond);

}  // namespace
