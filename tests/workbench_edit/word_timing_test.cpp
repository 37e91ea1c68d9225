// Recognised words placed on the exported draft's clock through the saved line timeline.
#include "workbench_edit/word_timing.h"

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "support/temp_app_dir.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::json;

// A line with talking segments 10–12 s → 5 s and 13–14 s → 6 s at speed 2, spanning 10–14 → 5–6.5.
constexpr const char* kCutLine =
    R"({"line_id":"L1","source_start":10,"source_end":14,"target_start":5,"target_end":6.5,)"
    R"("talking_segments":[{"source_start":10,"source_end":12,"target_start":5,"speed":2},)"
    R"({"source_start":13,"source_end":14,"target_start":6,"speed":2}]})";

// Gives tests a task folder holding just the recognised words. Both arguments of times are raw
// JSON fragments pasted into a wrapper object, so they must be complete JSON values.
class WordTimingTest : public ::testing::Test {
 protected:
  std::vector<VideoTemplateWordTime> times(std::string_view words, std::string_view lines) {
    // A further call in the same test replaces the words file, so earlier words do not carry over.
    kanvo::testing::write_file(dir_.path() / "speech" / "segments.json",
                               R"({"segments":[{"words":)" + std::string(words) + "}]}");
    return video_template_word_times_from_task(dir_.path(), json(R"({"lines":)" + std::string(lines) + "}"));
  }
  kanvo::testing::TempDir dir_;
};

TEST(SourceToTarget, Rows) {
  struct Case {
    const char* line;
    double source;
    std::optional<std::int64_t> target_ms;
  };
  // A speed of 0.01 acts as 0.1, so one second becomes ten, and a segment without a speed runs at
  // 1. Segments or lines of zero source length map nothing, and neither does a line whose target
  // end is missing or a string.
  const Case cases[] = {
      {kCutLine, 13.2, 6100},
      {kCutLine, 13.8, 6400},
      {kCutLine, 12.0004, 6000},
      {kCutLine, 12.2, 5825},
      {kCutLine, 12.8, 6050},
      {kCutLine, 9.0, 5000},  // before the first segment, the whole line clamps
      {R"({"talking_segments":[{"source_start":1,"source_end":3,"target_start":0,"speed":0.01}]})", 2.0, 10000},
      {R"({"talking_segments":[{"source_start":1,"source_end":3,"target_start":0}]})", 2.0, 1000},
      {R"({"talking_segments":[{"source_start":3,"source_end":3,"target_start":0}]})", 3.0, std::nullopt},
      {R"({"source_start":0,"source_end":2,"start":10,"end":12})", 1.0, 11000},
      {R"({"source_start":0,"source_end":2,"start":10,"target_end":"12"})", 1.0, std::nullopt},
      {R"({"source_start":0,"source_end":2})", 1.0, std::nullopt},
      {R"({"source_start":2,"source_end":2,"end":3})", 1.0, std::nullopt},
      // Saved seconds: 1500 s is not read as milliseconds.
      {R"({"source_start":1500,"source_end":1600,"target_start":1200,"target_end":1300})", 1550.0, 1'250'000},
  };
  for (const auto& c : cases) {
    const auto got = video_template_source_to_target_seconds(json(c.line), c.source);
    // Asserting that both sides agree on having a value keeps the dereferences below valid.
    ASSERT_EQ(got.has_value(), c.target_ms.has_value()) << c.line << " " << c.source;
    if (got) {
      // Comparing rounded milliseconds keeps tiny floating-point differences out of the result.
      EXPECT_EQ(workbench_edit::seconds_to_ms(*got), *c.target_ms) << c.line << " " << c.source;
    }
  }
}

// Word times, unlike saved line times, treat values above 1000 as milliseconds, so 1500 is 1.5 s.
// A null start counts as 0. Words 3, 4, 6, 7 and 8 drop out: a null end, no end, blank text, a
// float index and a zero length.
TEST_F(WordTimingTest, WordsReadByTheOutsideTimeRule) {
  const auto got = times(
      R"([{"idx":0,"text":"一","start":1500,"end":1900},{"idx":1,"text":"二","start_ms":800,"end_ms":950},)"
      R"({"idx":2,"text":"三","start":null,"end":0.5},{"idx":3,"text":"四","start":1,"end":null},)"
      R"({"idx":4,"text":"五","start":1},{"idx":5,"word":" 六 ","start":2,"end":3},{"idx":6,"text":"  ","end":3},)"
      R"({"idx":7.0,"text":"七","end":3},{"idx":8,"text":"八","start":3,"end":3}])",
      R"([{"line_id":"a","word_indices":[0,1,2,3,4,5,6,7,8]}])");
  ASSERT_EQ(got.size(), 4u);
  const std::int64_t expected[][3] = {{0, 1500, 1900}, {1, 800, 950}, {2, 0, 500}, {5, 2000, 3000}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].word_idx, expected[i][0]);
    EXPECT_EQ(got[i].source_start_ms, expected[i][1]);
    EXPECT_EQ(got[i].source_end_ms, expected[i][2]);
    EXPECT_EQ(got[i].target_start_ms, expected[i][1]);  // no mapping: source times
    EXPECT_EQ(got[i].target_end_ms, expected[i][2]);
    // The offset is the number of characters before the word in its line, which equals i here
    // because each kept word has one character.
    EXPECT_EQ(got[i].char_offset, i);
  }
  EXPECT_EQ(got[3].chars, U"六");
}

// When an idx occurs twice the later word wins, so word 1 reads "Ab". The unknown index 9 and the
// string "3" are skipped. An empty id or a numeric one is replaced by the line's position counted
// from one, giving line_002 and line_003, and offsets start again at 0 in each line.
TEST_F(WordTimingTest, OffsetsIdsAndRepeats) {
  const auto got = times(
      R"([{"idx":1,"text":"旧","start":0,"end":1},{"idx":1,"text":"Ab","start":0,"end":1},)"
      R"({"idx":2,"text":"，。","start":1,"end":2},{"idx":3,"text":"好c","start":2,"end":3}])",
      R"([{"line_id":"x","word_indices":[1,2,3,9,"3",3]},{"line_id":"","word_indices":[3]},)"
      R"({"id":7,"word_indices":[1]},{"word_indices":[]},"bad"])");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].chars, U"Ab");
  EXPECT_EQ(got[0].char_offset, 0u);
  EXPECT_EQ(got[1].word_idx, 3);  // the punctuation word moved nothing
  EXPECT_EQ(got[1].char_offset, 2u);
  EXPECT_EQ(got[2].word_idx, 3);  // listed twice: two records
  EXPECT_EQ(got[2].char_offset, 4u);
  EXPECT_EQ(got[3].line_id, "line_002");
  EXPECT_EQ(got[3].char_offset, 0u);
  EXPECT_EQ(got[4].line_id, "line_003");
}

// Word 3 lasts 0.3 ms and is kept although both ends round to 1000 ms, so a word's length is
// judged before rounding.
TEST_F(WordTimingTest, WordsThroughTalkingSegments) {
  const auto got = times(
      R"([{"idx":0,"text":"甲","start":13.2,"end":13.8},{"idx":1,"text":"乙","start":12.0004,"end":13.5},)"
      R"({"idx":2,"text":"丙","start":12.2,"end":12.8},{"idx":3,"text":"丁","start":1.0001,"end":1.0004}])",
      std::string("[") + kCutLine + R"(,{"line_id":"L2","word_indices":[3]}])");
  // kCutLine lists no words: only L2's record.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target_start_ms, 1000);
  EXPECT_EQ(got[0].target_end_ms, 1000);  // under half a millisecond apart

  // The same line is now given word indices, so its words go through the segments.
  Json line = json(kCutLine);
  line["word_indices"] = Json::array({0, 1, 2});
  const auto cut = times(
      R"([{"idx":0,"text":"甲","start":13.2,"end":13.8},{"idx":1,"text":"乙","start":12.0004,"end":13.5},)"
      R"({"idx":2,"text":"丙","start":12.2,"end":12.8}])",
      "[" + line.dump() + "]");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].target_start_ms, 6100);
  EXPECT_EQ(cut[0].target_end_ms, 6400);
  // Word 1 starts in the first segment and ends in the second, and its two ends are mapped
  // separately. Its start of 12.0004 s rounds to 12000 ms in the source time as well.
  EXPECT_EQ(cut[1].target_start_ms, 6000);
  EXPECT_EQ(cut[1].source_start_ms, 12000);
  // Both ends of word 2 fall in the gap between segments, so they follow the whole line's
  // proportions.
  EXPECT_EQ(cut[2].target_start_ms, 5825);
  EXPECT_EQ(cut[2].target_end_ms, 6050);
}

TEST_F(WordTimingTest, NothingWithoutWordsOrLines) {
  // This has to run before a words file is written, since it covers the missing file. The next
  // step leaves truncated JSON in its place, and that also gives an empty list instead of an
  // error.
  EXPECT_TRUE(video_template_word_times_from_task(dir_.path(), json(R"({"lines":[{"word_indices":[0]}]})")).empty());
  kanvo::testing::write_file(dir_.path() / "speech" / "segments.json", "{\"segments\":");
  EXPECT_TRUE(video_template_word_times_from_task(dir_.path(), json(R"({"lines":[{"word_indices":[0]}]})")).empty());
  // Here the words are good but lines is an object and not a list.
  EXPECT_TRUE(times(R"([{"idx":0,"text":"a","start":0,"end":1}])", "{}").empty());
  EXPECT_TRUE(times(R"([])", R"([{"word_indices":[0]}])").empty());
}

}  // namespace
}  // namespace kanvo::workbench_edit
