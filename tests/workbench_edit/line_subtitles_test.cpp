// Subtitles built from the reviewed lines, each a copy of the request's matching subtitle.
#include "workbench_edit/line_subtitles.h"

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

using kanvo::testing::json;

// Six lines go in and three subtitles come out: a text of spaces, an end equal to the start and an
// absent end each drop their line.
TEST(LineTimelineSubtitles, KeysAndTimes) {
  const auto built = build_line_timeline_subtitles(
      json(R"([{"line_id":"L1","text":" 你好 ","start":1.2,"end":3.4,"source_start":0.5,"source_end":"x"},
               {"text":"  ","start":4,"end":5},
               {"text":"再见","start":4,"end":5},
               {"text":"同时","start":6,"end":6},
               {"text":"没有结束","start":7},
               {"text":"晚了","start":1200,"end":1201.5}])"),
      json(R"([{"text":"别的","style":"s","source_start":9}])"));
  ASSERT_EQ(built.subtitles.size(), 3u);
  // The text is trimmed, 1.2 s becomes 1200 ms, and 3400 - 1200 gives the duration of 2200. The
  // source times are copied as they stand, even the text "x", and source_start is the line's own
  // 0.5, not the 9 of the current subtitle.
  EXPECT_EQ(built.subtitles[0], json(R"({"line_id":"L1","index":1,"text":"你好","lines":["你好"],"start_ms":1200,
    "speech_start_ms":1200,"end_ms":3400,"speech_end_ms":3400,"duration_ms":2200,"source_start":0.5,"source_end":"x"})"));
  // Dropped lines still count in the numbering: 再见 is the second subtitle but the third line, so
  // it gets index 3 and, having no id, line_003.
  EXPECT_EQ(built.subtitles[1]["index"], 3);
  EXPECT_EQ(built.subtitles[1]["line_id"], "line_003");
  // Saved seconds: 1200 s is twenty minutes in.
  EXPECT_EQ(built.subtitles[2]["start_ms"], 1'200'000);
  EXPECT_EQ(built.subtitles[2]["end_ms"], 1'201'500);
  EXPECT_EQ(built.largest_end_ms, 1'201'500);
  EXPECT_EQ(built.line_ids, (std::set<std::string>{"L1", "line_003", "line_006"}));
  // Dropped lines leave no text key either, so 同时 and 没有结束 cannot be looked up here.
  EXPECT_EQ(built.text_key_to_line_id,
            (std::map<std::string, std::string>{{"你好", "L1"}, {"再见", "line_003"}, {"晚了", "line_006"}}));
  // This map is built from the current subtitles, not the lines: 别的 has no id, so its place in
  // that list names it line_001.
  EXPECT_EQ(built.plan_subtitle_keys, (std::map<std::string, std::string>{{"line_001", "别的"}}));
}

TEST(LineTimelineSubtitles, MatchingCurrentSubtitles) {
  struct Case {
    const char* name;
    const char* lines;
    const char* current;
    std::vector<Json> tags;  // the `tag` each built subtitle kept (null: none)
  };
  // Matching goes by id, then by equal trimmed text, then by position. A text match uses its
  // subtitle up, so in the first case three lines take tags 1 to 3 and the fourth falls back to
  // its position, tag 4. An id match uses nothing up.
  const std::vector<Case> cases = {
      {"equal texts matched in order, then by position",
       R"([{"text":"好","start":0,"end":1},{"text":"好","start":1,"end":2},{"text":"好","start":2,"end":3},
           {"text":"好","start":3,"end":4}])",
       R"([{"text":"好","tag":1},{"text":"好","tag":2},{"text":"好 ","tag":3},{"text":"别","tag":4}])",
       {1, 2, 3, 4}},
      {"a fourth line without a position starts empty",
       R"([{"text":"好","start":0,"end":1},{"text":"好","start":1,"end":2},{"text":"好","start":2,"end":3},
           {"text":"好","start":3,"end":4}])",
       R"([{"text":"好","tag":1},{"text":"好","tag":2},{"text":"好","tag":3}])", {1, 2, 3, Json()}},
      {"an id beats a text and serves several lines",
       R"([{"line_id":"L1","text":"甲","start":0,"end":1},{"line_id":"L1","text":"乙","start":1,"end":2}])",
       R"([{"text":"甲","tag":"text"},{"id":" L1 ","text":"丙","tag":"id"}])", {"id", "id"}},
      {"position only with equal counts",
       R"([{"text":"甲","start":0,"end":1},{"text":"乙","start":1,"end":2}])",
       R"([{"text":"丙","tag":"p0"},{"text":"丁","tag":"p1"}])", {"p0", "p1"}},
      {"otherwise an empty object",
       R"([{"text":"甲","start":0,"end":1},{"text":"乙","start":1,"end":2}])", R"([{"text":"丙","tag":"p0"}])",
       {Json(), Json()}},
      {"a text subtitle matched by position yields nothing",
       R"([{"text":"甲","start":0,"end":1},{"text":"乙","start":1,"end":2}])", R"(["甲乙", {"tag":"p1"}])",
       {"p1"}},
      {"current subtitles not a list", R"([{"text":"甲","start":0,"end":1}])", R"({"text":"甲","tag":1})", {Json()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_line_timeline_subtitles(json(c.lines), json(c.current));
    // The count is part of the result: a plain string matched by position removes its line,
    // whereas a line with no match still gives a subtitle.
    ASSERT_EQ(built.subtitles.size(), c.tags.size());
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(json_member_or(built.subtitles[i], "tag", Json()), c.tags[i]) << i;
    }
  }
}

TEST(LineTimelineSubtitles, MultiLineTemplateKeepsOrCutsItsLines) {
  // L1's text equals its current lines joined, so the break after 第一句 survives. L2's text is new,
  // so its six characters are cut into two lines of three.
  const Json current = json(R"([{"id":"L1","style_id":"03","text":"第一句第二句话","lines":["第一句","第二句话"]},
                                {"id":"L2","style_id":"03","text":"xx","lines":["AAA","BB B"]}])");
  const auto built = build_line_timeline_subtitles(
      json(R"([{"line_id":"L1","text":"第一句第二句话","start":0,"end":1},{"line_id":"L2","text":"今天天气很好","start":1,"end":2}])"),
      current);
  ASSERT_EQ(built.subtitles.size(), 2u);
  EXPECT_EQ(built.subtitles[0]["lines"], json(R"(["第一句","第二句话"])"));
  EXPECT_EQ(built.subtitles[1]["lines"], json(R"(["今天天","气很好"])"));
}

}  // namespace
}  // namespace kanvo::workbench_edit
