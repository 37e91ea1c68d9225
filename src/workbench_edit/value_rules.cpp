/*
 * Converts JSON numbers to seconds or whole milliseconds. The readers return plain seconds,
 * seconds_to_ms and json_ms share one rounding helper, and the integer helpers clamp at the 64-bit
 * limits instead of wrapping.
 */
#include "workbench_edit/value_rules.h"

#include <cmath>
#include <limits>

namespace kanvo::workbench_edit {

namespace {

// Strictly above counts: 1000 stays 1000 seconds, while 1500 becomes 1.5.
constexpr double kMillisecondThreshold = 1000.0;

// Rounds half away from zero by adding the largest double below 0.5 with the value's sign,
// so x.4999… never rounds up; then saturates before any cast.
std::int64_t round_saturating(double value) {
  // Casting NaN to an integer is undefined, and NaN would pass both limit checks below.
  if (std::isnan(value)) return 0;
  const double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strict, because -2^63 itself still fits.
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

double time_rule(double value) { return value > kMillisecondThreshold ? value / 1000.0 : value; }

std::optional<double> read_time(const Json& object, std::string_view key, std::string_view ms_key) {
  if (const Json* value = json_get(object, key)) {
    const auto seconds = json_value_f64(*value);
    if (!seconds) return std::nullopt;
    return time_rule(*seconds);
  }
  const Json* ms = json_get(object, ms_key);
  if (ms == nullptr) return std::nullopt;
  const auto millis = json_value_f64(*ms);
  if (!millis) return std::nullopt;
  // The time rule is not applied here: the unit is known, so 500 gives 0.5.
  return *millis / 1000.0;
}

std::optional<double> read_seconds(const Json& object, std::string_view key, std::string_view alias) {
  const Json* value = json_get(object, key);
  if (value == nullptr) value = json_get(object, alias);
  if (value == nullptr) return std::nullopt;
  const auto seconds = json_value_f64(*value);
  if (!seconds) return std::nullopt;
  return time_rule(*seconds);
}

std::int64_t seconds_to_ms(double seconds) { return round_saturating(seconds * 1000.0); }

std::optional<std::int64_t> json_ms(const Json& value) {
  // Must come before the integer test, which in this JSON library is also true for unsigned
  // numbers; a value above the signed maximum would otherwise be converted without the clamp.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return round_saturating(value.get<double>());
  return std::nullopt;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was crossed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Mirrored for subtraction: taking away a negative number can overflow only upwards.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace kanvo::workbench_edit
