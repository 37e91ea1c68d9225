/*
 * Pins how times from JSON become seconds or whole milliseconds, and what happens at the edges of
 * the 64-bit range. Reading by key may yield nothing, whereas conversion to milliseconds and the
 * arithmetic yield a value in each row, clamped where it would overflow.
 */
#include "workbench_edit/value_rules.h"
#include "support/inline_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kanvo::workbench_edit {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using testing::json;

TEST(ReadTime, SecondsKeysFollowTheRuleAndMillisecondKeysAreMilliseconds) {
  struct Case {
    const char* name;
    const char* object;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"Seconds", R"({"start": 12.5})", 12.5},
      {"ThousandStaysSeconds", R"({"start": 1000})", 1000.0},
      {"AboveThousandIsMilliseconds", R"({"start": 1000.5})", 1.0005},
      {"IntegerMilliseconds", R"({"start": 1500})", 1.5},
      {"DividedNotMultiplied", R"({"start": 1009})", 1.009},
      {"MillisecondKey", R"({"start_ms": 12500})", 12.5},
      {"SmallMillisecondKeyStillMilliseconds", R"({"start_ms": 800})", 0.8},
      {"MainKeyWins", R"({"start": 2, "start_ms": 5000})", 2.0},
      {"PresentButWrongTypeDoesNotFallBack", R"({"start": "2", "start_ms": 5000})", std::nullopt},
      {"Missing", R"({})", std::nullopt},
      {"NotAnObject", R"([1])", std::nullopt},
      {"Negative", R"({"start": -5000})", -5000.0},
  };
  // The doubles are compared exactly. This works because dividing by 1000 rounds to the same
  // double as the literal, which multiplying by 0.001 does not guarantee.
  for (const auto& c : cases) EXPECT_EQ(read_time(json(c.object), "start", "start_ms"), c.expected) << c.name;
  EXPECT_EQ(time_rule(9000.0), 9.0);
  EXPECT_EQ(*read_time(json(R"({"end_ms": 9})"), "end", "end_ms"), 0.009);
}

// Halves go away from zero: 0.0005 s is 0.5 ms and becomes 1, and -0.0005 s becomes -1. 9.3e15 s
// would be 9.3e18 ms, just above the 64-bit maximum, so it clamps.
TEST(SecondsToMs, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double seconds;
    std::int64_t expected;
  };
  const Case cases[] = {
      {12.3456, 12346}, {1.0005, 1001},     {0.0005, 1},     {-0.0005, -1},      {1.0001, 1000},
      {1.0004, 1000},   {0.0004999, 0},     {1e300, kMax},   {-1e300, kMin},     {9.3e15, kMax},
      {-0.0, 0},        {2.5e-4, 0},        {-1.0005, -1001},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_ms(c.seconds), c.expected) << c.seconds;
  // NaN has no nearest integer and no side to clamp to, so it is fixed at 0.
  EXPECT_EQ(seconds_to_ms(std::nan("")), 0);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::infinity()), kMax);
}

TEST(JsonMs, ReadsIntegersAsTheyAreAndRoundsFloats) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"1500", 1500},          {"-3", -3},          {"18446744073709551615", kMax}, {"1000.5", 1001},
      {"-1000.5", -1001},      {"1e300", kMax},     {"\"5\"", std::nullopt},        {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_ms(json(c.value)), c.expected) << c.value;
}

// Unlike json_ms, this rejects what does not fit instead of clamping it, and a float is refused
// even when it is whole, as 1000.0 is.
TEST(JsonInteger, OnlyIntegersThatFitSigned64Bits) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"7", 7},
      {"-2", -2},
      {"9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"1000.0", std::nullopt},
      {"0.0", std::nullopt},
      {"\"4\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_integer(json(c.value)), c.expected) << c.value;
}

TEST(SaturatingArithmetic, ClampsInsteadOfOverflowing) {
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  EXPECT_EQ(saturating_add(2, 3), 5);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  // Negating the minimum gives one more than the maximum, so even a subtraction from zero has to
  // clamp.
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
  EXPECT_EQ(saturating_sub(5, 7), -2);
}

}  // namespace
}  // namespace kanvo::workbench_edit
