// Sidecar subtitles placed on the recognised words: by word range, by line, by text near their
// own time, and what happens to the ones that cannot be placed.
#include "workbench_edit/subtitle_retiming.h"

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "support/temp_app_dir.h"

namespace kanvo::workbench_edit {
namespace {

using kanvo::testing::json;

// A task whose recognised words are single characters; each line's words lie end to end from
// its start. Lines carry no target span, so target times equal source times.
class RetimeTest : public ::testing::Test {
 protected:
  // Appends one line and its words. Indices run on across lines: after a line of four characters
  // the next begins at 4, so the order of calls fixes the indices that tests expect.
  void line(const std::string& id, std::u32string_view text, double start_s, double char_s = 0.1) {
    Json indices = Json::array();
    for (std::size_t k = 0; k < text.size(); ++k) {
      std::string ch;
      const char32_t c = text[k];
      if (c < 0x80) {
        ch.push_back(static_cast<char>(c));
      } else {  // the test texts hold only characters of the Basic Multilingual Plane
        // Three-byte UTF-8, so U+4E00 becomes E4 B8 80. Characters from U+0080 to U+07FF would
        // need two bytes, so texts have to keep to ASCII or to U+0800 and above.
        ch.push_back(static_cast<char>(0xE0 | (c >> 12)));
        ch.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        ch.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      const double start = start_s + char_s * static_cast<double>(k);
      words_.push_back(Json{{"idx", next_idx_}, {"text", ch}, {"start", start}, {"end", start + char_s}});
      // The line refers to its words by index only; text and times are looked up in the recognised
      // words.
      indices.push_back(next_idx_++);
    }
    lines_.push_back(Json{{"line_id", id}, {"word_indices", indices}});
  }
  // For tests that build several timelines in one fixture. Add a line before calling retime again,
  // because with no words the segments file of the earlier round stays on disk.
  void reset() {
    words_ = Json::array();
    lines_ = Json::array();
    next_idx_ = 0;
  }
  Json retime(const Json& subtitles) {
    // Without words no segments file is written, so the first call of a test can also cover a task
    // that has none.
    if (!words_.empty()) {
      kanvo::testing::write_file(dir_.path() / "speech" / "segments.json",
                                 Json{{"segments", Json::array({Json{{"words", words_}}})}}.dump());
    }
    return retime_sidecar_subtitles_by_asr_words(subtitles, dir_.path(), Json{{"lines", lines_}});
  }

  kanvo::testing::TempDir dir_;
  Json words_ = Json::array();
  Json lines_ = Json::array();
  std::int64_t next_idx_ = 0;
};

TEST_F(RetimeTest, NothingToPlaceGivesTheInputBack) {
  const Json subtitles = json(R"([{"text":"甲乙","source_line_id":"gone"},{"text":"丙","start_ms":5}])");
  EXPECT_EQ(retime(subtitles), subtitles);  // no recognised words
  line("L1", U"子丑寅卯", 0.0);
  EXPECT_EQ(retime(subtitles), subtitles);  // nothing placed: the entry naming an unknown line stays
}

TEST_F(RetimeTest, OnceOneIsPlacedEntriesOfUnknownLinesGo) {
  line("L1", U"今天天气", 0.0);
  line("L2", U"很好", 1.0);
  // Six entries go in and five come out. The one naming only "gone" is dropped. The next also
  // names " L2 ", which matches once trimmed, so it stays, unplaced and unchanged. Entries that
  // are not objects pass through in order.
  const Json got = retime(json(R"([
    "a text", 5,
    {"text":"今天天气","start_ms":1,"end_ms":2},
    {"text":"无关","source_line_id":"gone","start_ms":7},
    {"text":"无关","source_line_ids":["gone"," L2 "],"start_ms":8},
    {"text":"也无关","start_ms":9}])"));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "a text");
  EXPECT_EQ(got[1], 5);
  EXPECT_EQ(got[2]["timing_source"], "asr_word_timeline");
  EXPECT_EQ(got[3], json(R"({"text":"无关","source_line_ids":["gone"," L2 "],"start_ms":8})"));
  EXPECT_EQ(got[4], json(R"({"text":"也无关","start_ms":9})"));
}

TEST_F(RetimeTest, KeysOfAPlacedEntry) {
  line("L1", U"甲乙", 0.0);
  line("L2", U"丙丁戊", 1.0);
  // The words of L2 are 2, 3 and 4 from 1.0 s on, so this text covers words 2 and 3, 1000 to 1200
  // ms. Text positions count characters within L2, with the end exclusive. The style is kept, the
  // old timing_source overwritten.
  const Json got = retime(json(R"([{"text":"丙丁","style":"x","timing_source":"old"}])"));
  EXPECT_EQ(got[0], json(R"({"text":"丙丁","style":"x","start_ms":1000,"end_ms":1200,"speech_start_ms":1000,
    "speech_end_ms":1200,"duration_ms":200,"source_start_ms":1000,"source_end_ms":1200,"source_word_start_idx":2,
    "source_word_end_idx":3,"source_line_id":"L2","source_text_start":0,"source_text_end":2,
    "source_line_ids":["L2"],"timing_source":"asr_word_timeline"})"));
  // Over two lines: both ids in timeline order, the one with more characters as the main id,
  // and the text positions left as they were.
  const Json two = retime(json(R"([{"text":"乙丙丁戊","source_text_start":"kept","source_text_end":9}])"));
  // The match runs from word 1 to word 4: one character from L1 and three from L2. It starts with
  // the second character of L1, at 100 ms, and ends with L2, at 1300 ms.
  EXPECT_EQ(two[0]["source_line_ids"], json(R"(["L1","L2"])"));
  EXPECT_EQ(two[0]["source_line_id"], "L2");
  EXPECT_EQ(two[0]["source_text_start"], "kept");
  EXPECT_EQ(two[0]["source_text_end"], 9);
  EXPECT_EQ(two[0]["start_ms"], 100);
  EXPECT_EQ(two[0]["end_ms"], 1300);
}

TEST_F(RetimeTest, TiedLineVoteTakesTheLineMetFirst) {
  // L2 comes first in time and has two characters in the match, as L1 has. Choosing by the smaller
  // id would give L1, so the expected L2 shows that the order met decides.
  line("L2", U"甲乙", 0.0);
  line("L1", U"丙丁", 1.0);
  EXPECT_EQ(retime(json(R"([{"text":"甲乙丙丁"}])"))[0]["source_line_id"], "L2");
}

TEST_F(RetimeTest, WordRanges) {
  line("L1", U"一二三", 0.0);  // words 0–2
  line("L2", U"四五六", 1.0);  // words 3–5
  line("L3", U"七八九", 2.0);  // words 6–8
  struct Case {
    const char* name;
    const char* entry;
    std::int64_t first_word;
    std::int64_t last_word;
  };
  // A usable word range comes before the text, and line ids narrow it: 0 to 8 within L2 becomes 3
  // to 5. Rounding takes 6.4 to 6 and 7.5 to 8. A range that is reversed or covers no existing
  // word is passed over, and the text is searched instead, within the named line if there is one.
  const Case cases[] = {
      {"range alone, text ignored", R"({"text":"无","source_word_start_idx":1,"source_word_end_idx":4})", 1, 4},
      {"range limited to its lines",
       R"({"text":"无","source_word_start_idx":0,"source_word_end_idx":8,"source_line_ids":["L2"]})", 3, 5},
      {"float indices round", R"({"source_word_start_idx":6.4,"source_word_end_idx":7.5})", 6, 8},
      {"reversed range goes on to the lines",
       R"({"text":"八九","source_word_start_idx":12,"source_word_end_idx":10,"source_line_id":"L3"})", 7, 8},
      {"a range of cut words falls through to the text",
       R"({"text":"五六","source_word_start_idx":100,"source_word_end_idx":105})", 4, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = retime(Json::array({json(c.entry)}));
    EXPECT_EQ(got[0]["source_word_start_idx"], c.first_word);
    EXPECT_EQ(got[0]["source_word_end_idx"], c.last_word);
  }
}

TEST_F(RetimeTest, ShortMatchesLastEightyMilliseconds) {
  // The word lasts 30 ms, from 500 to 530. The end is moved to 580 and the start stays.
  line("L1", U"啊", 0.5, 0.03);
  const Json got = retime(json(R"([{"text":"啊"}])"));
  EXPECT_EQ(got[0]["start_ms"], 500);
  EXPECT_EQ(got[0]["end_ms"], 580);
  EXPECT_EQ(got[0]["duration_ms"], 80);
}

TEST_F(RetimeTest, ShortTextsNeedEveryCharacter) {
  // Three of the four characters of the first text occur here in order, which is not enough at
  // this length. The second text occurs whole from word 1, and the failed search before it does
  // not stand in its way.
  line("L1", U"甲乙丁戊己", 0.0);
  const Json got = retime(json(R"([{"text":"甲乙丙丁"},{"text":"乙丁戊"}])"));
  EXPECT_EQ(got[0], json(R"({"text":"甲乙丙丁"})"));
  EXPECT_EQ(got[1]["source_word_start_idx"], 1);
}

// A four-character text whose only occurrence starts at `at_s`, searched around its own time.
TEST_F(RetimeTest, OwnTimingBoundsTheTextSearch) {
  struct Case {
    const char* name;
    const char* timing;
    double at_s;
    bool placed;
  };
  // An own time of 10000 to 11000 is widened by 1500 on each side, giving 8500 to 12500. Placed at
  // 12.2 s, the fourth character starts at 12500, just inside; at 8.4 s the first one ends at
  // 8500, also inside. With 10 s of own time the reach is 4000, so 24000 is the last start
  // allowed. A start sent as a string is no timing at all, and the search is unbounded.
  const Case cases[] = {
      {"1 s own timing: last character starts at end + 1500", R"("start_ms":10000,"end_ms":11000)", 12.2, true},
      {"1 s own timing: one past", R"("start_ms":10000,"end_ms":11000)", 12.3, false},
      {"1 s own timing: first character ends at start - 1500", R"("start_ms":10000,"end_ms":11000)", 8.4, true},
      {"1 s own timing: one before", R"("start_ms":10000,"end_ms":11000)", 8.3, false},
      {"10 s own timing reaches 4000", R"("start_ms":10000,"end_ms":20000)", 23.7, true},
      {"10 s own timing: one past", R"("start_ms":10000,"end_ms":20000)", 23.8, false},
      {"end equal to start: no own timing", R"("start_ms":10000,"end_ms":10000,"duration_ms":500)", 40.0, true},
      {"duration when no end: 10000-10500", R"("start_ms":10000,"duration_ms":500)", 40.0, false},
      {"no own timing searches everything", R"("start_ms":"10000")", 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all cases, so the words of the case before must go or the text
    // would occur twice.
    reset();
    line("L0", U"零", 0.0);
    line("L1", U"甲乙丙丁", c.at_s);
    const Json got = retime(json(std::string(R"([{"text":"甲乙丙丁",)") + c.timing + "}]"));
    // The timing_source key is added only to entries that were placed, so its presence is the
    // result.
    EXPECT_EQ(got[0].contains("timing_source"), c.placed);
  }
}

TEST_F(RetimeTest, CursorKeepsTextSearchesInOrder) {
  // The text occurs at words 0 and 2. The first entry takes words 0 and 1 and moves the cursor
  // behind them, so an equal text further down gets the later occurrence.
  line("L1", U"好的好的", 0.0);
  const Json got = retime(json(R"([{"text":"好的"},{"text":"好的"},{"text":"好的"}])"));
  EXPECT_EQ(got[0]["source_word_start_idx"], 0);
  EXPECT_EQ(got[1]["source_word_start_idx"], 2);
  EXPECT_FALSE(got[2].contains("timing_source"));  // nothing left after the cursor
}

TEST_F(RetimeTest, MillisecondsAtTheInt64Edges) {
  // Words so late that their milliseconds saturate: the 80 ms minimum cannot overflow.
  words_.push_back(json(R"({"idx":0,"text":"远","start":1e300,"end":2e300})"));
  // Built by hand, since line() works out times from a start and a character length.
  lines_.push_back(json(R"({"line_id":"L1","word_indices":[0]})"));
  // The first entry's own span is wider than a signed 64-bit value can hold, so subtracting start
  // from end directly would overflow.
  const Json got = retime(json(R"([
    {"text":"远","start_ms":-9223372036854775808,"end_ms":9223372036854775807},
    {"text":"远","start_ms":18446744073709551615,"duration_ms":9223372036854775807},
    {"text":"远","start_ms":-1000.5,"end_ms":1000.5}])"));
  const std::int64_t max = INT64_MAX;
  // Both word times are beyond the range and become the largest value. Adding the 80 ms minimum to
  // it would wrap to a negative end, so the end stays at the maximum and the duration is 0.
  EXPECT_EQ(got[0]["start_ms"], max);
  EXPECT_EQ(got[0]["end_ms"], max);
  EXPECT_EQ(got[0]["duration_ms"], 0);
  // The first entry used the only word, so nothing is left after the cursor for the other two,
  // whatever their own times are.
  EXPECT_FALSE(got[1].contains("timing_source"));
  EXPECT_FALSE(got[2].contains("timing_source"));
}

}  // namespace
}  // namespace kanvo::workbench_edit
