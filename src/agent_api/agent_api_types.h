// The request and answer types of the local agent API: what the connection hands to the route
// table, and the five kinds of answer every route handler produces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/posix_io.h"

namespace kanvo::agent_api {

inline constexpr std::uint16_t AGENT_API_PORT = 17651;

// The port the service binds and publishes in its addresses: AGENT_API_PORT unless a test
// build chose another at start-up.
std::uint16_t agent_api_port();
// Test builds only, once, before any thread that could read the port starts.
void choose_agent_api_port(std::uint16_t port);
// A test build's choice of port: decimal digits naming a port from 1024 to 65535 (no sign,
// no spaces); anything else is refused.
std::optional<std::uint16_t> parse_agent_api_port(std::string_view text);

// Header names ASCII-lower-cased; a repeated name keeps its last value.
using HeaderMap = std::map<std::string, std::string>;

struct AgentApiRequest {
  std::string method;  // exactly as received ("get" is not "GET")
  std::string target;  // path plus optional "?query", not percent-decoded
  HeaderMap headers;
  std::string body;  // exactly Content-Length bytes
};

struct JsonAnswer {
  std::uint16_t status = 200;
  Json value;
};

// Html and Bytes are written alike; the kind tells who produced the page.
struct HtmlAnswer {
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::uint16_t status = 200;
};

struct BytesAnswer {
  std::string body;
  std::string content_type;
  std::uint16_t status = 200;
};

// A stretch of an open file, sent from disk so large answers never sit in memory.
struct FileStretch {
  std::shared_ptr<posix_io::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct FileAnswer {
  std::string body;  // used when `stretch` is empty
  std::string content_type;
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> extra_headers;  // written in order
  std::optional<FileStretch> stretch;
};

struct RedirectAnswer {
  std::string location;
};

using AgentApiResponse = std::variant<JsonAnswer, HtmlAnswer, BytesAnswer, FileAnswer, RedirectAnswer>;

// {"error": error, "ok": false}
AgentApiResponse short_error(std::uint16_t status, std::string error);
// {"error": error, "message": error, "ok": false}
AgentApiResponse long_error(std::uint16_t status, std::string error);

// "http://127.0.0.1:{port}", the base of every address the service publishes.
std::string agent_api_base_url(std::uint16_t port);

}  // namespace kanvo::agent_api
