// The resource walk and the asset catalog over one large draft read both ways: as a Json tree
// and as a LeanDocument. Both contenders do the same work on the same text; each prints the
// draft's size, its indexed materials and what it made.
#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

#include "base/lean_json.h"
#include "draft_reading/asset_catalog.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/material_index.h"
#include "draft_reading/resource_packaging.h"
#include "draft_reading/text_elements.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"

namespace {

using namespace kanvo;
using namespace kanvo::draft_reading;

// A draft as editors write it (every member of segments and materials), about 30 MB. Its
// materials name media files that are not there: the walk classifies every path and records
// each as missing.
struct Drafts {
  std::string text;
  Json tree;
  LeanDocument lean;

  Drafts() {
    kanvo::testing::DraftShape shape;
    shape.tracks = 10;
    shape.segments_per_track = 1000;
    shape.materials_per_bucket = 1500;
    shape.text_chars = 24;
    shape.full_members = true;
    text = to_compact(kanvo::testing::generate_draft(shape));
    tree = parse_json(text).value();
    lean = LeanDocument::parse(text).value();
  }
};

const Drafts& drafts() {
  static const Drafts held;
  return held;
}

template <class J>
const J& root_of(const Drafts& d) {
  if constexpr (std::is_same_v<J, Json>) {
    return d.tree;
  } else {
    return d.lean.root();
  }
}

template <class J>
void BM_PackagingWalk(benchmark::State& state) {
  const J& root = root_of<J>(drafts());
  const auto index = BasicMaterialIndex<J>::build(root);
  kanvo::testing::TempDir tmp;
  std::size_t diagnostics_bytes = 0;
  for (auto _ : state) {
    PackagingContext context;
    context.base_dir = tmp.path() / "base";
    context.draft_dir = tmp.path() / "draft";
    std::string text = "[";
    context.diagnostics_text = &text;
    for (const auto& entry : index.entries()) {
      const J& material = *entry.ref.material;
      if (!collect_and_package_paths(material, material, std::string(), entry.ref.bucket, entry.id, context)) {
        state.SkipWithError("packaging failed");
        return;
      }
    }
    text += ']';
    diagnostics_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["draft_MB"] = static_cast<double>(drafts().text.size()) / 1e6;
  state.counters["materials"] = static_cast<double>(index.size());
  state.counters["diagnostics_MB"] = static_cast<double>(diagnostics_bytes) / 1e6;
}

template <class J>
void BM_AssetCatalog(benchmark::State& state) {
  const J& root = root_of<J>(drafts());
  const auto index = BasicMaterialIndex<J>::build(root);
  const ResourceRefsByMaterial refs;
  std::size_t assets = 0;
  for (auto _ : state) {
    const BasicTextElementClassifier<J> classifier(root, index);
    auto records =
        collect_assets(root, *draft_materials(root), index, refs, classifier, classifier.placements(), "bench");
    if (!records) {
      state.SkipWithError("catalog failed");
      return;
    }
    assets = 0;
    for (const auto& [group, list] : *records) assets += list.size();
    benchmark::DoNotOptimize(records->data());
  }
  state.counters["draft_MB"] = static_cast<double>(drafts().text.size()) / 1e6;
  state.counters["materials"] = static_cast<double>(index.size());
  state.counters["assets"] = static_cast<double>(assets);
}

BENCHMARK_TEMPLATE(BM_PackagingWalk, Json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PackagingWalk, LeanValue)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AssetCatalog, Json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AssetCatalog, LeanValue)->Unit(benchmark::kMillisecond);

}  // namespace
