// Installing a downloaded layout package as the whole user library, and the library's package
// status. One installation at a time across all resource installations (the install guard).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine_bridge/resource_download.h"
#include "engine_bridge/runtime_installer.h"

namespace kanvo::cover_layout_templates {

inline constexpr std::string_view kLayoutDownloadLabel = "下载画面版式资源包";
inline constexpr std::string_view kLayoutPackageManifest = "layout-package.json";

// What an installation uses besides its arguments; tests point the origin at a loopback
// server, replace the downloader's pauses and inject publishing failures.
struct LayoutPackageServices {
  engine_bridge::MakerDownloads sources;
  engine_bridge::DownloadSettings download;
  // Publishes the staged root over the library; empty: the standard backup-and-rollback step.
  std::function<Result<std::vector<std::string>>(const std::filesystem::path& stage,
                                                 const std::filesystem::path& target)>
      publish;
};

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t current_unix_seconds();

// True when a direct sub-folder holds preset_draft/draft_content.json.
bool contains_layout_templates(const std::filesystem::path& folder);
// The staging folder itself when it holds templates, else its only sub-folder when that one
// does; none otherwise.
std::optional<std::filesystem::path> extracted_layout_root(const std::filesystem::path& staging);
// Every template draft of the package parses and has `materials` and `tracks`; a folder
// named "layout…" must have a draft; at least one template.
Status validate_layout_payload(const std::filesystem::path& root);
// Unpacks the archive into the folder (entries in archive order, no limits of its own).
Status extract_layout_zip(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The address checks of an installation: https to the maker's download origin or to this
// machine, plain http only to this machine, and a ".zip" path. `url` is trimmed.
Status check_layout_package_address(std::string_view url, const engine_bridge::MakerDownloads& sources);

// {development, installed, manifest, manifest_path, runtime_dir}; never fails.
Json get_layout_template_package_status();

// Downloads, checks and publishes a package; the status with `warnings` on success.
Result<Json> install_layout_template_package_inner(engine_bridge::ProgressSink& progress,
                                                   const LayoutPackageServices& services, std::string_view url,
                                                   const std::optional<std::string>& expected_sha256,
                                                   const std::optional<std::string>& version);

}  // namespace kanvo::cover_layout_templates
