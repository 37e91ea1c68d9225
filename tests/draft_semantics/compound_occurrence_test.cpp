/*
 * Checks how nested_compound_occurrences picks one placement, a start and a duration, for each
 * asked id that segments list in extra_material_refs. The first test feeds it small hand-written
 * track lists that settle ties, odd values and wrong shapes. The second generates a large draft
 * and works out the earliest placement of each id while writing the segments, so the expected
 * answers do not come from the function under test.
 */
#include "draft_semantics/compound_occurrence.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::json_of;

// `tracks` is raw JSON pasted in as the value of "tracks", so a case can also give something that
// is no array. An empty `expected` means that the id must be missing from the result.
struct Case {
  std::string name;
  std::string tracks;
  std::optional<CompoundOccurrence> expected;
};

TEST(NestedCompoundOccurrence, EarliestPlacingSegment) {
  const std::vector<Case> cases = {
      {"smallest start wins whatever the duration",
       R"([{"segments":[{"extra_material_refs":["C"],"target_timerange":{"start":3000000,"duration":2000000}}]},)"
       R"({"segments":[{"extra_material_refs":["x","C"],"target_timerange":{"start":1000000,"duration":500000}}]}])",
       CompoundOccurrence{1000000, 500000}},
      {"equal starts: the lower track wins",
       R"([{"type":"video","segments":[{"extra_material_refs":["C"],"target_timerange":{"start":7,"duration":1}}]},)"
       R"({"type":"text","segments":[{"extra_material_refs":["C"],"target_timerange":{"start":7,"duration":2}}]}])",
       CompoundOccurrence{7, 1}},
      {"material_id does not place", R"([{"segments":[{"material_id":"C","extra_material_refs":["D",5]}]}])",
       std::nullopt},
      {"no timerange reads as zero", R"([{"segments":[{"extra_material_refs":["C"]}]}])", CompoundOccurrence{0, 0}},
      {"negative start reads as zero and wins",
       R"([{"segments":[{"extra_material_refs":["C"],"target_timerange":{"start":10,"duration":1}},)"
       R"({"extra_material_refs":["C"],"target_timerange":{"start":-5,"duration":4000000}}]}])",
       CompoundOccurrence{0, 4000000}},
      {"fractional values read as zero",
       R"([{"segments":[{"extra_material_refs":["C"],"target_timerange":{"start":5.0,"duration":1e6}}]}])",
       CompoundOccurrence{0, 0}},
      {"tracks not an array", R"({"0":{"segments":[{"extra_material_refs":["C"]}]}})", std::nullopt},
      {"no segment names it", R"([{"segments":{}},{"segments":[{"extra_material_refs":"C"}]}])", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(R"({"tracks":)" + c.tracks + "}");
    const auto placed = nested_compound_occurrences(draft, {"C"});
    const auto found = placed.find("C");
    // Turning a missing entry into nullopt lets one comparison cover both an absent id and a wrong
    // placement.
    EXPECT_EQ(found == placed.end() ? std::nullopt : std::optional(found->second), c.expected) << c.name;
    // Neighbouring references such as "x" and "D" must not get entries of their own.
    EXPECT_LE(placed.size(), 1U) << c.name;
  }
}

TEST(NestedCompoundOccurrence, ManyCompoundsInOnePass) {
  // Each of 2,000 compounds placed by ten of 20,000 segments over four tracks, one id also under
  // a name nobody asks: the answer for every id as the placements were written.
  constexpr int kCompounds = 2000;
  constexpr int kSegments = 20000;
  std::string tracks = "[";
  std::vector<std::optional<CompoundOccurrence>> expected(kCompounds);
  for (int t = 0; t < 4; ++t) {
    tracks += t == 0 ? R"({"segments":[)" : R"(,{"segments":[)";
    // Track t takes every fourth segment. Since 2,000 is a multiple of 4, all ten placements of an
    // id fall on one track, spread along it.
    for (int s = t; s < kSegments; s += 4) {
      const int id = s % kCompounds;
      // The multiplier scatters the starts, so the first placement written is often not the
      // earliest. Id 12 starts at 95028 in segment 12, but segment 6012 gives 47609028 % 100000 =
      // 9028, which wins with duration 6012.
      const std::uint64_t start = static_cast<std::uint64_t>((s * 7919) % 100000);
      const std::uint64_t duration = static_cast<std::uint64_t>(s);
      if (s != t) tracks += ',';
      tracks += R"({"extra_material_refs":["other","C)" + std::to_string(id) + R"("],"target_timerange":{"start":)" +
                std::to_string(start) + R"(,"duration":)" + std::to_string(duration) + "}}";
      auto& e = expected[static_cast<std::size_t>(id)];
      if (!e || start < e->start) e = CompoundOccurrence{start, duration};
    }
    tracks += "]}";
  }
  tracks += "]";
  const Json draft = json_of(R"({"tracks":)" + tracks + "}");
  std::vector<std::string> names;
  // One name more than there are compounds: "C2000" is placed nowhere and must give no entry.
  for (int id = 0; id < kCompounds + 1; ++id) names.push_back("C" + std::to_string(id));
  // The views point into `names`, which must stay alive and unchanged while the set is in use.
  const std::unordered_set<std::string_view> asked(names.begin(), names.end());
  const auto placed = nested_compound_occurrences(draft, asked);
  EXPECT_EQ(placed.size(), static_cast<std::size_t>(kCompounds));
  EXPECT_FALSE(placed.contains("other"));
  for (int id = 0; id < kCompounds; ++id) {
    const auto at = placed.find(names[static_cast<std::size_t>(id)]);
    ASSERT_NE(at, placed.end()) << id;
    EXPECT_EQ(at->second, expected[static_cast<std::size_t>(id)]) << id;
  }
}

}  // namespace
}  // namespace kanvo::draft_semantics
