/*
 * Pins down how loosely typed draft values become numbers. Readers for JSON members give zero for
 * anything of the wrong kind, conversions clamp to the range of the target type instead of
 * overflowing, and microseconds round to the nearest millisecond. Text positions are stricter: the
 * whole text must be a number, or there is no value at all.
 */
#include "video_template_analysis/reading_rules.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace kanvo::video_template_analysis {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The JSON type decides, not the value: 7.0 is a floating-point number and reads as 0, just like
// -3 or a string. A caller therefore cannot tell a stored 0 from a missing or unusable member.
TEST(ReadingRulesTest, IntegerReadingTakesOnlyNonNegativeIntegers) {
  const Json value = *parse_json(R"({"a":7,"b":-3,"c":7.0,"d":"7","e":null,"f":18446744073709551615})");
  EXPECT_EQ(read_integer_member(value, "a"), 7u);
  EXPECT_EQ(read_integer_member(value, "b"), 0u);
  EXPECT_EQ(read_integer_member(value, "c"), 0u);
  EXPECT_EQ(read_integer_member(value, "d"), 0u);
  EXPECT_EQ(read_integer_member(value, "e"), 0u);
  EXPECT_EQ(read_integer_member(value, "f"), kU64Max);
  EXPECT_EQ(read_integer_member(value, "missing"), 0u);
  EXPECT_EQ(read_integer(nullptr), 0u);
}

TEST(ReadingRulesTest, NumberReadingTakesEveryNumberAndNothingElse) {
  const Json value = *parse_json(R"([-4, 2.5, "3", true, null])");
  EXPECT_EQ(read_number(&value[0]), -4.0);
  EXPECT_EQ(read_number(&value[1]), 2.5);
  EXPECT_EQ(read_number(&value[2]), 0.0);
  EXPECT_EQ(read_number(&value[3]), 0.0);
  EXPECT_EQ(read_number(&value[4]), 0.0);
  EXPECT_EQ(read_number(nullptr), 0.0);
}

TEST(ReadingRulesTest, MillisecondsRoundHalvesAwayFromZero) {
  struct Case {
    std::uint64_t micros;
    std::uint64_t ms;
  };
  // The largest input is 18446744073709551.615 ms and rounds up to the value given. Adding 500
  // before dividing would overflow there.
  for (const Case& c : {Case{0, 0}, Case{499, 0}, Case{500, 1}, Case{1500, 2}, Case{2499, 2},
                        Case{2500, 3}, Case{kU64Max, 18446744073709552}}) {
    EXPECT_EQ(ms_from_micros(c.micros), c.ms) << c.micros;
  }
  // Around every power of two, and either side of each half: the same as rounding the double
  // quotient, which is what the reading rule is.
  for (int bit = 10; bit < 64; ++bit) {
    // Bit 10 is the first power above 1000: 1024 gives base 1000, and 1499, 1500 and 1501 then
    // round to 1, 2 and 2. Beyond 2^53 a double cannot hold every integer, so pure integer
    // rounding may differ from the quotient there.
    const std::uint64_t power = std::uint64_t{1} << bit;
    const std::uint64_t base = power - power % 1000;
    for (const std::uint64_t micros : {power - 1, power, power + 1, base + 499, base + 500, base + 501}) {
      EXPECT_EQ(ms_from_micros(micros), saturating_u64(round_half_away(static_cast<double>(micros) / 1000.0)))
          << micros;
    }
  }
}

TEST(ReadingRulesTest, ConversionsSaturateAndReadNanAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(saturating_u64(nan), 0u);
  EXPECT_EQ(saturating_u64(-1.0), 0u);
  EXPECT_EQ(saturating_u64(-kInf), 0u);
  EXPECT_EQ(saturating_u64(41.9), 41u);
  // This is 2^64, one more than the maximum, and converting it directly would be undefined. The
  // maximum itself becomes 2^64 as a double, so a bound check has to exclude equality. The last
  // value of this group, 2^64 - 2048, is the largest double below it and must pass unchanged.
  EXPECT_EQ(saturating_u64(18446744073709551616.0), kU64Max);
  EXPECT_EQ(saturating_u64(kInf), kU64Max);
  EXPECT_EQ(saturating_u64(18446744073709549568.0), 18446744073709549568u);

  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_i64(nan), 0);
  EXPECT_EQ(saturating_i64(-2.5), -2);
  EXPECT_EQ(saturating_i64(9223372036854775808.0), kI64Max);
  // Unlike the upper limit, -2^63 is exact as a double, so it is a valid value as well as the
  // clamp.
  EXPECT_EQ(saturating_i64(-9223372036854775808.0), kI64Min);
  EXPECT_EQ(saturating_i64(-1e300), kI64Min);
  EXPECT_EQ(saturating_i64(kInf), kI64Max);

  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(2.4999), 2.0);
  // Plain unsigned addition would wrap round to 3 here.
  EXPECT_EQ(saturating_add(kU64Max - 1, 5), kU64Max);
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

TEST(ReadingRulesTest, PositionTextIsAWholeDecimalNumberOrAnInfinityOrNan) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Exponents out of range give infinity or zero rather than a failure, but zero digits stay zero
  // however large the exponent. Surrounding white space is dropped, including the ideographic
  // space U+3000. Hexadecimal forms are refused, though strtod would read 0x1p3 as 8.
  const Case cases[] = {
      {"1", 1.0},           {" -0.25 ", -0.25},   {"+1.5e3", 1500.0}, {".5", 0.5},
      {"5.", 5.0},          {"-0", -0.0},         {"1E-2", 0.01},     {"007", 7.0},
      {"1e400", kInf},      {"-1e400", -kInf},    {"1e-400", 0.0},    {"0.000e999999999999", 0.0},
      {"inf", kInf},        {"-Infinity", -kInf}, {"INF", kInf},      {"\u3000 2 \t", 2.0},
      {"0x1p3", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"", std::nullopt},   {" ", std::nullopt},  {".", std::nullopt}, {"1e", std::nullopt},
      {"e5", std::nullopt}, {"12abc", std::nullopt}, {"infinit", std::nullopt},
      {"1 2", std::nullopt}, {"+-1", std::nullopt}, {"--1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_position_text(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (!c.value) continue;
    EXPECT_EQ(*got, *c.value) << c.text;
    // -0.0 equals 0.0, so the sign needs its own check.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
  }
  // NaN is unequal even to itself, so these texts cannot go in the table above.
  for (const char* nan_text : {"nan", "NaN", "-nan", " NAN "}) {
    const auto got = parse_position_text(nan_text);
    ASSERT_TRUE(got.has_value()) << nan_text;
    EXPECT_TRUE(std::isnan(*got)) << nan_text;
  }
}

}  // namespace
}  // namespace kanvo::video_template_analysis
