// The fixed description of the application that the shell reads once at start-up: identity,
// the one window, and the content-security policy of the pages it serves.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kanvo::frontend {

struct AppIdentity {
  std::string_view product_name = "墨岚Kanvo";
  std::string_view version = "0.2.32";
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

// Directive -> sources, in the order the header lists them.
using CspMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The shipped policy. `asset_sources` are the origins that serve local files to the page.
CspMap production_csp(std::string_view service_origin, std::span<const std::string> asset_sources);

// The header value: directives joined with "; ", each script hash added to default-src as
// 'sha256-…' (there is no script-src, so scripts fall back to default-src).
std::string csp_header(const CspMap& policy, std::span<const std::string> script_hashes);

}  // namespace kanvo::frontend
