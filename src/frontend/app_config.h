// The fixed description of the application that the shell reads once at start-up: identity,
// the one window, and the content-security policy of the pages it serves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kanvo::frontend {

struct AppIdentity {
  std::string_view product_name = "墨岚Kanvo";
  // The build's version (package.json of the front end); parsed at start-up.
  std::string_view version;
  std::string_view identifier = "com.molan.tevani";
  std::string_view package_name = "kanvo-client";
  std::string_view authors = "Kanvo";
  std::string_view description = "Kanvo AI editing client for JianyingPro";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view start_page = "index.html";
  std::string_view title = "墨岚Kanvo";
  int width = 660;
  int height = 655;
  int min_width = 420;
  int min_height = 655;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
};

struct AppConfig {
  AppIdentity identity;
  WindowConfig window;
  // Origin of the maker's web service (scheme and host), a build setting.
  std::string service_origin;
};

const AppConfig& app_config();

// A semantic version, "MAJOR.MINOR.PATCH" with an optional "-pre-release" and "+build".
struct AppVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const AppVersion&) const = default;
};

// "invalid application version {text}: {reason}" for anything else.
Result<AppVersion> parse_app_version(std::string_view text);

// Directive -> sources, in the order the header lists them.
using CspMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The shipped policy. `asset_sources` are the origins that serve local files to the page.
CspMap production_csp(std::string_view service_origin, std::span<const std::string> asset_sources);

// The header value: directives joined with "; ", each script hash added to default-src as
// 'sha256-…' (there is no script-src, so scripts fall back to default-src).
std::string csp_header(const CspMap& policy, std::span<const std::string> script_hashes);

}  // namespace kanvo::frontend
