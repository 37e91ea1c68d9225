/*
 * Checks how text slots that appear at nearly the same time are grouped into hints, how hints
 * become short summary lines, and the fixed policy that describes the rule. Summary lines are made
 * from the slot_indices of the hints, so both steps must agree on that key.
 */
#include "hot_template_library/text_groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::hot_template_library {
namespace {

using testing::json;

std::string hints_of(const char* slots) {
  return to_compact(Json(hot_template_text_group_hints(json(slots).get<std::vector<Json>>())));
}

// Fills in the parts of a hint that do not vary between cases; indices is pasted in as it is, so
// it must be a valid JSON array such as [1,2].
std::string hint(const char* group_id, int start, int end, const char* indices) {
  return std::string(R"({"basis":"same_or_near_start_ms","end_ms":)") + std::to_string(end) + R"(,"group_id":")" +
         group_id + R"(","role":"同一出现时间的一级内容组","slot_indices":)" + indices + R"(,"start_ms":)" +
         std::to_string(start) + R"(,"threshold_ms":5})";
}

// A slot joins when it starts 0 to 5 ms after the group's first slot, in input order: with 0, 4
// and 8 the third is 8 from the first and stays out, and 6 coming after 10 does not join. A slot
// at 9 in between does not close the group at 0. Slots without a usable index (missing, negative
// or 2.0) are left out, and fewer than two remaining give no hint. The id is the start padded to
// three digits: 6 gives 006.
TEST(TextGroupsTest, GroupsSlotsByTheStartOfTheirFirstSlot) {
  struct Case {
    const char* name;
    const char* slots;
    std::string hints;
  };
  const std::vector<Case> cases = {
      {"empty", "[]", "[]"},
      {"a single slot", R"([{"start_ms":0,"index":1}])", "[]"},
      {"0 and 5 join", R"([{"start_ms":0,"index":1},{"start_ms":5,"index":2}])",
       "[" + hint("time_group_000", 0, 5, "[1,2]") + "]"},
      {"0 and 6 do not", R"([{"start_ms":0,"index":1},{"start_ms":6,"index":2}])", "[]"},
      {"0, 4 and 8 do not chain", R"([{"start_ms":0,"index":1},{"start_ms":4,"index":2},{"start_ms":8,"index":3}])",
       "[" + hint("time_group_000", 0, 4, "[1,2]") + "]"},
      {"1200, 1203 and 1205",
       R"([{"start_ms":1200,"index":1},{"start_ms":1203,"index":2},{"start_ms":1205,"index":3}])",
       "[" + hint("time_group_1200", 1200, 1205, "[1,2,3]") + "]"},
      {"10 then 6", R"([{"start_ms":10,"index":1},{"start_ms":6,"index":2}])", "[]"},
      {"6 then 10", R"([{"start_ms":6,"index":1},{"start_ms":10,"index":2}])",
       "[" + hint("time_group_006", 6, 10, "[1,2]") + "]"},
      {"ordered by track, segment and index inside a group",
       R"([{"start_ms":40,"track_index":3,"segment_index":0,"index":1},
           {"start_ms":40,"track_index":2,"segment_index":5,"index":2},
           {"start_ms":41,"track_index":2,"segment_index":1,"index":4},
           {"start_ms":40,"track_index":2,"segment_index":1,"index":3,"enabled":false}])",
       "[" + hint("time_group_040", 40, 41, "[3,4,2,1]") + "]"},
      {"a missing index in a group of two", R"([{"start_ms":0,"index":1},{"start_ms":0,"index":-1}])", "[]"},
      {"a missing index in a group of three",
       R"([{"start_ms":0,"index":1},{"start_ms":0},{"start_ms":9,"index":7},{"start_ms":2,"index":2.0},{"start_ms":3,"index":3}])",
       "[" + hint("time_group_000", 0, 3, "[1,3]") + "]"},
      {"slots without track and segment by index", R"([{"start_ms":0,"index":9},{"start_ms":0,"index":4},"x"])",
       "[" + hint("time_group_000", 0, 0, "[4,9]") + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(hints_of(c.slots), to_compact(json(c.hints))) << c.name;
}

// Two usable indices are named as title and content list, other counts are just listed. Skipped
// hints still use up their number: the third and fourth give no line, so the fifth is 第5组. In
// [-1,9,"x",10] the unusable values are removed first, which leaves a pair.
TEST(TextGroupsTest, SummarisesEachHint) {
  const Json hints = json(R"([{"slot_indices":[3,4]},{"slot_indices":[5,6,7]},{"slot_indices":[]},
                             {"slot_indices":"1,2"},{"slot_indices":[8]},{"slot_indices":[-1,9,"x",10]},{}])");
  EXPECT_EQ(to_compact(Json(hot_template_text_group_summary(hints.get<std::vector<Json>>()))),
            R"(["第1组：slot 3 标题，slot 4 内容清单","第2组：slots 5,6,7","第5组：slots 8","第6组：slot 9 标题，slot 10 内容清单"])");
  EXPECT_TRUE(hot_template_text_group_summary({}).empty());
}

// The threshold_ms here has to stay equal to the 5 that the grouping applies and writes into its
// hints.
TEST(TextGroupsTest, PolicyIsFixed) {
  EXPECT_EQ(to_compact(hot_template_text_grouping_policy()),
            R"({"basis":"start_ms","enabled":true,"meaning":"start_ms 相同或误差不超过 threshold_ms 的启用文字槽，视为同一个一级内容组；该字段只辅助 Agent 理解文案结构，不改变最终替换槽位。","threshold_ms":5})");
}

}  // namespace
}  // namespace kanvo::hot_template_library
