// Request identifiers safe in file names, tolerant JSON file and field readers, and the
// decoding of URL query parameters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo {

// ASCII letters, digits and '-' kept, everything else one '_'; '_' trimmed at both ends;
// at most 80 characters; "request-<16 hex of sha256(text)>" when nothing is left.
std::string safe_request_id(std::string_view text);

// The text of a file that names no regular file (links followed).
inline constexpr std::string_view kNotRegularFileText = "不是普通文件";

// The whole content of a regular file (links followed). A FIFO, a device or a folder is
// refused with kNotRegularFileText before anything is read or waited on; other errors are the
// system's text.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The JSON document in a regular file, or nothing when it is missing, not a regular file,
// unreadable, not UTF-8 or not JSON.
std::optional<Json> json_file_value(const std::filesystem::path& path);

// The trimmed text of value[key] when it is a string that is not blank; nothing otherwise.
std::optional<std::string> nonblank_json_string(const Json& value, std::string_view key);

// The trimmed, non-empty text of value[key], else "缺少 {key}。".
Result<std::string> required_json_string(const Json& value, std::string_view key);
Result<std::string> required_json_string(const OrderedJson& value, std::string_view key);

// A JSON integer that is 0 or greater; 0 for everything else (floats such as 12.0 included).
std::uint64_t value_as_u64(const Json* value);
std::uint64_t value_as_u64(const OrderedJson* value);

// The decoded value of the first "name=value" piece of a query whose decoded name matches.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// %XX escapes and '+' decoded; a malformed '%' kept; the bytes then read as lossy UTF-8.
std::string percent_decode(std::string_view bytes);

// %XX escapes decoded byte for byte, everything else (a '+' and a malformed '%' too) kept as
// it is: for URL paths, whose bytes name files exactly, valid UTF-8 or not.
std::string percent_decode_bytes(std::string_view bytes);

}  // namespace kanvo
