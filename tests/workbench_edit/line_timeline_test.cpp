/*
 * Checks how reviewed lines are projected through the timeline's clips onto target time, and how
 * the result is stamped. Small builders make lines and clips, which pass through
 * line_timeline_entries to become entries with one talking segment per overlapping clip.
 * build_line_timeline wraps such entries in an object and hashes them, together with parts of the
 * cut plan, into two revision stamps. It also writes stamps back into the plan and the review
 * state it is given, so tests that reuse those objects depend on the order of the calls.
 */
#include "workbench_edit/line_timeline.h"
#include "support/inline_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace kanvo::workbench_edit {
namespace {

using testing::json;

// The stamps were computed outside this code base (Python's zero-seed SipHash-1-3 over the
// same bytes), so they also pin the compact text.
TEST(ValueRevision, MatchesIndependentlyComputedStamps) {
  struct Case {
    const char* label;
    Json value;
    std::string compact;
    std::string stamp;
  };
  const std::vector<Case> cases = {
      {"structure", Json::array(), "[]", "structure-7904dd65836c8ff4"},
      {"timeline",
       Json{{"delete_ranges", Json::array()}, {"keep_ranges", Json::array()}, {"lines", Json::array()},
            {"total_keep_duration", -0.0}},
       R"({"delete_ranges":[],"keep_ranges":[],"lines":[],"total_keep_duration":-0.0})", "timeline-6db4966ad2867457"},
      {"structure", json(R"([{"line_id":"line_001","text":"大家好","word_indices":[1,2,3]}])"),
       R"([{"line_id":"line_001","text":"大家好","word_indices":[1,2,3]}])", "structure-68965960f65e2335"},
      {"structure", Json::array({Json{{"line_id", "L1"}, {"text", "a\"b\\c\n\x01/é"}, {"word_indices", Json::array()}}}),
       "[{\"line_id\":\"L1\",\"text\":\"a\\\"b\\\\c\\n\\u0001/é\",\"word_indices\":[]}]", "structure-6d43ad19df713bf2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(c.value), c.compact);
    EXPECT_EQ(value_revision(c.label, c.value), c.stamp);
  }
}

// Builds a line with a fixed id and text. Members of extra are merged last, so they replace the
// defaults: {"text", "u"} turns the text "t" into "u".
Json line(double start, double end, Json extra = Json::object()) {
  Json out{{"line_id", "L"}, {"text", "t"}, {"source_start", start}, {"source_end", end}};
  out.update(extra);
  return out;
}

// A null speed leaves the key out altogether, which is how a clip without a speed is made; leaving
// out the argument gives speed 1.0.
Json clip(double source_start, double source_end, double target_start, Json speed = 1.0) {
  Json out{{"source_start", source_start}, {"source_end", source_end}, {"target_start", target_start}};
  if (!speed.is_null()) out["speed"] = speed;
  return out;
}

Json entries(Json lines, Json clips) {
  return line_timeline_entries(Json{{"lines", std::move(lines)}}, Json{{"clips", std::move(clips)}});
}

TEST(LineTimeline, LinesAcrossCutsGetOneSegmentPerClip) {
  // Speed 2: source 0–12 at target 0 and 13–20 at target 6.
  const Json clips = Json::array({clip(0, 12, 0, 2.0), clip(13, 20, 6, 2.0)});
  const Json got = entries(Json::array({line(10, 14), line(12.2, 12.8), line(14, 15)}), clips);
  ASSERT_EQ(got.size(), 2u);
  const Json& first = got[0];
  // 0 + (10 - 0) / 2 = 5.
  EXPECT_EQ(first["start"], 5.0);
  EXPECT_EQ(first["target_start"], 5.0);
  // The second clip sets the end: 6 + (14 - 13) / 2 = 6.5.
  EXPECT_EQ(first["end"], 6.5);
  EXPECT_EQ(first["duration"], 1.5);
  EXPECT_EQ(first["source_start"], 10.0);
  // The end of the text in the source stays at the line's own 14, whatever the cuts remove.
  EXPECT_EQ(first["text_source_end"], 14.0);
  // With no line_no of its own, the line takes its one-based index.
  EXPECT_EQ(first["index"], 1);
  EXPECT_EQ(first["line_no"], 1);
  EXPECT_EQ(first["words"], Json::array());
  EXPECT_EQ(first["word_indices"], Json::array());
  // Pins the whole set of members, so adding or losing one shows up here even if no check names
  // it.
  EXPECT_EQ(first.size(), 16u);
  ASSERT_EQ(first["talking_segments"].size(), 2u);
  EXPECT_EQ(first["talking_segments"][0],
            json(R"({"source_start":10.0,"source_end":12.0,"source_duration":2.0,"target_start":5.0,"target_end":6.0,)"
                 R"("duration":1.0,"speed":2.0})"));
  EXPECT_EQ(first["talking_segments"][1],
            json(R"({"source_start":13.0,"source_end":14.0,"source_duration":1.0,"target_start":6.0,"target_end":6.5,)"
                 R"("duration":0.5,"speed":2.0})"));
  // The line inside the cut gets no entry, but it is counted.
  EXPECT_EQ(got[1]["index"], 3);
  // 6 + (14 - 13) / 2 = 6.5, directly after the first line, as the cut takes no target time.
  EXPECT_EQ(got[1]["start"], 6.5);
  // Floats stay floats in the text, whole or not.
  EXPECT_NE(to_compact(got[1]).find("\"end\":7.0"), std::string::npos);
}

// Every clip that overlaps a line gives a segment, in the clips' own order, whether the clips
// are sorted by source time, overlap, or reach back over many later-starting ones.
TEST(LineTimeline, SegmentsFollowTheClipsOrderWhateverTheirSourceOrder) {
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(11);
  Json clips = Json::array();
  std::vector<std::pair<double, double>> spans;
  for (int i = 0; i < 300; ++i) {
    // Times are quarters of a second, which doubles hold exactly, so the starts can be compared
    // with == and no tolerance.
    const double start = static_cast<double>(random() % 1000) / 4;
    // Clips 7, 57, 107 and so on last 120 s and reach over many that start later, so a search that
    // stops at the nearest clip starts would miss them. The others last 0 to 2.75 s, and the
    // zero-length ones must give no segment.
    const double length = i % 50 == 7 ? 120.0 : static_cast<double>(random() % 12) / 4;
    clips.push_back(clip(start, start + length, i));
    spans.emplace_back(start, start + length);
  }
  // std::max(ls, cs) returns ls when cs is NaN, because the comparison is false. This clip
  // therefore overlaps each line of positive length that starts before 40, and its segment starts
  // with the line.
  clips.push_back(clip(std::nan(""), 40, 500));  // compared as the plain rule compares it
  spans.emplace_back(std::nan(""), 40);
  Json lines = Json::array();
  for (int i = 0; i < 200; ++i) {
    // Starting at -10 puts some lines before the first possible clip, and the range ends beyond
    // the last clip start, so both ends are tried.
    const double start = static_cast<double>(random() % 1100) / 4 - 10;
    lines.push_back(line(start, start + static_cast<double>(random() % 20) / 4));
  }
  const Json got = entries(lines, clips);
  // Index of the next entry. It advances just for lines that should have one, which keeps entries
  // and lines in step although lines without overlap leave no entry.
  std::size_t at = 0;
  for (const Json& l : lines) {
    const double ls = l["source_start"].get<double>();
    const double le = l["source_end"].get<double>();
    std::vector<double> expected;  // each overlapping clip's segment start, in clip order
    for (const auto& [cs, ce] : spans) {
      // The argument order matters for the NaN clip: with std::max(cs, ls) the result would be NaN
      // and the overlap would be lost. The strict < rejects spans that merely touch and spans of
      // zero length.
      if (std::max(ls, cs) < std::min(le, ce)) expected.push_back(std::max(ls, cs));
    }
    if (expected.empty()) continue;
    ASSERT_LT(at, got.size());
    std::vector<double> starts;
    for (const Json& segment : got[at++]["talking_segments"]) starts.push_back(segment["source_start"].get<double>());
    EXPECT_EQ(starts, expected) << l;
  }
  // Catches surplus entries after the last expected one, which the loop itself would not notice.
  EXPECT_EQ(at, got.size());
}

TEST(LineTimeline, EdgeRows) {
  struct Case {
    const char* name;
    Json line;
    Json clip;
    std::optional<Json> expected;  // the named members of the single entry; nothing: no entry
  };
  // An overlap needs positive length, so a line ending at 5 misses a clip starting at 5. line_no
  // is kept when it is a whole JSON number, even -3, while 7.0 and "7" give way to the index.
  // Speeds below 0.1 count as 0.1, and so do 0 and a missing speed: one source second then lasts 1
  // / 0.1 = 10, and the start moves to 10 as well.
  const std::vector<Case> cases = {
      {"touches a clip at its start", line(0, 5), clip(5, 8, 0), std::nullopt},
      {"empty span", line(3, 3), clip(0, 8, 0), std::nullopt},
      {"whole line_no kept", line(1, 2, {{"line_no", -3}}), clip(0, 8, 0), Json{{"line_no", -3}}},
      {"float line_no", line(1, 2, {{"line_no", 7.0}}), clip(0, 8, 0), Json{{"line_no", 1}}},
      {"text line_no", line(1, 2, {{"line_no", "7"}}), clip(0, 8, 0), Json{{"line_no", 1}}},
      {"slow clip", line(1, 2), clip(0, 8, 0, 0.05), Json{{"duration", 10.0}, {"start", 10.0}}},
      {"speed 0", line(1, 2), clip(0, 8, 0, 0), Json{{"duration", 10.0}}},
      {"no speed", line(1, 2), clip(0, 8, 0, nullptr), Json{{"duration", 10.0}}},
      {"no id or text", Json{{"source_start", 1.0}, {"source_end", 2.0}}, clip(0, 8, 0),
       Json{{"line_id", ""}, {"text", ""}}},
      {"words copied whatever they are", line(1, 2, {{"words", "x"}, {"word_indices", {1, 2.0}}}), clip(0, 8, 0),
       Json{{"words", "x"}, {"word_indices", {1, 2.0}}}},
      // Times the save computed in seconds are not read as milliseconds past 1000.
      {"twenty minutes in", line(1200.5, 1201.0), clip(1200, 1300, 1500), Json{{"start", 1500.5},
                                                                               {"source_start", 1200.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = entries(Json::array({c.line}), Json::array({c.clip}));
    // No expected value means that no entry at all may appear, so the check ends here for that
    // case.
    if (!c.expected) {
      EXPECT_TRUE(got.empty()) << got;
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // The entry may have further members; just those named by the case are compared.
    for (const auto& [key, value] : c.expected->items()) EXPECT_EQ(got[0][key], value) << key;
  }
  // The exact float arithmetic: target_end adds the one quotient to target_start.
  const Json third = entries(Json::array({line(0.1, 0.3)}), Json::array({clip(0, 1, 0.7, 3.0)}));
  // Taken as a difference because 0.3 - 0.1 is not exactly 0.2 in doubles. The expected value
  // repeats the order of operations, since another grouping could differ in the last bit and so
  // change the stamp.
  const double d = 0.3 - 0.1;
  EXPECT_EQ(third[0]["talking_segments"][0]["target_end"].get<double>(), (0.7 + 0.1 / 3.0) + d / 3.0);
}

TEST(LineTimeline, StampsArePlacedAndCoverTheCutPlanBeforeItsOwnStamps) {
  // The member "other" is not part of the stamp: the result equals the stamp of the four covered
  // members that ValueRevision pins.
  Json cut_plan{{"delete_ranges", Json::array()}, {"keep_ranges", Json::array()}, {"total_keep_duration", -0.0},
                {"other", 1}};
  Json review_state = Json::object();
  const LineTimeline empty = build_line_timeline(Json::object(), Json::object(), cut_plan, review_state, 77);
  EXPECT_EQ(empty.line_structure_revision, "structure-7904dd65836c8ff4");
  EXPECT_EQ(empty.timeline_revision, "timeline-6db4966ad2867457");
  // The plan now holds a stamp itself. The later calls reuse it, which shows that a stamp does not
  // feed into the next one.
  EXPECT_EQ(cut_plan["timeline_revision"], empty.timeline_revision);
  EXPECT_EQ(review_state["line_structure_revision"], empty.line_structure_revision);
  // updated_at is the number passed in, and the stamps do not cover it: the two builds below pass
  // 1 and 2 and agree.
  EXPECT_EQ(empty.object, (Json{{"schema_version", 1},
                                {"updated_at", 77},
                                {"timeline_revision", empty.timeline_revision},
                                {"line_structure_revision", empty.line_structure_revision},
                                {"lines", Json::array()}}));
  // Rebuilding over the stamped plan gives the same stamps; a timing change moves only the
  // timeline stamp, a text change both.
  const Json copy{{"lines", Json::array({line(1, 2)})}};
  const Json timeline{{"clips", Json::array({clip(0, 8, 0)})}};
  const LineTimeline a = build_line_timeline(copy, timeline, cut_plan, review_state, 1);
  const LineTimeline again = build_line_timeline(copy, timeline, cut_plan, review_state, 2);
  EXPECT_EQ(again.timeline_revision, a.timeline_revision);
  // The stamps are those of the values they cover, written out whole.
  const Json& lines = a.object.at("lines");
  ASSERT_EQ(a.line_count, 1u);
  ASSERT_EQ(lines.size(), 1u);
  // The structure stamp covers id, text and word indices per line and no times, which is why
  // shifting a clip leaves it alone.
  EXPECT_EQ(a.line_structure_revision,
            value_revision("structure", Json::array({Json{{"line_id", lines[0].at("line_id")},
                                                          {"text", lines[0].at("text")},
                                                          {"word_indices", lines[0].at("word_indices")}}})));
  // Covers the finished lines with all their times, plus three members of the cut plan.
  EXPECT_EQ(a.timeline_revision, value_revision("timeline", Json{{"lines", lines},
                                                                 {"delete_ranges", cut_plan.at("delete_ranges")},
                                                                 {"keep_ranges", cut_plan.at("keep_ranges")},
                                                                 {"total_keep_duration", -0.0}}));
  // A plan without the members: each counts as null.
  Json bare_plan = Json::object();
  Json bare_state = Json::object();
  const LineTimeline bare = build_line_timeline(copy, timeline, bare_plan, bare_state, 1);
  // Null is hashed as a value, so a plan without delete_ranges gets another stamp than one with an
  // empty list.
  EXPECT_EQ(bare.timeline_revision, value_revision("timeline", Json{{"lines", lines},
                                                                    {"delete_ranges", nullptr},
                                                                    {"keep_ranges", nullptr},
                                                                    {"total_keep_duration", nullptr}}));
  // The same clip placed at target 1 instead of 0 shifts the times by one second and leaves ids,
  // texts and word indices as they were.
  const LineTimeline moved =
      build_line_timeline(copy, Json{{"clips", Json::array({clip(0, 8, 1)})}}, cut_plan, review_state, 1);
  EXPECT_EQ(moved.line_structure_revision, a.line_structure_revision);
  EXPECT_NE(moved.timeline_revision, a.timeline_revision);
  const LineTimeline renamed =
      build_line_timeline(Json{{"lines", Json::array({line(1, 2, {{"text", "u"}})})}}, timeline, cut_plan,
                          review_state, 1);
  EXPECT_NE(renamed.line_structure_revision, a.line_structure_revision);
  // A non-object state or plan is left alone.
  Json not_object = Json::array();
  // The build writes its stamp into the plan, so it is given a copy.
  Json plan_copy = cut_plan;
  build_line_timeline(copy, timeline, plan_copy, not_object, 1);
  EXPECT_EQ(not_object, Json::array());
}

}  // namespace
}  // namespace kanvo::workbench_edit
