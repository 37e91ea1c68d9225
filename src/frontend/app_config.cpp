/*
 * Supplies the fixed configuration, parses the version text and builds the content-security
 * policy. The configuration is assembled from build settings and struct defaults on first use and
 * then shared by reference. Policy building has two stages: one function returns the directives as
 * data, which a caller may still alter, and the other turns them into header text and adds the
 * script hashes.
 */
#include "frontend/app_config.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#ifndef KANVO_SERVICE_ORIGIN
#error "KANVO_SERVICE_ORIGIN must be set by the build"
#endif
#ifndef KANVO_APP_VERSION
#error "KANVO_APP_VERSION must be set by the build"
#endif

namespace kanvo::frontend {

const AppConfig& app_config() {
  // Initialised once, on the first call, and kept until the program ends, so callers may hold a
  // pointer to it.
  static const AppConfig config = [] {
    AppIdentity identity;
    identity.version = KANVO_APP_VERSION;
    return AppConfig{identity, WindowConfig{}, KANVO_SERVICE_ORIGIN};
  }();
  return config;
}

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading zeros
// where `numeric_rule` asks for it (pre-release, not build).
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers leading, doubled and trailing dots: for "rc." the second round starts
    // at the end of the text and finds nothing.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    const bool numeric = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // With the rule on, "rc.01" is refused because of "01", while "0" and "0a" pass.
    if (numeric_rule && numeric && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> numeric_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Overflow of 64 bits sets the error, and a stray character stops the parse early, which the end
  // comparison catches: "1x" leaves "x" unread.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<AppVersion> parse_app_version(std::string_view text) {
  const auto refuse = [&](std::string_view reason) {
    return fail_fmt("invalid application version {}: {}", text, reason);
  };
  AppVersion version;
  std::string_view core = text;
  // The build part is cut off before looking for "-", since it may contain hyphens itself.
  // "1.2.3+b-7" gives build "b-7" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return refuse("bad build metadata");
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return refuse("bad pre-release");
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return refuse("expected MAJOR.MINOR.PATCH");
    const auto value = numeric_part(core.substr(0, dot));
    if (!value) return refuse("each of MAJOR, MINOR and PATCH is a number without leading zeros");
    *fields[i] = *value;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return version;
}

CspMap production_csp(std::string_view service_origin, std::span<const std::string> asset_sources) {
  std::vector<std::string> img = {"'self'"};
  std::vector<std::string> media = {"'self'"};
  img.insert(img.end(), asset_sources.begin(), asset_sources.end());
  media.insert(media.end(), asset_sources.begin(), asset_sources.end());
  // The scheme sources admit images from any https host, and "data:" or "blob:" content, besides
  // the listed origins.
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
    // The separator goes before every directive but the first, giving "base-uri 'self'; object-src
    // 'none'" without a trailing one.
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
