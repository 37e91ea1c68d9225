#include "draft_semantics/compound_occurrence.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::json_of;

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
    EXPECT_EQ(nested_compound_occurrence(draft, "C"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kanvo::draft_semantics
