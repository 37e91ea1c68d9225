// Web addresses taken apart by the URL parser the HTTP client uses, so that checks on an
// address see the same scheme, host and path that a request would reach.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kanvo::platform {

struct WebAddress {
  std::string scheme;      // lower case
  bool has_user_info = false;
  std::string host;        // IPv6 addresses in brackets
  std::string port;        // the scheme's default port when none is written
  std::string path;        // with "." and ".." segments resolved
  std::string url;         // the whole address in that resolved form
};

// Absolute http or https addresses only; the error text says what is wrong.
Result<WebAddress> parse_web_address(std::string_view text);

// Exactly 127.0.0.1, localhost or ::1 (ASCII case ignored, brackets allowed).
bool is_loopback_host_name(std::string_view host);

}  // namespace kanvo::platform
