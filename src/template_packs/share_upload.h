// Sending a preset to the maker's service as a shared preset: a folder becomes a light share
// package first, a ZIP goes as it is; the service's JSON answer comes back unchanged.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace kanvo::template_packs {

struct ShareUploadSettings {
  // Scheme and host of the maker's service; the only base URL an upload may go to.
  std::string official_base_url;
  platform::HttpClientOptions client;
};

struct ShareUploadArgs {
  std::string path;
  std::string api_base_url;
  std::string auth_token;
  std::optional<std::string> note;
  std::optional<bool> is_original;
};

// The name the service is told: the path's last name ("preset-share" when it has none), with
// ".zip" added unless it already ends so (any case).
std::string share_upload_name(const std::string& trimmed_path);

Result<Json> upload_share_source(const ShareUploadSettings& settings, const ShareUploadArgs& args);

}  // namespace kanvo::template_packs
