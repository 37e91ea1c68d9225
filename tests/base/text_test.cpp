/*
 * Pins down the exact output of the UTF-8 text helpers: replacing malformed bytes, trimming,
 * lower-casing, character classes, and turning text into a path. Each test feeds literals straight
 * to one or two helpers and compares whole results, so nothing is shared between tests and they
 * can run in any order. Larger sets are tables whose name field is printed on failure to show
 * which row broke.
 */
#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kanvo {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // E4 B8 is a valid start of a three-byte sequence, so the pair becomes one U+FFFD. ED may only
  // be followed by 80 to 9F, so in ED A0 80 each byte fails alone and gives three. The literal
  // "a\xFF" "b" is split because a hex escape would otherwise take in the b.
  const Case cases[] = {
      {"valid", "中文 ok", "中文 ok"},
      {"lone ff", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated three-byte", "\xE4\xB8", "\xEF\xBF\xBD"},
      {"truncated then ascii", "\xE4\xB8x", "\xEF\xBF\xBDx"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

TEST(TrimUnicode, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  EXPECT_EQ(trim_unicode("\u3000\u00a0 \t名称\u2003\n"), "名称");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");  // zero-width space is not white space
}

TEST(UnicodeLower, LowerCasesFullyWithTheRootLocale) {
  EXPECT_EQ(unicode_lower("\u212AEY"), "key");  // Kelvin sign
  EXPECT_EQ(unicode_lower("Voice ÄÖ 配音"), "voice äö 配音");
  EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");  // grows: one character becomes two
  EXPECT_EQ(unicode_lower("ΣΑΣ"), "σας");        // final sigma
  EXPECT_EQ(unicode_lower(""), "");
  // Far more growth than the first buffer allows.
  std::string dotted;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    dotted += "\u0130";
    expected += "i\u0307";
  }
  // Each U+0130 takes 2 bytes and its lower case 3, so 2000 bytes of input must come back as 3000.
  EXPECT_EQ(unicode_lower(dotted), expected);
}

TEST(TrimMatches, RemovesEveryRunOfTheCharacterAtBothEndsOnly) {
  EXPECT_EQ(trim_matches(R"(""a"b"")", '"'), R"(a"b)");
  // Here both ends meet: three quotes are one run, and trimming must stop at empty.
  EXPECT_EQ(trim_matches(R"(""")", '"'), "");
  EXPECT_EQ(trim_matches(R"( "a" )", '"'), R"( "a" )");
  EXPECT_EQ(trim_matches("", '\''), "");
}

TEST(TextHelpers, CountsScalarsAndFoldsAsciiOnly) {
  // The text is 1 + 3 + 4 = 8 bytes long but holds 3 scalars.
  EXPECT_EQ(count_scalars("a中😀"), 3u);
  EXPECT_EQ(ascii_lower("ABC中Ä"), "abc中Ä");
}

TEST(UnicodeProperties, ReadsAlphabeticAndNumberCategories) {
  struct Case {
    const char* name;
    char32_t c;
    bool alphabetic;
    bool number;
  };
  const Case cases[] = {
      {"AsciiLetter", U'a', true, false},
      {"AsciiDigit", U'7', false, true},
      {"Ideograph", U'你', true, false},
      {"Kana", U'が', true, false},
      {"AccentedLetter", U'é', true, false},
      {"ArabicIndicDigit", U'\u0663', false, true},
      {"VulgarFractionIsOtherNumber", U'½', false, true},
      {"RomanNumeralIsLetterNumberAndAlphabetic", U'Ⅻ', true, true},
      {"CircledDigitIsOtherNumber", U'①', false, true},
      {"IdeographicFullStop", U'。', false, false},
      {"Emoji", U'\U0001F600', false, false},
      {"Underscore", U'_', false, false},
      {"IdeographicSpace", U'\u3000', false, false},
      {"BeyondUnicode", static_cast<char32_t>(0x110000), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unicode_alphabetic(c.c), c.alphabetic) << c.name;
    EXPECT_EQ(is_unicode_number(c.c), c.number) << c.name;
  }
}

TEST(UnicodeLower, FullMappingInTheRootLocale) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"Ascii", "Sunset AT 5PM", "sunset at 5pm"},
      {"Accented", "ÉCOLE Été", "école été"},
      {"DottedCapitalIGrowsToTwoCharacters", "\u0130stanbul", "i\u0307stanbul"},
      {"FinalSigma", "ΟΔΟΣ ΣΑ", "οδος σα"},
      {"LongerInUtf8", "\u023A", "\u2C65"},
      {"CjkUnchanged", "海边日落", "海边日落"},
      {"FullwidthLetters", "ＡＢ", "ａｂ"},
      {"Empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.name;
  }
}

TEST(PathFromText, RefusesEmbeddedNul) {
  EXPECT_TRUE(path_from_text("/tmp/a").has_value());
  // The explicit length 8 keeps the NUL and the b; without it the string would end at "/tmp/a",
  // the accepted case.
  EXPECT_FALSE(path_from_text(std::string("/tmp/a\0b", 8)).has_value());
}

}  // namespace
}  // namespace kanvo
