/*
 * Checks how a save request becomes a cut plan: the time ranges to delete, the ranges of the
 * source to keep, and their total length. Inline JSON is packed into a SaveInput, plan_cut works
 * on it, and the resulting ranges are turned back into JSON to be compared with literals. The
 * steps of merging, subtracting protected ranges, reading request ranges and finding the last word
 * end are also tested directly, as are the cut options. The tests share no state, so their order
 * does not matter.
 */
#include "workbench_edit/cut_plan.h"
#include "support/inline_json.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kanvo::workbench_edit {
namespace {

using testing::json;

// Working values from inline JSON: the request's own lists, a plan and review lines as the
// first stage would hand them on.
SaveInput input(std::string_view request, std::string_view plan = "{}", std::string_view lines = "[]") {
  SaveInput in;
  in.request = json(request);
  in.plan = json(plan);
  // The segment list is present but empty, so no case can draw a time from it by accident.
  in.segments = json(R"({"segments": []})");
  for (const Json& l : json(lines)) in.review_lines.push_back(ReviewLine{l});
  // The sets are derived from the request here, so a case states its deletions once, in the
  // request JSON. Without the list the set stays empty.
  if (const Json* ids = json_arr(in.request, "deleted_line_ids")) {
    for (const Json& id : *ids) in.deleted_line_id_set.insert(id.get<std::string>());
  }
  if (const Json* words = json_arr(in.request, "deleted_word_indices")) {
    for (const Json& w : *words) in.deleted_word_indices.insert(w.get<std::int64_t>());
  }
  return in;
}

Json ranges_json(const std::vector<TimeRange>& ranges) {
  // Starting from an array makes an empty vector compare equal to "[]". A default Json would be
  // null.
  Json out = Json::array();
  for (const auto& r : ranges) out.push_back(r.to_json());
  return out;
}

// Keep ranges need their own helper because they are written with source_start and source_end and
// carry no reason.
Json keeps_json(const std::vector<KeepRange>& ranges) {
  Json out = Json::array();
  for (const auto& r : ranges) out.push_back(r.to_json());
  return out;
}

TEST(PlanCut, DeleteAndKeepRangesFromEachSource) {
  struct Case {
    const char* name;
    const char* request;
    // The media length comes from here, as duration in seconds or duration_ms. Without it nothing
    // is kept after the last deletion, because the end is unknown.
    const char* plan;
    // A deleted line spans its words: 2 to 3 and 3500 to 4000 ms give 2.0 to 4.0, and the line's
    // own 0 to 9 is ignored. If no word has a length, the line's own times are used. A line
    // without a line_id is found by position, so "line_002" is the second line.
    const char* lines;
    const char* deletes;
    // These are the gaps the deletions leave between zero and the media end. Deleting 3 to 9 from
    // 5 seconds keeps 0 to 3 and adds no range of negative length, while the deletion itself is
    // not shortened.
    const char* keeps;
  };
  // With the default gap of 0.15, ranges 1.0 to 2.0 and 2.1 to 3.0 are 0.1 apart and join. With
  // 0.05 they stay apart and 2.0 to 2.1 is kept. Ranges are sorted before joining, and differing
  // reasons are joined while equal ones appear once. A manual range of 61000 to 62000 is read as
  // milliseconds, but a media duration of 1500.0 stays in seconds.
  const Case cases[] = {
      {"NothingDeleted", "{}", R"({"source_video": {"duration": 12.5}})", "[]", "[]",
       R"([{"source_start": 0.0, "source_end": 12.5, "duration": 12.5}])"},
      {"MergedAcrossTheDefaultGap", R"({"computed_delete_ranges": [{"start": 1.0, "end": 2.0}, {"start": 2.1, "end": 3.0, "reason": "停顿"}]})",
       R"({"source_video": {"duration": 4.0}})", "[]",
       R"([{"start": 1.0, "end": 3.0, "duration": 2.0, "reason": "手动删除；停顿"}])",
       R"([{"source_start": 0.0, "source_end": 1.0, "duration": 1.0}, {"source_start": 3.0, "source_end": 4.0, "duration": 1.0}])"},
      {"SmallGapKeepsTwo", R"({"cut_options": {"merge_gap": 0.05}, "computed_delete_ranges": [{"start": 1.0, "end": 2.0}, {"start": 2.1, "end": 3.0, "reason": "停顿"}]})",
       "{}", "[]",
       R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "手动删除"}, {"start": 2.1, "end": 3.0, "duration": 0.8999999999999999, "reason": "停顿"}])",
       R"([{"source_start": 0.0, "source_end": 1.0, "duration": 1.0}, {"source_start": 2.0, "source_end": 2.1, "duration": 0.10000000000000009}])"},
      {"EqualReasonsOnce", R"({"computed_delete_ranges": [{"start": 2, "end": 3, "reason": "a"}, {"start": 1, "end": 2, "reason": "a"}]})",
       "{}", "[]", R"([{"start": 1.0, "end": 3.0, "duration": 2.0, "reason": "a"}])",
       R"([{"source_start": 0.0, "source_end": 1.0, "duration": 1.0}])"},
      {"ManualRangesIgnoreTheReview",
       R"({"computed_delete_ranges": [], "manual_time_ranges": [{"start": 4, "end": 6}], "deleted_word_indices": [1]})",
       "{}", R"([{"line_id": "L1", "words": [{"idx": 1, "start": 0.5, "end": 1.0}]}])",
       R"([{"start": 4.0, "end": 6.0, "duration": 2.0, "reason": "手动时间段"}])",
       R"([{"source_start": 0.0, "source_end": 4.0, "duration": 4.0}])"},
      {"MillisecondManualRange", R"({"manual_time_ranges": [{"source_start": 61000, "end": 62000, "reason": ""}]})", "{}", "[]",
       R"([{"start": 61.0, "end": 62.0, "duration": 1.0, "reason": ""}])",
       R"([{"source_start": 0.0, "source_end": 61.0, "duration": 61.0}])"},
      {"SilenceDroppedInLightIpBySourceMode",
       R"({"computed_delete_ranges": [{"start": 1, "end": 2, "reason": "静音自动删除"}], "manual_time_ranges": [{"start": 3, "end": 4}]})",
       R"({"generation_plan": {"source_mode": "Light_IP"}})", "[]",
       R"([{"start": 3.0, "end": 4.0, "duration": 1.0, "reason": "手动时间段"}])",
       R"([{"source_start": 0.0, "source_end": 3.0, "duration": 3.0}])"},
      {"SilenceDroppedInLightIpBySegmentsFallingToTheReview",
       R"({"computed_delete_ranges": [{"start": 1, "end": 2, "reason": "静音自动删除"}], "deleted_word_indices": [7]})",
       R"({"light_ip_plan": {"segments": [{}]}})", R"([{"line_id": "L1", "words": [{"idx": 7, "start": 5, "end": 5.5}]}])",
       R"([{"start": 5.0, "end": 5.5, "duration": 0.5, "reason": "词级删除"}])",
       R"([{"source_start": 0.0, "source_end": 5.0, "duration": 5.0}])"},
      {"DeletedWordsWithMillisecondKeysOnly", R"({"deleted_word_indices": [3]})", R"({"source_video": {"duration": 10}})",
       R"([{"line_id": "L1", "words": [{"idx": 3, "start_ms": 2000, "end_ms": 2500}]}])",
       R"([{"start": 2.0, "end": 2.5, "duration": 0.5, "reason": "词级删除"}])",
       R"([{"source_start": 0.0, "source_end": 2.0, "duration": 2.0}, {"source_start": 2.5, "source_end": 10.0, "duration": 7.5}])"},
      {"SilenceKeptOutsideLightIp", R"({"computed_delete_ranges": [{"start": 1, "end": 2, "reason": "静音自动删除"}]})",
       R"({"light_ip_plan": {"segments": []}})", "[]", R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "静音自动删除"}])",
       R"([{"source_start": 0.0, "source_end": 1.0, "duration": 1.0}])"},
      {"DeletedLineWithTimelessWordsUsesItsOwnTimes", R"({"deleted_line_ids": ["L1"]})", "{}",
       R"([{"line_id": "L1", "start": 1.0, "end": 3.0, "words": [{"start": 2, "end": 2}]}])",
       R"([{"start": 1.0, "end": 3.0, "duration": 2.0, "reason": "整句删除"}])",
       R"([{"source_start": 0.0, "source_end": 1.0, "duration": 1.0}])"},
      {"DeletedLineSpansItsWords", R"({"deleted_line_ids": ["line_002"]})", R"({"source_audio": {"duration_ms": 10000}})",
       R"([{"line_id": "L1"}, {"start": 0, "end": 9, "words": [{"start": 2, "end": 3}, {"start_ms": 3500, "end_ms": 4000}]}])",
       R"([{"start": 2.0, "end": 4.0, "duration": 2.0, "reason": "整句删除"}])",
       R"([{"source_start": 0.0, "source_end": 2.0, "duration": 2.0}, {"source_start": 4.0, "source_end": 10.0, "duration": 6.0}])"},
      {"RangesPastTheMediaLeaveNoLastKeep", R"({"computed_delete_ranges": [{"start": 3, "end": 9}]})",
       R"({"source_video": {"duration": 5}})", "[]", R"([{"start": 3.0, "end": 9.0, "duration": 6.0, "reason": "手动删除"}])",
       R"([{"source_start": 0.0, "source_end": 3.0, "duration": 3.0}])"},
      {"LongRecordingStaysInSeconds", "{}", R"({"source_video": {"duration": 1500.0}})", "[]", "[]",
       R"([{"source_start": 0.0, "source_end": 1500.0, "duration": 1500.0}])"},
  };
  for (const auto& c : cases) {
    const CutPlan plan = plan_cut(input(c.request, c.plan, c.lines));
    // Doubles are compared exactly, which is why literals such as 0.8999999999999999 appear: that
    // is 3.0 minus 2.1 in binary floating point. Changing how a duration is calculated can break
    // these rows.
    EXPECT_EQ(ranges_json(plan.delete_ranges), json(c.deletes)) << c.name;
    EXPECT_EQ(keeps_json(plan.keep_ranges), json(c.keeps)) << c.name;
  }
  EXPECT_EQ(plan_cut(input("{}", R"({"source_video": {"duration": 1500.0}})")).total_keep_duration, 1500.0);
}

TEST(MergeGap, ReadsTheMainKeyOnlyAndNeverGoesNegative) {
  struct Case {
    const char* request;
    double gap;
  };
  // mergeGap is read only when merge_gap is absent. In the second row merge_gap is the string
  // "0.5", which is unusable but still hides mergeGap, so the result is the default 0.15 and not
  // 0.3. Negative values become 0, and 2000 stays 2000 because a gap is not converted from
  // milliseconds as large times are.
  const Case cases[] = {
      {"{}", 0.15},
      {R"({"cut_options": {"mergeGap": 0.3, "merge_gap": "0.5"}})", 0.15},
      {R"({"cut_options": {"mergeGap": 0.3}})", 0.3},
      {R"({"cut_options": {"merge_gap": -1}})", 0.0},
      {R"({"cut_options": {"merge_gap": 2000}})", 2000.0},
      {R"({"cut_options": "fast"})", 0.15},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_gap(json(c.request)), c.gap) << c.request;
  // At gap 0 only touching ranges join.
  const auto merged = merge_ranges_with_gap({{1, 2, "a"}, {2, 3, "b"}, {3.01, 4, "c"}}, 0.0);
  EXPECT_EQ(ranges_json(merged), json(R"([{"start": 1.0, "end": 3.0, "duration": 2.0, "reason": "a；b"},
                                          {"start": 3.01, "end": 4.0, "duration": 0.9900000000000002, "reason": "c"}])"));
}

TEST(SubtractProtectedRanges, CutsOutOverlapsOnly) {
  struct Case {
    const char* name;
    std::vector<TimeRange> protect;
    const char* expected;
  };
  // Each row starts from the single range 1 to 5 with reason "r", and each remaining piece keeps
  // that reason. A protected range starting at 5 shares no time with it and changes nothing. With
  // two protected ranges the second cuts what the first left: 2 to 3 leaves 1 to 2 and 3 to 5,
  // then 4 to 4.5 splits the latter.
  const std::vector<Case> cases = {
      {"Inside", {{2, 3, ""}}, R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "r"}, {"start": 3.0, "end": 5.0, "duration": 2.0, "reason": "r"}])"},
      {"Covering", {{0, 6, ""}}, "[]"},
      {"Touching", {{5, 6, ""}}, R"([{"start": 1.0, "end": 5.0, "duration": 4.0, "reason": "r"}])"},
      {"TwoInTurn", {{2, 3, ""}, {4, 4.5, ""}},
       R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "r"}, {"start": 3.0, "end": 4.0, "duration": 1.0, "reason": "r"}, {"start": 4.5, "end": 5.0, "duration": 0.5, "reason": "r"}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranges_json(subtract_protected_ranges({{1, 5, "r"}}, c.protect)), json(c.expected)) << c.name;
  }
  // Protected ranges from the request are read like manual ranges.
  const CutPlan plan = plan_cut(input(R"({"computed_delete_ranges": [{"start": 1, "end": 5}], "protected_ranges": [{"start": 2, "end": 3}, {"start": 9, "end": 9}]})"));
  // Protecting 2 to 3 leaves 1 to 2 and 3 to 5. They are a second apart, more than the default
  // merge gap, so they are not joined again. The range 9 to 9 has no length and takes nothing
  // away.
  EXPECT_EQ(plan.delete_ranges.size(), 2u);
}

TEST(PlanCut, EmptyKeepListTotalsNegativeZero) {
  // With no media length and no deletions there is nothing to keep, so the total is that of an
  // empty list.
  const CutPlan plan = plan_cut(input("{}"));
  EXPECT_TRUE(plan.keep_ranges.empty());
  EXPECT_EQ(plan.total_keep_duration, 0.0);
  // Negative zero compares equal to 0.0, so the line above cannot tell them apart. The sign
  // matters because it shows in the written text as "-0.0".
  EXPECT_TRUE(std::signbit(plan.total_keep_duration));
  const Json object = cut_plan_object(input("{}"), plan, "", 7);
  EXPECT_NE(to_pretty(object).find("\"total_keep_duration\": -0.0"), std::string::npos);
  // Options missing from the request are written as an empty object, not as the defaults that
  // cut_options_or_default gives.
  EXPECT_EQ(object.at("cut_options"), Json::object());
  EXPECT_EQ(object.at("manual_time_ranges"), Json::array());
}

TEST(MaxWordEnd, FindsTheLastEndAnywhere) {
  struct Case {
    const char* document;
    double expected;
  };
  // The search goes through nested objects and arrays and starts from zero, so a negative end
  // cannot win. In the first row 13400 ms is 13.4 and beats 12.5. A bare end of 1500 is taken as
  // milliseconds and gives 1.5. An end key that is not a number still hides end_ms, so the second
  // row gives 0 and not 0.009.
  const Case cases[] = {
      {R"({"segments": [{"words": [{"end": 12.5}, {"end_ms": 13400}]}]})", 13.4},
      {R"({"end": "x", "end_ms": 9})", 0.0},
      {R"({"end": 1500})", 1.5},
      {R"([{"end_ms": 950}])", 0.95},
      {R"({"end": -3})", 0.0},
      {R"("text")", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(max_word_end(json(c.document)), c.expected) << c.document;
}

TEST(ValueRanges, NormalisesRequestRanges) {
  // The reversed range and the string element are dropped. A reason that is not a string becomes
  // the default text. In the last element start is the string "1", which reads as 0 and still
  // hides source_start, so the range is 0 to 3.
  const auto got = value_ranges(json(R"([{"start": 2, "end": 1}, "x", {"source_start": 1, "source_end": 2, "reason": 5},
                                         {"start": "1", "source_start": 2, "end": 3}])"));
  // The results stay in input order and overlaps are not joined. That is left to merging.
  EXPECT_EQ(ranges_json(got), json(R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "手动时间段"},
                                       {"start": 0.0, "end": 3.0, "duration": 3.0, "reason": "手动时间段"}])"));
  // A single range outside a list is not accepted as a list of one.
  EXPECT_TRUE(value_ranges(json(R"({"start": 1, "end": 2})")).empty());
}

TEST(CutOptions, DefaultsOnlyWhenTheKeyIsAbsent) {
  EXPECT_EQ(cut_options_or_default(json("{}")),
            json(R"({"merge_gap": 0.15, "snap_to_silence": true, "look_back": 0.14, "pause_threshold": 0.5, "pad_start": 0.08, "pad_end": 0.0})"));
  // An explicit null is returned as null, since the key is present.
  EXPECT_EQ(cut_options_or_default(json(R"({"cut_options": null})")), Json());
  // A partial object is returned as it stands, and the missing options are not filled in from the
  // defaults.
  EXPECT_EQ(cut_options_or_default(json(R"({"cut_options": {"pad_end": 1}})")), json(R"({"pad_end": 1})"));
}

TEST(PlanCut, ExtremeRangesStillSerialiseToJson) {
  // Both ends fit in a double, but their difference of about 3.594e308 is above the largest finite
  // value and would become infinity, which JSON has no number for.
  const SaveInput in = input(R"({"manual_time_ranges": [{"start": -1.797e308, "end": 1.797e308}]})");
  const CutPlan plan = plan_cut(in);
  const std::string text = to_pretty(cut_plan_object(in, plan, "", 0));
  // Only the ability to parse the text is required here. The numbers that come out for such ends
  // are not fixed by this test.
  EXPECT_TRUE(parse_json(text).has_value()) << text;
}

}  // namespace
}  // namespace kanvo::workbench_edit
