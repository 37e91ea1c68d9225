// Installation of the portable Python runtime and of the ffmpeg runtime from a ZIP archive:
// address and name checks, the verified download, unpacking into a staging folder, package and
// executable checks, the install record, and publishing over the runtime folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine_bridge/resource_download.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

// Where the maker's downloads come from. Production values are below; tests point them at a
// loopback server.
struct MakerDownloads {
  // Scheme, host and port that runtime archives must come from: downloaded executables are
  // run by the checks, so nothing else is trusted to supply them.
  std::string runtime_origin = "https://kanvo.molan.app";
  // Every update package address must begin with it once normalised.
  std::string update_prefix = "https://kanvo.molan.app/app/";
};

// What an installation uses besides its arguments: where its progress records go, which
// addresses it trusts and the downloader's limits (tests replace the pauses).
struct InstallContext {
  engine_bridge::ProgressSink& progress;
  const MakerDownloads& sources;
  const engine_bridge::DownloadSettings& download;
};

inline constexpr std::string_view kPythonRecordName = "velarino-runtime.json";
inline constexpr std::string_view kFfmpegRecordName = "velarino-ffmpeg-runtime.json";

// The last path piece of the address before any "?", as a checked file name.
Result<std::string> file_name_from_download_url(std::string_view url);

// https to any host, or http to 127.0.0.1, localhost or ::1 without user information; the
// address is parsed, so "http://localhost:1@other.example/" is plain HTTP to another host.
bool is_permitted_download_address(std::string_view trimmed_url);

// Same scheme, host (ASCII case ignored) and port as the origin.
bool has_origin(std::string_view url, std::string_view origin);

Status validate_python39_runtime(const std::filesystem::path& interpreter);

// Success: the runtime's status object with its member `warnings`.
Result<Json> install_ai_runtime_inner(const InstallContext& context, std::string_view url,
                                      std::optional<std::string> expected_sha256);
Result<Json> install_ffmpeg_runtime_inner(const InstallContext& context, std::string_view url,
                                          std::optional<std::string> expected_sha256);

}  // namespace kanvo::engine_bridge
