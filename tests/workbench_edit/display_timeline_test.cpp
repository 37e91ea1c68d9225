// Speech and display windows of subtitles and lines, and the keys a line's record writes.
#include "workbench_edit/display_timeline.h"

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

using kanvo::testing::json;

// speech_start, speech_end, display_start, display_end of every subtitle.
Json windows_of(const Json& subtitles) {
  // The rows follow the list's order after the call, so a comparison with the expected rows also
  // checks how the subtitles were sorted.
  Json out = Json::array();
  for (const Json& s : subtitles) {
    out.push_back(Json::array({s["speech_start_ms"], s["speech_end_ms"], s["display_start_ms"], s["display_end_ms"]}));
  }
  return out;
}

TEST(SubtitleDisplayTimeline, ClockOfZeroOrNoSubtitlesChangesNothing) {
  // The later subtitle stands first on purpose: a call that only sorted the list would already
  // break the equality below.
  Json subtitles = json(R"([{"start_ms":3000},{"start_ms":1000}])");
  const Json before = subtitles;
  normalize_video_template_subtitle_display_timeline(subtitles, 0, {});
  EXPECT_EQ(subtitles, before);
  Json empty = Json::array();
  normalize_video_template_subtitle_display_timeline(empty, 5000, {});
  EXPECT_EQ(empty, Json::array());
}

TEST(SubtitleDisplayTimeline, Windows) {
  // L1 and L2 carry the same window, so neighbouring subtitles of these two lines count as one
  // run; L3 has a window of its own.
  const SegmentWindows windows = {{"L1", {500, 4500}}, {"L2", {500, 4500}}, {"L3", {6000, 9000}}};
  struct Case {
    const char* name;
    const char* subtitles;
    std::int64_t clock;
    const char* expected;  // [speech start, speech end, display start, display end] each
  };
  // Subtitles are sorted by start and their display windows then tile the clock: speech at 1000
  // and 3000 on a clock of 5000 gives 0-3000 and 3000-5000. A segment window replaces the outer
  // edges of its run, so the same pair inside 500-4500 gives 500-3000 and 3000-4500. A missing or
  // unusable end becomes start plus one, as in 9500-9501. In the last case the sums would
  // overflow, and the expected values stay at the int64 maximum instead of wrapping.
  const Case cases[] = {
      {"one subtitle fills the clock", R"([{"start_ms":1000,"end_ms":2000}])", 5000, "[[1000,2000,0,5000]]"},
      {"two subtitles tile it", R"([{"start_ms":3000,"end_ms":4000},{"start_ms":1000,"end_ms":2000}])", 5000,
       "[[1000,2000,0,3000],[3000,4000,3000,5000]]"},
      {"one segment window", R"([{"start_ms":1000,"end_ms":2000,"line_id":"L1"},)"
                             R"({"start_ms":3000,"end_ms":4000,"source_line_id":" L2 "}])",
       5000, "[[1000,2000,500,3000],[3000,4000,3000,4500]]"},
      {"a window ends with its run", R"([{"start_ms":6500,"end_ms":7000,"line_id":"L3"},{"start_ms":9500}])", 12000,
       "[[6500,7000,6000,9000],[9500,9501,9500,12000]]"},
      {"a number source_line_id gives no window", R"([{"start_ms":1000,"source_line_id":7,"line_id":"L1"}])", 5000,
       "[[1000,1001,0,5000]]"},
      {"start at or past the clock", R"([{"speech_start_ms":6000,"end_ms":9000}])", 5000, "[[5000,5001,0,5000]]"},
      {"negative start and duration end", R"([{"start_ms":-50,"duration_ms":700}])", 5000, "[[0,700,0,5000]]"},
      {"display start only starts, display end never ends",
       R"([{"display_start_ms":200,"display_end_ms":900,"duration_ms":-3}])", 5000, "[[200,201,0,5000]]"},
      {"no times at all", R"([{}])", 5000, "[[0,1,0,5000]]"},
      {"int64 edges", R"([{"speech_start_ms":9223372036854775807,"duration_ms":9223372036854775807},)"
                      R"({"start_ms":-9223372036854775808,"end_ms":18446744073709551615}])",
       INT64_MAX, "[[0,9223372036854775807,0,9223372036854775807],"
                  "[9223372036854775807,9223372036854775807,9223372036854775807,9223372036854775807]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json subtitles = json(c.subtitles);
    // The list is changed in place, so each case parses a fresh copy.
    normalize_video_template_subtitle_display_timeline(subtitles, c.clock, windows);
    EXPECT_EQ(windows_of(subtitles), json(c.expected));
    for (const Json& s : subtitles) {
      // The plain start and end keys take over the display window; the spoken times survive only
      // under the speech keys.
      EXPECT_EQ(s["start_ms"], s["display_start_ms"]);
      EXPECT_EQ(s["end_ms"], s["display_end_ms"]);
      // The second subtitle of the int64 case starts and ends its display at the same value, yet
      // its duration must still be at least 1.
      EXPECT_GE(s["duration_ms"].get<std::int64_t>(), 1);
    }
  }
}

TEST(SubtitleDisplayTimeline, WrittenKeysAndTheContinuousTag) {
  Json subtitles = json(R"([{"start_ms":1000,"end_ms":2000,"style":"s"}])");
  normalize_video_template_subtitle_display_timeline(subtitles, 5000, {});
  // Speech keeps 1000-2000 while start_ms and end_ms turn into 0-5000, and the duration follows
  // the display window, not the speech. Keys the call does not know, such as style, pass through.
  EXPECT_EQ(subtitles, json(R"([{"style":"s","speech_start_ms":1000,"speech_end_ms":2000,"display_start_ms":0,
    "display_end_ms":5000,"start_ms":0,"end_ms":5000,"duration_ms":5000,
    "display_timing_source":"continuous_subtitle_display"}])"));

  struct Case {
    const char* name;
    const char* subtitles;
    bool first_tagged;
  };
  // The first subtitle speaks and shows from 0 to 3000 in each case, so only its incoming duration
  // decides about the tag. A duration of 3000 matches and leaves the tag out; 0, -1 or a missing
  // one does not match and sets it. The second subtitle matches throughout and stays untagged.
  const Case cases[] = {
      {"speech equal to display", R"([{"start_ms":0,"end_ms":3000,"duration_ms":3000},)"
                                  R"({"start_ms":3000,"end_ms":5000,"duration_ms":2000}])", false},
      {"duration 0", R"([{"start_ms":0,"end_ms":3000,"duration_ms":0},{"start_ms":3000,"end_ms":5000,"duration_ms":2000}])", true},
      {"negative duration", R"([{"start_ms":0,"end_ms":3000,"duration_ms":-1},{"start_ms":3000,"end_ms":5000,"duration_ms":2000}])", true},
      {"no duration", R"([{"start_ms":0,"end_ms":3000},{"start_ms":3000,"end_ms":5000,"duration_ms":2000}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json list = json(c.subtitles);
    normalize_video_template_subtitle_display_timeline(list, 5000, {});
    EXPECT_EQ(list[0].contains("display_timing_source"), c.first_tagged);
    EXPECT_FALSE(list[1].contains("display_timing_source"));
  }
}

TEST(SubtitleDisplayTimeline, StableOrderAndNonObjects) {
  // The sort key of n 2 is its speech start of 2000, which beats its start_ms of 500. It therefore
  // ties with n 1 and n 4, and the three must keep the order they came in. The subtitle n 3 has
  // only a display start, which serves as its key of 1000.
  Json subtitles = json(R"([{"n":1,"start_ms":2000},{"n":2,"start_ms":500,"speech_start_ms":2000},"text",
                            {"n":3,"display_start_ms":1000},{"n":4,"start_ms":2000}])");
  normalize_video_template_subtitle_display_timeline(subtitles, 5000, {});
  EXPECT_EQ(subtitles[0], "text");  // key 0, speech (0, 1)
  EXPECT_EQ(subtitles[1]["n"], 3);
  EXPECT_EQ(subtitles[1]["display_start_ms"], 1000);  // the string before it is no subtitle to start from
  EXPECT_EQ(subtitles[2]["n"], 1);
  EXPECT_EQ(subtitles[3]["n"], 2);
  EXPECT_EQ(subtitles[4]["n"], 4);
  // The end runs on to the start of the next subtitle, n 1 at 2000.
  EXPECT_EQ(subtitles[1]["display_end_ms"], 2000);
}

TEST(LineDisplayMetas, Records) {
  struct Case {
    const char* name;
    const char* lines;
    std::int64_t clock;
    SegmentWindows windows;
    // line id, text, target start, speech start, speech end, target end
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> metas;
  };
  // A line is left out when its text is blank, its end is missing or not after its start, or it is
  // no object, but its position still counts, so the fourth line becomes line_004. A target end
  // moves forward to the next line's start, 2000 to 3000, and the last one to the clock, 4000 to
  // 6000; with a clock of 0 the last line keeps its own end. Times are seconds however large: 1200
  // is 1200000 ms. A span from 1.0001 to 1.0004 rounds to 1000 twice, and the target end is pushed
  // to 1001.
  const std::vector<Case> cases = {
      {"skipped lines still count for the fallback ids",
       R"([{"text":" ","start":0,"end":1},{"text":"a","start":0},"x",{"text":" 第四 ","start":1,"end":2}])", 0, {},
       {{"line_004", "第四", 1000, 1000, 2000, 2000}}},
      {"two lines with one id, overlap kept",
       R"([{"id":"L","text":"a","start":1.0,"end":3.0},{"id":"L","text":"b","start":2.0,"end":4.0}])", 0, {},
       {{"L", "a", 1000, 1000, 3000, 3000}, {"L", "b", 2000, 2000, 4000, 4000}}},
      {"gaps close to the next line and the clock",
       R"([{"text":"a","start":1.0,"end":2.0},{"text":"b","start":3.0,"end":4.0}])", 6000, {},
       {{"line_001", "a", 1000, 1000, 2000, 3000}, {"line_002", "b", 3000, 3000, 4000, 6000}}},
      {"under a millisecond", R"([{"text":"a","start":1.0001,"end":1.0004}])", 0, {},
       {{"line_001", "a", 1000, 1000, 1000, 1001}}},
      {"saved seconds above 1000", R"([{"text":"a","start":1200,"end":1201.5},{"text":"b","start":1500,"end":2.5}])",
       0, {}, {{"line_001", "a", 1200000, 1200000, 1201500, 1201500}}},
      {"a segment window snaps its run",
       R"([{"line_id":"A","text":"a","start":1,"end":2},{"line_id":"B","text":"b","start":3,"end":4},)"
       R"({"line_id":"C","text":"c","start":5,"end":6}])", 0, {{"A", {500, 4500}}, {"B", {500, 4500}}},
       {{"A", "a", 500, 1000, 2000, 3000}, {"B", "b", 3000, 3000, 4000, 4500}, {"C", "c", 5000, 5000, 6000, 6000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto metas = video_template_line_display_metas(json(c.lines), c.clock, c.windows);
    // The fatal check on the size keeps the loop below from indexing past the expected records.
    ASSERT_EQ(metas.size(), c.metas.size());
    for (std::size_t i = 0; i < metas.size(); ++i) {
      const auto& m = metas[i];
      // The tie has to list the fields in the order of the tuple in Case, where the target end
      // comes last, after both speech times.
      EXPECT_EQ(std::tie(m.line_id, m.text, m.target_start_ms, m.speech_start_ms, m.speech_end_ms, m.target_end_ms),
                c.metas[i]);
    }
  }
}

TEST(LineDisplayMetas, ApplyWritesElevenKeys) {
  Json item = json(R"({"id":"m","start":9,"end":"x","display_end_ms":1})");
  // The four numbers are target start, speech start, speech end and target end. Line id and text
  // are not written into the item, which keeps its own id, while the stale start, end and
  // display_end_ms are overwritten.
  apply_video_template_line_display_meta(item, {"L", "t", 1500, 1600, 1900, 2000});
  EXPECT_EQ(item, json(R"({"id":"m","target_start_ms":1500,"target_end_ms":2000,"target_duration_ms":500,
    "start":1.5,"end":2.0,"layout_start_ms":1500,"layout_end_ms":2000,"speech_start_ms":1600,"speech_end_ms":1900,
    "display_start_ms":1500,"display_end_ms":2000})"));
  // JSON numbers compare by value, so an integer 2 would have passed the equality above; the type
  // needs its own check.
  EXPECT_TRUE(item["end"].is_number_float());
  // A window of no length still gets a duration of 1, and a start of zero must be written as 0.0,
  // not as 0.
  apply_video_template_line_display_meta(item, {"L", "t", 0, 0, 0, 0});
  EXPECT_EQ(item["target_duration_ms"], 1);
  EXPECT_EQ(to_compact(item["start"]), "0.0");
}

}  // namespace
}  // namespace kanvo::workbench_edit
