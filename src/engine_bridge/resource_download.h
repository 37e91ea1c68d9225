// The resumable, SHA-256-verified download of one package into a download folder: at most three
// attempts with pauses, resumption of an interrupted partial file with Range and If-Range,
// progress records on every step, and one download at a time per partial file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"
#include "engine_bridge/download_records.h"
#include "platform/http_client.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

inline constexpr std::string_view kProgressEvent = "resource-download-progress";

// Receives every record of a download, in order, on the downloading thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const DownloadProgress& progress) = 0;
};

// The application's pages, as the application handle carries them.
using PageEvents = PageEventSink;

// Limits and clocks of a download; tests replace the sleep and the clocks so nothing waits.
struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{20'000};
  // Longest wait for the answer's head and for each read of the body.
  std::chrono::milliseconds request_timeout{600'000};
  std::function<void(std::chrono::nanoseconds)> sleep;                   // default: sleep_for
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // spacing of records
  std::function<std::chrono::system_clock::time_point()> now;            // HTTP dates of Retry-After
  std::optional<platform::ProxySettings> proxies;                        // none: from the environment
  // When set, every redirect address must pass it like the first one; a refused hop ends the
  // download with `address_refused` as the whole message.
  std::function<bool(std::string_view url)> address_allowed;
  std::string address_refused;
};

// SHA-256 of the address's bytes, 64 lower-case hexadecimal digits.
std::string download_id(std::string_view url);

// Downloads url into folder as "<id>.zip" and returns its path, or "{label}失败：{reason}" and
// the other messages of a refused start.
Result<std::filesystem::path> download_inner(std::string_view url, std::string_view label,
                                             std::optional<std::string_view> expected_sha256,
                                             const std::filesystem::path& folder, ProgressSink& sink,
                                             const DownloadSettings& settings = {});

// The same, with every record pushed to the pages as "resource-download-progress".
Result<std::filesystem::path> download_file_with_retry_and_sha256(PageEvents& pages, std::string_view url,
                                                                  std::string_view label,
                                                                  std::optional<std::string_view> expected_sha256,
                                                                  const std::filesystem::path& folder,
                                                                  const DownloadSettings& settings = {});

}  // namespace kanvo::engine_bridge
