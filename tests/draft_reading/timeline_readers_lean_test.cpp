// The main-draft choice, tracks, events and raw buckets come out the same from a draft read as
// Json and as a LeanDocument.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "draft_reading/draft_discovery.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/event_timeline.h"
#include "draft_reading/material_index.h"
#include "draft_reading/raw_buckets.h"
#include "draft_reading/tracks.h"
#include "drafts_both_ways.h"

namespace kanvo::draft_reading {
namespace {

using testing::DraftBothWays;
using testing::drafts_both_ways;

using LeanIndex = BasicMaterialIndex<LeanValue>;

// fn(tree, lean) over each draft's root and then its main draft, read both ways.
template <class Fn>
void for_each_draft(Fn&& fn) {
  // Calls fn twice per draft. An ASSERT that fails inside fn leaves just that call, so the
  // remaining drafts still run; fn must return void for this.
  for (const DraftBothWays& d : drafts_both_ways()) {
    const Json& tree = d.tree;
    const LeanValue& lean = d.lean.root();
    {
      // The inner block ends this trace before the second call, or main-draft failures would carry
      // the root label too.
      SCOPED_TRACE(d.name + ", root");
      fn(tree, lean);
    }
    SCOPED_TRACE(d.name + ", main draft");
    // Each reading picks its own main draft, so the comparison relies on both picks agreeing,
    // which SameMainDraft checks. Both draft pointers must be non-null.
    fn(*select_main_draft(tree).draft, *select_main_draft(lean).draft);
  }
}

TEST(LeanDraftReaders, SameMainDraft) {
  for (const DraftBothWays& d : drafts_both_ways()) {
    SCOPED_TRACE(d.name);
    const MainDraft tree = select_main_draft(d.tree);
    const BasicMainDraft<LeanValue> lean = select_main_draft(d.lean.root());
    EXPECT_EQ(tree.json_path, lean.json_path);
    // The two drafts differ in type, so their compact JSON text is compared.
    EXPECT_EQ(to_compact(*tree.draft), to_compact(*lean.draft));
    EXPECT_EQ(main_draft_key(d.tree), main_draft_key(d.lean.root()));
    const auto tree_nested = nested_drafts(d.tree);
    const auto lean_nested = nested_drafts(d.lean.root());
    // Stops on unequal counts, because the loop indexes both lists by the tree's size.
    ASSERT_EQ(tree_nested.size(), lean_nested.size());
    for (std::size_t i = 0; i < tree_nested.size(); ++i) {
      EXPECT_EQ(main_draft_key(*tree_nested[i].draft), main_draft_key(*lean_nested[i].draft)) << i;
    }
  }
}

TEST(LeanDraftReaders, SameTracksAndSegmentRanges) {
  for_each_draft([](const Json& tree, const LeanValue& lean) {
    // Each side uses an index built from its own form, so the lookup of materials is compared
    // along with the tracks.
    EXPECT_EQ(build_tracks_text(tree, MaterialIndex::build(tree)), build_tracks_text(lean, LeanIndex::build(lean)));
    const auto tree_tracks = draft_tracks(tree);
    const auto lean_tracks = draft_tracks(lean);
    ASSERT_EQ(tree_tracks.size(), lean_tracks.size());
    for (std::size_t t = 0; t < tree_tracks.size(); ++t) {
      const auto tree_segments = track_segments(tree_tracks[t]);
      const auto lean_segments = track_segments(lean_tracks[t]);
      ASSERT_EQ(tree_segments.size(), lean_segments.size());
      for (std::size_t s = 0; s < tree_segments.size(); ++s) {
        // On failure the two printed numbers are the track and segment positions.
        EXPECT_EQ(segment_range(tree_segments[s]), segment_range(lean_segments[s])) << t << ' ' << s;
      }
    }
  });
}

TEST(LeanDraftReaders, SameEvents) {
  for_each_draft([](const Json& tree, const LeanValue& lean) {
    const EventsText from_tree = build_events(tree, MaterialIndex::build(tree), "demo");
    const EventsText from_lean = build_events(lean, LeanIndex::build(lean), "demo");
    EXPECT_EQ(from_tree.text, from_lean.text);
    // A failure here reports that the refs differ, not their values.
    EXPECT_TRUE(from_tree.refs == from_lean.refs);
  });
}

// Packaged resources naming every material of the draft, one id twice in a record, a record
// without a package path and a reference that is no text.
Json resources_for(const MaterialIndex& index) {
  // Ids come from the draft's own index, so the records match its materials. The repeated id and
  // the number 7 test whether both forms treat such references alike.
  Json resources = Json::array();
  for (const auto& entry : index.entries()) {
    const std::string id(entry.id);
    resources.push_back({{"package_path", "resources/" + id},
                         {"references", Json::array({{{"material_id", id}}, {{"material_id", id}}})}});
  }
  resources.push_back({{"references", Json::array({{{"material_id", "p1"}}})}});
  resources.push_back({{"package_path", "resources/extra"},
                       {"references", Json::array({{{"material_id", "p1"}}, {{"material_id", 7}}})}});
  return resources;
}

TEST(LeanDraftReaders, SameRawBuckets) {
  for_each_draft([](const Json& tree, const LeanValue& lean) {
    // Both forms get this one list, so a difference in the result comes from how the materials are
    // read.
    const Json resources = resources_for(MaterialIndex::build(tree));
    // A draft without `materials` stands for a materials value of another type.
    const Json* tree_materials = json_get(tree, "materials");
    const LeanValue* lean_materials = json_get(lean, "materials");
    // Both sides must agree here, or the fallbacks below would set a materials value against a
    // whole draft.
    ASSERT_EQ(tree_materials == nullptr, lean_materials == nullptr);
    EXPECT_EQ(build_raw_buckets_text(tree_materials ? *tree_materials : tree, resources),
              build_raw_buckets_text(lean_materials ? *lean_materials : lean, resources));
  });
}

}  // namespace
}  // namespace kanvo::draft_reading
