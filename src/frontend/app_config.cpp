#include "frontend/app_config.h"

#include <fmt/format.h>

#ifndef KANVO_SERVICE_ORIGIN
#error "KANVO_SERVICE_ORIGIN must be set by the build"
#endif

namespace kanvo::frontend {

const AppConfig& app_config() {
  static const AppConfig config{AppIdentity{}, WindowConfig{}, KANVO_SERVICE_ORIGIN};
  return config;
}

CspMap production_csp(std::string_view service_origin, std::span<const std::string> asset_sources) {
  std::vector<std::string> img = {"'self'"};
  std::vector<std::string> media = {"'self'"};
  img.insert(img.end(), asset_sources.begin(), asset_sources.end());
  media.insert(media.end(), asset_sources.begin(), asset_sources.end());
  img.insert(img.end(), {"https:", "data:"});
  media.insert(media.end(), {"https:", "blob:"});
  return {
      {"base-uri", {"'self'"}},
      {"connect-src", {"'self'", std::string(service_origin)}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", img},
      {"media-src", media},
      {"object-src", {"'none'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
}

std::string csp_header(const CspMap& policy, std::span<const std::string> script_hashes) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& source : sources) {
      out += ' ';
      out += source;
    }
    if (directive == "default-src") {
      for (const auto& hash : script_hashes) out += fmt::format(" 'sha256-{}'", hash);
    }
  }
  return out;
}

}  // namespace kanvo::frontend
