// The records a resource download keeps and sends (the resume-state file beside a partial
// download, the "resource-download-progress" payload) and the strict readers of the answer
// headers it relies on: validators, content ranges and the server's requested pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

// Content of "<id>.resume.json".
struct ResumeState {
  std::string validator;  // ETag or Last-Modified of the answer that began the partial file
  bool use_etag = false;
  std::optional<std::uint64_t> total_bytes;

  bool operator==(const ResumeState&) const = default;
};

// Compact JSON: {"validator":…,"use_etag":…,"total_bytes":…}.
std::string write_resume_state(const ResumeState& state);
// None for anything but exactly that record (extra members allowed, duplicates not).
std::optional<ResumeState> parse_resume_state(std::string_view text);
// None when the file cannot be read or does not hold the record.
std::optional<ResumeState> read_resume_state(const std::filesystem::path& path);

enum class DownloadStage { Downloading, Retrying, Verifying, Completed, Failed };
std::string_view stage_name(DownloadStage stage);

// Payload of the event "resource-download-progress".
struct DownloadProgress {
  std::string download_id;
  std::string label;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::uint32_t attempt = 1;
  DownloadStage stage = DownloadStage::Downloading;
  std::optional<std::string> message;

  bool operator==(const DownloadProgress&) const = default;
};

// All seven members, in declaration order; absent values as null.
OrderedJson progress_json(const DownloadProgress& progress);

// Every byte visible ASCII (space to tilde) or tab.
bool is_valid_header_text(std::string_view value);
// First value of the named header, when it is valid header text.
std::optional<std::string> header(const platform::HttpHeaders& headers, std::string_view name);

// The resume state established by an answer carrying the whole file.
ResumeState response_state(const platform::HttpHeaders& headers, std::optional<std::uint64_t> total_bytes);

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t total = 0;

  bool operator==(const ContentRange&) const = default;
};

// "bytes <start>-<end>/<total>" with start <= end < total; none otherwise.
std::optional<ContentRange> parse_content_range(std::string_view text);

// Unsigned decimal with an optional leading "+" and nothing else; none when it overflows.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The pause asked for by Retry-After (seconds or an HTTP date relative to now); very long pauses
// saturate, since callers cap them anyway.
std::optional<std::chrono::nanoseconds> retry_after_delay(const platform::HttpHeaders& headers,
                                                          std::chrono::system_clock::time_point now);

// SHA-256 of a file as 64 lower-case hexadecimal digits, or the system's error text.
Result<std::string> hash_file(const std::filesystem::path& path);
// The same digest, or "读取资源包 SHA256 失败：{}".
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace kanvo::engine_bridge
