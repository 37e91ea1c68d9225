// Human lines, segment windows and the clock length the light-IP plan of a request gives.
#include "workbench_edit/light_ip_plan.h"

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

using kanvo::testing::json;

// Splices raw JSON text into the segments place of a request, so a case spells out the array
// alone. The text goes in unescaped and must itself be valid JSON.
Json with_segments(std::string_view segments) {
  return json(R"({"light_ip_plan":{"segments":)" + std::string(segments) + "}}");
}

// Breaks the path to the segment array at each level: plan absent or of the wrong type, segments
// absent or an object. The readers answer with empty or 0 instead of failing.
TEST(LightIpPlan, MalformedPlansGiveNothing) {
  for (const char* request : {R"({})", R"({"light_ip_plan":[1]})", R"({"light_ip_plan":"plan"})",
                              R"({"light_ip_plan":{"segments":{}}})", R"({"light_ip_plan":{}})"}) {
    SCOPED_TRACE(request);
    EXPECT_TRUE(video_template_light_ip_human_line_ids(json(request)).empty());
    EXPECT_TRUE(video_template_light_ip_segment_windows(json(request)).empty());
    EXPECT_EQ(video_template_light_ip_duration_ms(json(request)), 0);
  }
}

TEST(LightIpPlan, HumanLineIds) {
  struct Case {
    const char* segments;
    std::set<std::string> ids;
  };
  // A kind is trimmed and compared without regard to case, but as a whole, so "humanx" does not
  // count. Ids are trimmed too, and the 7 is dropped without losing line_3 and line_4 beside it.
  const Case cases[] = {
      {R"([{"kind":" Talking_Head ","script_line_ids":[" line_3 ","",7,"line_4"]}])", {"line_3", "line_4"}},
      {R"([{"kind":"human video","script_line_ids":["a"]},{"kind":"humanx","script_line_ids":["b"]}])", {}},
      {R"([{"kind":"HUMAN","script_line_ids":["a"]},{"kind":"mp4","script_line_ids":["b","a"]}])", {"a", "b"}},
      {R"([{"kind":"human_video","script_line_ids":"a"},{"kind":7,"script_line_ids":["b"]},"x"])", {}},
      {R"([{"kind":"broll","script_line_ids":["line_5"],"target_start_ms":0,"target_end_ms":4000}])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_template_light_ip_human_line_ids(with_segments(c.segments)), c.ids) << c.segments;
  }
}

TEST(LightIpPlan, SegmentWindows) {
  struct Case {
    const char* segments;
    SegmentWindows windows;
  };
  // When two segments name one line, the later replaces the window: line_2 ends with 3000 to 6000,
  // not 0 to 6000. Both bounds must be integers, so 1000.0 gives no window, and the start must be
  // at least 0 and below the end.
  const Case cases[] = {
      {R"([{"kind":"broll","script_line_ids":["line_5"],"target_start_ms":0,"target_end_ms":4000}])",
       {{"line_5", {0, 4000}}}},
      {R"([{"script_line_ids":["line_2"],"target_start_ms":0,"target_end_ms":3000},)"
       R"({"script_line_ids":[" line_2 "],"target_start_ms":3000,"target_end_ms":6000}])",
       {{"line_2", {3000, 6000}}}},
      {R"([{"script_line_ids":["a"],"target_start_ms":1000.0,"target_end_ms":2000}])", {}},
      {R"([{"script_line_ids":["a"],"target_start_ms":-5,"target_end_ms":2000}])", {}},
      {R"([{"script_line_ids":["a"],"target_start_ms":2000,"target_end_ms":2000}])", {}},
      {R"([{"script_line_ids":["a"],"target_end_ms":2000}])", {}},
      {R"([{"script_line_ids":["a"],"target_start_ms":0,"target_end_ms":18446744073709551615}])", {}},
      {R"([{"script_line_ids":"a","target_start_ms":0,"target_end_ms":1}])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_template_light_ip_segment_windows(with_segments(c.segments)), c.windows) << c.segments;
  }
}

TEST(LightIpPlan, DurationIsTheLargestIntegerEnd) {
  struct Case {
    const char* segments;
    std::int64_t duration;
  };
  // Only ends matter: the float start that costs a segment its window still leaves 3000 here.
  // 12000.5 is skipped, so 9000 wins. A lone -200 comes back as it is, so 0 is the answer for no
  // usable end, not a floor.
  const Case cases[] = {
      {R"([{"target_end_ms":9000},{"target_end_ms":4000},{"target_end_ms":12000.5}])", 9000},
      {R"([{"target_end_ms":-200}])", -200},
      {R"([{"target_start_ms":1000.0,"target_end_ms":3000}])", 3000},
      {R"([{"kind":"human","target_start_ms":0,"target_end_ms":5000}])", 5000},
      {R"([{"target_end_ms":"9000"},{"target_end_ms":18446744073709551615}, 7])", 0},
      {R"([])", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_template_light_ip_duration_ms(with_segments(c.segments)), c.duration) << c.segments;
  }
}

}  // namespace
}  // namespace kanvo::workbench_edit
