// What the shell needs to open the application: its configuration and the embedded files.
#pragma once

#include <string>

#include "frontend/app_config.h"
#include "frontend/embedded_assets.h"

namespace kanvo::frontend {

struct AppContext {
  const AppConfig* config;
  EmbeddedAssetTable assets;
  AppVersion version;  // the configuration's version, parsed
};

// Takes the table whole; built once at start-up before the event loop runs. Throws when the
// files have no start page or the configuration's version is no semantic version.
AppContext build_app_context(EmbeddedAssetTable assets);

// The policy header for a page served from the embedded files, with the global and the
// page's own script hashes. `asset_sources` are the origins that serve local files. A test
// build's stand-in service origins, when given, replace the maker's origin in connect-src and
// join img-src and media-src.
std::string page_csp(const AppContext& context, std::string_view path, std::span<const std::string> asset_sources,
                     std::span<const std::string> test_service_origins = {});

}  // namespace kanvo::frontend
