// Number reading rules shared by the template analyses.
#include "video_template_analysis/reading_rules.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::video_template_analysis {

std::uint64_t read_integer(const Json* value) { return value_as_u64(value); }

std::uint64_t read_integer_member(const Json& object, std::string_view key) {
  return value_as_u64(json_get(object, key));
}

double read_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return 0.0;
  return value->get<double>();
}

double round_half_away(double value) { return std::round(value); }

// NaN needs its own test because it compares false with every bound and would otherwise reach the
// cast. Fractions are cut, not rounded (2.9 gives 2), so a caller that wants the nearest integer
// rounds first.
std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 is exact in a double; anything at or above it does not fit.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  // The two bounds differ on purpose: 2^63 itself does not fit and saturates, while -2^63 is
  // exactly the minimum and may go through the cast.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand, so one comparison
  // detects overflow.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The smaller value is subtracted from the larger, since an unsigned difference taken the other
// way would wrap.
std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::uint64_t ms_from_micros(std::uint64_t micros) {
  // Below 2^43 the quotient's double is within 0.0005 of the true one, so rounding it is
  // rounding the integer quotient: done in integers.
  if (micros < (std::uint64_t{1} << 43)) return micros / 1000 + (micros % 1000 >= 500 ? 1 : 0);
  // Even the largest input gives a quotient of only about 1.8e16, far inside the range of the
  // result.
  return saturating_u64(round_half_away(static_cast<double>(micros) / 1000.0));
}

std::uint64_t ms_member(const Json& object, std::string_view key) {
  return ms_from_micros(read_integer_member(object, key));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is lowered, so `word` must be given in lower case.
bool equals_ascii_nocase(std::string_view text, std::string_view word) {
  return ascii_lower(text) == word;
}

}  // namespace

std::optional<double> parse_position_text(std::string_view text) {
  std::string_view t = trim_unicode(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    // from_chars accepts no leading plus, so the sign is removed here and applied to the result at
    // the end. A second sign, as in "+-5", is left in place and fails for want of a digit.
    t.remove_prefix(1);
  }
  if (equals_ascii_nocase(t, "inf") || equals_ascii_nocase(t, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(t, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }

  // digits* ['.' digits*] [('e'|'E') [sign] digits+], with at least one mantissa digit.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t leading_int_zeros = 0;
  bool nonzero_seen = false;
  while (i < t.size() && is_digit(t[i])) {
    if (t[i] != '0') nonzero_seen = true;
    // Zeros before the first nonzero digit are counted for the out-of-range case below. The flag
    // carries over into the fraction: "0.05" has one leading fraction zero, "1.05" has none.
    if (!nonzero_seen) ++leading_int_zeros;
    ++int_digits;
    ++i;
  }
  std::size_t frac_digits = 0;
  std::size_t leading_frac_zeros = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      if (t[i] != '0') nonzero_seen = true;
      if (!nonzero_seen) ++leading_frac_zeros;
      ++frac_digits;
      ++i;
    }
  }
  // One side of the point may be empty: ".5" and "5." pass, while "." and an empty text do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      exp_negative = t[i] == '-';
      ++i;
    }
    if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // The exponent stops growing once it reaches a billion, so it stays below 10^10 and cannot
      // overflow. The loop still consumes the remaining digits, or the end-of-text check would
      // reject the number.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;

  const double sign = negative ? -1.0 : 1.0;
  // Zero is settled here whatever its exponent, because the magnitude below needs a significant
  // digit. The sign survives: "-0" gives -0.0.
  if (!nonzero_seen) return sign * 0.0;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  if (ec == std::errc() && end == t.data() + t.size()) return sign * value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: the decimal exponent of the first significant digit tells overflow from
  // underflow.
  const long long significant_int_digits = static_cast<long long>(int_digits - leading_int_zeros);
  // "1e400" has one significant integer digit, so 1 + 400 = 401 and the result is infinite.
  // "0.001e-400" has none and two leading fraction zeros, so -400 - 2 = -402 and the result is
  // zero.
  const long long magnitude = significant_int_digits > 0
                                  ? significant_int_digits + exponent
                                  : exponent - static_cast<long long>(leading_frac_zeros);
  if (magnitude > 0) return sign * std::numeric_limits<double>::infinity();
  return sign * 0.0;
}

}  // namespace kanvo::video_template_analysis
