/*
 * Assembles the start-up context from the configuration and the embedded files, then uses it to
 * produce the policy header for a page. Broken build input is reported by exception at start-up,
 * before any page is served.
 */
#include "frontend/app_context.h"

#include <utility>

namespace kanvo::frontend {

AppContext build_app_context(EmbeddedAssetTable assets) {
  // Checked while the table is still in `assets`; the return below moves it away.
  if (!assets.find("/index.html")) {
    throw std::runtime_error("the embedded files have no /index.html");
  }
  auto version = parse_app_version(app_config().identity.version);
  if (!version) throw std::runtime_error(version.error());
  return AppContext{&app_config(), std::move(assets), std::move(*version)};
}

std::string page_csp(const AppContext& context, std::string_view path, std::span<const std::string> asset_sources,
                     std::span<const std::string> test_service_origins) {
  std::vector<std::string> hashes = context.assets.global_script_hashes();
  const auto own = context.assets.page_script_hashes(path);
  hashes.insert(hashes.end(), own.begin(), own.end());
  CspMap policy = production_csp(context.config->service_origin, asset_sources);
  if (!test_service_origins.empty()) {
    for (auto& [directive, sources] : policy) {
      // The list is edited in place through the reference, so the reset has to come before the
      // test origins are appended.
      if (directive == "connect-src") sources = {"'self'"};
      if (directive == "connect-src" || directive == "img-src" || directive == "media-src") {
        sources.insert(sources.end(), test_service_origins.begin(), test_service_origins.end());
      }
    }
  }
  return csp_header(policy, hashes);
}

}  // namespace kanvo::frontend
