// Blocking HTTP(S) client shared by every subsystem that talks to a server: requests with query,
// headers, bearer authorisation and JSON or multipart bodies; answers whole or as a stream whose
// head is read before the body. Proxies come only from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY; bodies are never decompressed; redirects are followed by this layer so that none
// leaves TLS for plain HTTP (plain HTTP is followed only to loopback) and their number is capped.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::platform {

struct HttpHeader {
  std::string name;
  std::string value;  // raw bytes as received or to be sent, without surrounding blanks
};
using HttpHeaders = std::vector<HttpHeader>;

// First value of the named header (names compared ignoring ASCII case), raw; null when missing.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  // When set, the part's bytes are streamed from this file while sending, in place of `data`.
  std::optional<std::string> file_path;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Appended to the address's query, form-encoded, in this order.
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  // Sent as "Authorization: Bearer <token>"; dropped when a redirect leaves the host.
  std::optional<std::string> bearer_token;
  std::optional<std::string> body;
  std::string content_type;  // of body, when it is set
  std::vector<MultipartPart> multipart;  // a multipart/form-data body when not empty
  // Overrides the client's limits for this request only.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  // When set, every redirect address (absolute) must pass it as well, or the request fails with
  // RedirectRefused: for downloads that have to stay on one server or below one folder.
  std::function<bool(std::string_view url)> redirect_allowed;
  // False: a redirect is answered as it came, unfollowed, so credentials reach no other address.
  bool follow_redirects = true;

  static HttpRequest get(std::string url);
  static HttpRequest post_json(std::string url, const Json& value);
  static HttpRequest post_json(std::string url, const OrderedJson& value);
};

enum class HttpErrorKind {
  InvalidRequest,  // bad address, unsupported scheme, header that cannot be sent
  Connect,         // name, connection or TLS failure before an answer
  Timeout,         // a limit ran out (connecting, waiting for the head or for body bytes)
  Redirect,        // too many redirects, or one the policy refuses
  RedirectRefused, // a redirect the request's own redirect_allowed refused
  Body,            // the body broke off or could not be read
};

struct HttpError {
  HttpErrorKind kind;
  std::string detail;  // the library's description, for logs and messages
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// "404 Not Found"; "<unknown status code>" stands in for a number without a standard phrase.
std::string status_text(int status);
// The standard reason phrase, or empty when the number has none.
std::string_view reason_phrase(int status);

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::string url;  // the address that answered, after redirects

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
  // The body as text; invalid UTF-8 sequences become U+FFFD.
  std::string text() const;
  Result<Json> json() const;
};

// An answer whose head has arrived; the body is pulled piece by piece on the caller's thread.
class HttpStream {
 public:
  struct Transfer;
  explicit HttpStream(std::unique_ptr<Transfer> transfer);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  int status() const;
  const HttpHeaders& headers() const;
  const std::string* header(std::string_view name) const { return find_header(headers(), name); }
  const std::string& url() const;
  // Up to buffer.size() bytes of the body; 0 at its end. A stall longer than the read limit fails
  // with Timeout, a broken transfer with Body.
  HttpResult<std::size_t> read(std::span<char> buffer);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Proxy settings as read from the environment at the client's creation.
struct ProxySettings {
  std::optional<std::string> http;   // HTTP_PROXY
  std::optional<std::string> https;  // HTTPS_PROXY
  std::optional<std::string> all;    // ALL_PROXY
  std::optional<std::string> no_proxy;  // NO_PROXY

  static ProxySettings from_environment();
  // The proxy for an address of this scheme ("http" or "https"), empty for none.
  std::string proxy_for(std::string_view scheme) const;
};

struct HttpClientOptions {
  // Bounds the connection, the wait for the answer's head and each wait for body bytes.
  std::chrono::milliseconds timeout{30'000};
  // Connection limit when it differs from timeout.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Whole-request limit, none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  int max_redirects = 10;
  std::optional<ProxySettings> proxies;  // none: read from the environment at creation
};

// Holds only settings: each request has its own connection, so one client may serve several
// threads at once.
class HttpClient {
 public:
  static HttpResult<HttpClient> create(HttpClientOptions options = {});

  // The whole answer in memory, whatever its status.
  HttpResult<HttpResponse> send(const HttpRequest& request) const;
  // The answer's head; the body stays to be read from the stream.
  HttpResult<HttpStream> open(const HttpRequest& request) const;

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// Whether a redirect from one absolute address to another may be followed: only to http or
// https, never from https to http, and to http only on a loopback host. The text says why not.
Status check_redirect(std::string_view from_url, std::string_view to_url);

// Whether a header value can be sent: no control character other than tab, no byte 127.
bool is_sendable_header_value(std::string_view value);

}  // namespace kanvo::platform
