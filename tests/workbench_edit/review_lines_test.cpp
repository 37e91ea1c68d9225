/*
 * Checks how a single reviewed line gets its id and its times before a timeline is built from it.
 * sanitize_review_line compares the line's times with those of its words and, when it rewrites
 * them, adds a missing id by the rule of line_id and sets the seconds flag. line_start and
 * line_end then read that flag to decide whether a large number is seconds or milliseconds, so the
 * flag has to travel with the line.
 */
#include "workbench_edit/review_lines.h"
#include "support/inline_json.h"

#include <gtest/gtest.h>

namespace kanvo::workbench_edit {
namespace {

using testing::json;

TEST(LineId, TakesTheTrimmedIdElseNumbersTheLine) {
  struct Case {
    const char* name;
    const char* line;
    std::size_t position;
    const char* expected;
  };
  // A line_id key decides alone, even when blank or not text: id is not tried after it. The next
  // choice is a whole, non-negative index, then the zero-based position plus one, so position 41
  // gives line_042. Numbers are padded to three digits and longer ones are not cut.
  const Case cases[] = {
      {"LineId", R"({"line_id": " L7 ", "id": "x"})", 0, "L7"},
      {"IdWhenNoLineIdKey", R"({"id": "\u3000x\u3000"})", 0, "x"},
      {"BlankLineIdDoesNotLookAtId", R"({"line_id": "  ", "id": "x"})", 3, "line_004"},
      {"NonTextLineIdDoesNotLookAtId", R"({"line_id": 5, "id": "x"})", 0, "line_001"},
      {"Index", R"({"index": 7})", 3, "line_007"},
      {"NegativeIndex", R"({"index": -1})", 4, "line_005"},
      {"FractionIndex", R"({"index": 2.5})", 4, "line_005"},
      {"WideNumber", R"({"index": 1234})", 0, "line_1234"},
      {"Position", R"({})", 41, "line_042"},
      {"NotAnObject", R"("line")", 0, "line_001"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_id(json(c.line), c.position), c.expected) << c.name;
}

TEST(SanitizeReviewLine, RewritesTimesOnlyWhenTheyDisagreeWithTheWords) {
  struct Case {
    const char* name;
    const char* line;
    std::size_t position;
    const char* expected;  // the line afterwards
    bool seconds;          // whether the save now owns its times
  };
  // Times are rewritten when the end is not after the start, or when the gap between line and
  // words is too wide: 7.9 - 6.0 = 1.9 is kept, 8.5 - 6.0 = 2.5 is not. A word without times
  // counts as 0 and pulls the start there. Lines left alone get no id either, and words that run
  // backwards give nothing to rewrite from.
  const Case cases[] = {
      {"UnusableTimes", R"({"start": 0, "end": 0, "words": [{"start": 1.2, "end": 1.6}, {"start": 1.6, "end": 2.4}]})",
       0, R"({"start": 1.2, "end": 2.4, "line_id": "line_001", "words": [{"start": 1.2, "end": 1.6}, {"start": 1.6, "end": 2.4}]})",
       true},
      {"TimelessWordCountsFromZero", R"({"start": 3.0, "end": 3.0, "words": [{}, {"start": 1.0, "end": 2.0}]})", 0,
       R"({"start": 0.0, "end": 2.0, "line_id": "line_001", "words": [{}, {"start": 1.0, "end": 2.0}]})", true},
      {"NonObjectWordCountsFromZero", R"({"start": 3.0, "end": 3.0, "words": ["x", {"start": 1.0, "end": 2.0}]})", 0,
       R"({"start": 0.0, "end": 2.0, "line_id": "line_001", "words": ["x", {"start": 1.0, "end": 2.0}]})", true},
      {"CloseEnoughKept", R"({"start": 5.0, "end": 6.0, "words": [{"start": 7.9, "end": 9.0}]})", 0,
       R"({"start": 5.0, "end": 6.0, "words": [{"start": 7.9, "end": 9.0}]})", false},
      {"FarEndRewritten", R"({"start": 5.0, "end": 6.0, "line_id": "a", "words": [{"start": 8.5, "end": 9.0}]})", 0,
       R"({"start": 8.5, "end": 9.0, "line_id": "a", "words": [{"start": 8.5, "end": 9.0}]})", true},
      {"FarStartRewritten", R"({"start": 12.0, "end": 13.0, "words": [{"start": 1.0, "end": 9.5}]})", 2,
       R"({"start": 1.0, "end": 9.5, "line_id": "line_003", "words": [{"start": 1.0, "end": 9.5}]})", true},
      {"AddedIdFollowsTheIdRule", R"({"id": "seven", "index": 7, "start": 2, "end": 1, "words": [{"start": 0, "end": 1}]})",
       0, R"({"id": "seven", "index": 7, "line_id": "seven", "start": 0.0, "end": 1.0, "words": [{"start": 0, "end": 1}]})",
       true},
      {"WordTimesInMilliseconds", R"({"start": 0, "end": 0, "words": [{"start": 1500, "end_ms": 2400}]})", 0,
       R"({"start": 1.5, "end": 2.4, "line_id": "line_001", "words": [{"start": 1500, "end_ms": 2400}]})", true},
      {"MillisecondKeysOnly", R"({"start": 0, "end": 0, "words": [{"start_ms": 1500000, "end_ms": 1500800}]})", 0,
       R"({"start": 1500.0, "end": 1500.8, "line_id": "line_001", "words": [{"start_ms": 1500000, "end_ms": 1500800}]})",
       true},
      {"ReversedWordsSkipped", R"({"start": 0, "end": 0, "words": [{"start": 3, "end": 1}]})", 0,
       R"({"start": 0, "end": 0, "words": [{"start": 3, "end": 1}]})", false},
      {"NoWords", R"({"start": 4, "end": 1})", 0, R"({"start": 4, "end": 1})", false},
  };
  for (const auto& c : cases) {
    const ReviewLine got = sanitize_review_line(ReviewLine{json(c.line)}, c.position);
    EXPECT_EQ(got.value, json(c.expected)) << c.name;
    EXPECT_EQ(got.seconds, c.seconds) << c.name;
    // Rewritten times must survive the reading: 1500.0 without the flag would be taken for
    // milliseconds and come back as 1.5.
    if (got.seconds) {
      EXPECT_EQ(line_start(got), got.value.at("start").get<double>()) << c.name << ": read back as written";
      EXPECT_EQ(line_end(got), got.value.at("end").get<double>()) << c.name;
    }
  }
}

TEST(LineTimes, ComputedLinesAreSecondsAndOthersFollowTheRule) {
  struct Case {
    const char* name;
    const char* line;
    bool seconds;
    double start;
  };
  // start_ms is divided by 1000 however small it is. A plain start is judged by its size unless
  // the flag is set: 999 stays 999 s, but 1000.5 becomes 1.0005. A null or missing start reads as
  // 0.
  const Case cases[] = {
      {"StartMs", R"({"start_ms": 12500})", false, 12.5},
      {"SmallStartMsIsMilliseconds", R"({"start_ms": 800})", false, 0.8},
      {"Seconds", R"({"start": 999})", false, 999.0},
      {"OutsideAboveThousand", R"({"start": 1000.5})", false, 1.0005},
      {"ComputedAboveThousandKept", R"({"start": 1200.5})", true, 1200.5},
      {"ComputedNull", R"({"start": null})", true, 0.0},
      {"Missing", R"({})", false, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(line_start(ReviewLine{json(c.line), c.seconds}), c.start) << c.name;
}

}  // namespace
}  // namespace kanvo::workbench_edit
