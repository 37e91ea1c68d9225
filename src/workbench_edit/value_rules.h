// How the workbench save and export read times and whole numbers from task JSON, and the
// saturating millisecond arithmetic of the export.
//
// Times from outside (request bodies, speech/segments.json) follow the time rule: a number
// above 1000 under a seconds key was sent in milliseconds. A time this system computed in
// seconds is never put through the rule again, and a millisecond key always holds
// milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace kanvo::workbench_edit {

// A seconds value from outside: above 1000 it was milliseconds.
double time_rule(double value);

// object[key] by the time rule, else (only when `key` is absent) object[ms_key] divided by
// 1000; nothing when the member read is missing or not a number.
std::optional<double> read_time(const Json& object, std::string_view key, std::string_view ms_key);

// object[key], else (only when `key` is absent) object[alias], both seconds by the time rule;
// nothing when the member read is missing or not a number.
std::optional<double> read_seconds(const Json& object, std::string_view key, std::string_view alias);

// x × 1000 rounded half away from zero, saturated to the signed 64-bit range; NaN gives 0.
std::int64_t seconds_to_ms(double seconds);

// Whole milliseconds from a JSON number: integers as they are (unsigned above INT64_MAX
// saturate), floats rounded half away from zero and saturated; nothing for other values.
std::optional<std::int64_t> json_ms(const Json& value);

// A JSON integer that fits a signed 64-bit value (a float, even a whole one, is none).
inline std::optional<std::int64_t> json_integer(const Json& value) { return json_value_i64(value); }

std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace kanvo::workbench_edit
