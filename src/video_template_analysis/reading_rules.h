// How template analysis reads numbers out of drafts and analysis JSON. Every reader of this
// folder (and hot templates) goes through these, so equal inputs give equal values
// everywhere and no out-of-range double is ever cast directly to an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace kanvo::video_template_analysis {

// A non-negative JSON integer as it is; 0 for a negative integer, a float (12.0 included),
// any other type and a missing value.
std::uint64_t read_integer(const Json* value);
std::uint64_t read_integer_member(const Json& object, std::string_view key);

// Any JSON number as a 64-bit float; 0.0 for every other type and a missing value.
double read_number(const Json* value);

// Nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3).
double round_half_away(double value);

// Saturating conversions: NaN gives 0, values beyond the range give its nearest end.
std::uint64_t saturating_u64(double value);
std::int64_t saturating_i64(double value);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b);

// Microseconds to milliseconds: ÷ 1000.0, rounded halves away from zero, saturating.
std::uint64_t ms_from_micros(std::uint64_t micros);
// The integer reading of object[key] (microseconds) in milliseconds.
std::uint64_t ms_member(const Json& object, std::string_view key);

// A position written as text, read without locale: the whole trimmed text must be a decimal
// number (optional sign, fraction, exponent) or inf, infinity or nan in any letter case with
// an optional sign. Anything else, hexadecimal forms included, gives nothing.
std::optional<double> parse_position_text(std::string_view text);

}  // namespace kanvo::video_template_analysis
