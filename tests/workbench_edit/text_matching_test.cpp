/*
 * Checks how subtitle text is read from JSON entries, reduced to comparable characters, cut into
 * template lines and found again in recognised speech. The tests are tables of named rows run
 * through one function apiece, apart from the line id checks, which are written out singly. No
 * state passes between tests. Lengths and positions are in characters, not bytes, so Chinese text
 * and emoji count one per code point.
 */
#include "workbench_edit/text_matching.h"
#include "support/inline_json.h"

#include <gtest/gtest.h>

namespace kanvo::workbench_edit {
namespace {

using testing::json;

// Builds one record per code point with just the character set, so an expected match index can be
// read straight off the speech string.
std::vector<VideoTemplateCharTime> records(std::u32string_view text) {
  std::vector<VideoTemplateCharTime> out;
  for (const char32_t c : text) out.push_back({.ch = c});
  return out;
}

// The text key wins when it is a string with something left after trimming. Otherwise the strings
// in lines are trimmed one by one and joined with no separator, so " 第一行", 3, "" and "第二行 " give
// "第一行第二行". An entry that is not an object gives an empty string.
TEST(VideoTemplateTextValue, ReadsTrimmedTextElseJoinedLines) {
  struct Case {
    const char* name;
    const char* entry;
    std::string expected;
  };
  const Case cases[] = {
      {"TrimmedText", R"({"text":"  你好 "})", "你好"},
      {"IdeographicSpaceTrimmed", R"({"text":"\u3000你好\u3000","lines":["x"]})", "你好"},
      {"ZeroWidthSpaceIsNotWhiteSpace", R"({"text":"\u200b你好"})", "\u200b你好"},
      {"BlankTextFallsToLines", R"({"text":"  ","lines":[" 第一行",3,"","第二行 "]})", "第一行第二行"},
      {"NonStringTextFallsToLines", R"({"text":5,"lines":["a ","  b"]})", "ab"},
      {"LinesWithoutStrings", R"({"lines":[1,null,"  "]})", ""},
      {"LinesNotAList", R"({"lines":"第一行"})", ""},
      {"NeitherKey", R"({"style_id":"03"})", ""},
      {"NotAnObject", R"("你好")", ""},
      {"ListValue", R"(["你好"])", ""},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row name tells
  // which one it was.
  for (const auto& c : cases) EXPECT_EQ(video_template_text_value(json(c.entry)), c.expected) << c.name;
}

// The key serves to compare texts regardless of layout. Both the ASCII bar and the full-width bar
// go, together with Unicode blanks such as U+3000 and U+2028. Look-alike bars, the zero-width
// space, punctuation and case stay, so "A,B" and "AB" remain different keys.
TEST(VideoTemplateTextKey, RemovesOnlyWhiteSpaceAndVerticalBars) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"BarsAndBlanks", "Hello | 世界｜ ok", "Hello世界ok"},
      {"PunctuationStays", "A,B", "A,B"},
      {"EveryWhiteSpaceKind", "\u3000a\tb\u00a0c\u2028d\u0085e\n", "abcde"},
      {"NoCaseFolding", "Ab", "Ab"},
      {"ZeroWidthSpaceStays", "a\u200bb", "a\u200bb"},
      {"OtherBarsStay", "a\u2502b\u00a6c", "a\u2502b\u00a6c"},
      {"Empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(video_template_text_key(c.text), c.expected) << c.name;
}

// This filter is stricter than the text key, because punctuation and symbols go too. What counts
// as a number is the Unicode category and not just 0 to 9, so ½ and Ⅻ survive. The result is
// UTF-32, which keeps U+20000 as a single element.
TEST(VideoTemplateAlignChars, KeepsLettersAndNumbersOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::u32string expected;
  };
  const Case cases[] = {
      {"MixedLine", "Hi, 你好！2024", U"Hi你好2024"},
      {"OtherAndLetterNumbers", "½Ⅻ", U"½Ⅻ"},
      {"PunctuationAndEmojiDropped", "。😀、…—", U""},
      {"CaseKept", "A a", U"Aa"},
      {"AccentedAndKana", "café ひらがな", U"caféひらがな"},
      {"NonAsciiDigits", "٣੩", U"٣੩"},
      {"CjkExtensionAAndBeyondBmp", "\u3400\U00020000", U"\u3400\U00020000"},
      {"SymbolsDropped", "_-+=$%@#¥©", U""},
      {"WhiteSpaceDropped", "\u3000a \tb", U"ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(video_template_align_chars(c.text), c.expected) << c.name;
}

TEST(VideoTemplateSourceLineIds, CollectsTrimmedNonEmptyIds) {
  using Ids = std::set<std::string>;
  // The single id and the list are merged into one set. " L1 " is trimmed first and then coincides
  // with the listed "L1", while the empty string and the number 7 are passed over.
  EXPECT_EQ(video_template_source_line_ids(json(R"({"source_line_id":" L1 ","source_line_ids":["L1","L2","",7]})")),
            (Ids{"L1", "L2"}));
  EXPECT_EQ(video_template_source_line_ids(json(R"({"source_line_ids":[" L3\u3000"," "]})")), (Ids{"L3"}));
  // Values of the wrong type are ignored and not converted: the number 5 is no id, and a bare
  // string is not taken as a list of one.
  EXPECT_EQ(video_template_source_line_ids(json(R"({"source_line_id":5,"source_line_ids":"L1"})")), Ids{});
  EXPECT_EQ(video_template_source_line_ids(json(R"({"source_line_id":"  "})")), Ids{});
  EXPECT_EQ(video_template_source_line_ids(json(R"(["L1"])")), Ids{});
}

// Pieces take the lengths of the nonblank template lines in turn, and the last piece takes
// whatever is left. Pieces are trimmed after cutting: "ab   cd" with lengths 2, 1 and 2 gives
// "ab", " " and "  cd", of which the blank one is dropped. With fewer than two nonblank template
// lines the text comes back whole and untrimmed, except that empty text gives no lines.
TEST(SplitVideoTemplateTextByLengths, CutsToTheTemplateLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    Lines template_lines;
    Lines expected;
  };
  const Case cases[] = {
      {"LastPieceTakesTheRest", "第一句第二句话", {"AAA", "BB B"}, {"第一句", "第二句话"}},
      {"OneLineGivesTextUntrimmed", " 第一句 ", {"AAA"}, {" 第一句 "}},
      {"OnlyOneNonBlankLine", " 第一句 ", {"AAA", " \u3000", ""}, {" 第一句 "}},
      {"NoLines", "第一句", {}, {"第一句"}},
      {"TextShorterThanFirstLength", "第一", {"AAAA", "BB"}, {"第一"}},
      {"TextUsedUpBeforeLastLength", "一二三四五", {"AAA", "BB", "C"}, {"一二三", "四五"}},
      {"PiecesTrimmedAndBlankOnesDropped", "ab   cd", {"AA", "B", "CC"}, {"ab", "cd"}},
      {"EmptyText", "", {"AAA", "BBB"}, {}},
      {"EmptyTextOneLine", "", {"AAA"}, {}},
      {"BeyondBmpCountsAsOne", "😀a😀b", {"XX", "YY"}, {"😀a", "😀b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_video_template_text_by_lengths(c.text, c.template_lines), c.expected) << c.name;
  }
}

// Only the style "03" leads to several lines here; "3", the number 3 and "03 " do not count as it.
// A style_level that is present wins over style_id even when it is null.
TEST(WorkbenchSubtitleLinesForText, KeepsOrCutsMultiLineTemplates) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    const char* entry;
    Lines expected;
  };
  // For a multi-line style the template's own lines are returned, trimmed, if the keys are equal
  // or if each nonempty line key occurs in the new text. In the second case words outside the
  // lines, such as "开头", are not in the result. Failing both, the new text is cut by line length:
  // seven characters against a first line of three give three and four.
  const Case cases[] = {
      {"StyleThreeText", "新的一句话", R"({"style_level":"3","lines":["第一句","第二句"]})", {"新的一句话"}},
      {"StyleNumber", "新的一句话", R"({"style_level":3,"lines":["第一句","第二句"]})", {"新的一句话"}},
      {"StyleWithBlank", "新的一句话", R"({"style_level":"03 ","lines":["第一句","第二句"]})", {"新的一句话"}},
      {"StyleLevelNullHidesStyleId", "新的一句话", R"({"style_level":null,"style_id":"03","lines":["第一句","第二句"]})",
       {"新的一句话"}},
      {"NoStyleAtAll", " 文本 ", R"({"lines":["第一句","第二句"]})", {" 文本 "}},
      {"MultiLineWithoutLines", "新的一句话", R"({"style_level":"03","lines":["  ",4]})", {"新的一句话"}},
      {"NotAnObject", "新的一句话", R"("03")", {"新的一句话"}},
      {"StyleIdEqualKeys", "第一句｜第二句 ", R"({"style_id":"03","lines":[" 第一句","第二句"]})", {"第一句", "第二句"}},
      {"EqualKeysThroughText", "第一句第二句", R"({"style_level":"03","text":"第一句 | 第二句","lines":["甲乙","丙丁"]})",
       {"甲乙", "丙丁"}},
      {"EveryLineInsideText", "开头第一句然后第二句", R"({"style_level":"03","text":"旧文本","lines":["第一句","第二句"]})",
       {"第一句", "第二句"}},
      {"BlankLineKeysIgnored", "开头第一句", R"({"style_level":"03","lines":["第一句","｜"]})", {"第一句", "｜"}},
      {"OtherwiseCut", "完全不同的话语", R"({"style_level":"03","lines":["第一句","第二句"]})", {"完全不", "同的话语"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workbench_subtitle_lines_for_text(c.text, json(c.entry)), c.expected) << c.name;
  }
}

// A miss is a subtitle character not found in the speech, and a skip is a speech character passed
// over between matched ones. Both budgets grow with the subtitle length m, and the rows stand on
// either side of each limit. A match gives the first and last speech index, both inclusive.
TEST(SubtitleCharMatcher, FollowsTheMissAndSkipBudgets) {
  using Match = std::optional<SubtitleCharMatch>;
  struct Case {
    const char* name;
    std::u32string speech;
    std::u32string sub;
    std::size_t start;
    std::size_t end;
    Match expected;
  };
  // Larger than the speech in these rows, so the range runs to the end of the list.
  constexpr std::size_t kAll = 1000;
  // In "ABxyzCD" A and B match at 0 and 1, x, y and z use up the three skips, and C and D match at
  // 5 and 6, giving 0 to 6. The end position is exclusive: with end 7 the H of "ABCDEFGH" is cut
  // off and takes the one miss allowed for m = 8, while with end 6 G and H make two and the match
  // fails. In the tie rows a clean match at 5 to 8 beats an earlier one that needs a skip.
  const Case cases[] = {
      // m = 4: no miss, skip budget 3.
      {"M4ExactMatch", U"xABCDy", U"ABCD", 0, kAll, SubtitleCharMatch{1, 4}},
      {"M4SkipsOne", U"AXBCD", U"ABCD", 0, kAll, SubtitleCharMatch{0, 4}},
      {"M4SkipsThree", U"ABxyzCD", U"ABCD", 0, kAll, SubtitleCharMatch{0, 6}},
      {"M4CannotSkipFour", U"ABwxyzCD", U"ABCD", 0, kAll, std::nullopt},
      {"M4NoAbsentCharacter", U"ABD", U"ABCD", 0, kAll, std::nullopt},
      {"M4NoMissAtTheStart", U"BCD", U"ABCD", 0, kAll, std::nullopt},
      // m = 5: one miss, skip budget 3.
      {"M5OneAbsent", U"ABDE", U"ABCDE", 0, kAll, SubtitleCharMatch{0, 3}},
      {"M5TwoAbsent", U"ABE", U"ABCDE", 0, kAll, std::nullopt},
      {"M5MissAtTheStart", U"BCDE", U"ABCDE", 0, kAll, SubtitleCharMatch{0, 3}},
      {"M5StartDiffersFromBoth", U"XBCDE", U"ABCDE", 0, kAll, SubtitleCharMatch{1, 4}},
      {"M5SkipsThree", U"ABxyzCDE", U"ABCDE", 0, kAll, SubtitleCharMatch{0, 7}},
      {"M5CannotSkipFour", U"ABwxyzCDE", U"ABCDE", 0, kAll, std::nullopt},
      // m = 8: one miss, skip budget 4.
      {"M8OneAbsent", U"ABCEFGH", U"ABCDEFGH", 0, kAll, SubtitleCharMatch{0, 6}},
      {"M8TwoAbsent", U"ABCEFH", U"ABCDEFGH", 0, kAll, std::nullopt},
      {"M8SkipsFour", U"ABCDwxyzEFGH", U"ABCDEFGH", 0, kAll, SubtitleCharMatch{0, 11}},
      {"M8CannotSkipFive", U"ABCDvwxyzEFGH", U"ABCDEFGH", 0, kAll, std::nullopt},
      // m = 9: two misses, skip budget 5.
      {"M9TwoAbsent", U"ABDEFHI", U"ABCDEFGHI", 0, kAll, SubtitleCharMatch{0, 6}},
      {"M9ThreeAbsent", U"ABDEFH", U"ABCDEFGHI", 0, kAll, std::nullopt},
      {"M9SkipsFive", U"ABCDvwxyzEFGHI", U"ABCDEFGHI", 0, kAll, SubtitleCharMatch{0, 13}},
      {"M9CannotSkipSix", U"ABCDuvwxyzEFGHI", U"ABCDEFGHI", 0, kAll, std::nullopt},
      // The budget is shared by every skip of one candidate.
      {"M4SkipsAddUp", U"AxBxyCD", U"ABCD", 0, kAll, SubtitleCharMatch{0, 6}},
      {"M4SkipsAddUpTooFar", U"AxBxyCwD", U"ABCD", 0, kAll, std::nullopt},
      // m = 10: E and I absent.
      {"M10TwoMisses", U"ABCDFGHJ", U"ABCDEFGHIJ", 0, kAll, SubtitleCharMatch{0, 7}},
      {"M10ThreeMisses", U"ABCDFGH", U"ABCDEFGHIJ", 0, kAll, std::nullopt},
      // Characters beyond the end position count as misses.
      {"OneCutOffAllowed", U"ABCDEFGH", U"ABCDEFGH", 0, 7, SubtitleCharMatch{0, 6}},
      {"TwoCutOffRejected", U"ABCDEFGH", U"ABCDEFGH", 0, 6, std::nullopt},
      {"CutOffWithNoMissesAllowed", U"ABCD", U"ABCD", 0, 3, std::nullopt},
      // Range limits.
      {"StartSkipsEarlierRecords", U"ABCDABCD", U"ABCD", 1, kAll, SubtitleCharMatch{4, 7}},
      {"EndBeyondTheListIsClamped", U"ABCD", U"ABCD", 0, kAll, SubtitleCharMatch{0, 3}},
      {"EmptySubtitle", U"ABCD", U"", 0, kAll, std::nullopt},
      {"StartAtTheEnd", U"ABCD", U"ABCD", 4, kAll, std::nullopt},
      {"EndAtStart", U"ABCD", U"ABCD", 2, 2, std::nullopt},
      {"EndBeforeStart", U"ABCD", U"ABCD", 2, 1, std::nullopt},
      {"NoRecords", U"", U"ABCD", 0, kAll, std::nullopt},
      // Ties: lowest score, then shortest span, then earliest start.
      {"LowerScoreWins", U"AxBCDABCD", U"ABCD", 0, kAll, SubtitleCharMatch{5, 8}},
      {"EqualScoreShorterSpanWins", U"ABxyzCDEABCE", U"ABCDE", 0, kAll, SubtitleCharMatch{8, 11}},
      {"EqualScoreAndSpanEarlierWins", U"ABCDxABCD", U"ABCD", 0, kAll, SubtitleCharMatch{0, 3}},
      {"RepeatedCharacters", U"哈哈哈哈哈哈", U"哈哈哈", 0, kAll, SubtitleCharMatch{0, 2}},
  };
  for (const auto& c : cases) {
    const auto chars = records(c.speech);
    EXPECT_EQ(video_template_match_subtitle_chars_in_range(chars, c.sub, c.start, c.end), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kanvo::workbench_edit
