/*
 * Splits an address with libcurl's URL parser and recognises loopback host names. The text is
 * first screened for blanks and control characters, then parsed once into a handle, from which the
 * separate parts and the normalised whole address are read. A failure at any step returns an error
 * instead of a partly filled address. The loopback test is a plain text comparison without name
 * resolution.
 */
#include "platform/web_address.h"

#include <curl/curl.h>

#include <optional>

#include "base/text.h"

namespace kanvo::platform {
namespace {

// Owns one libcurl URL handle; copying is disabled because two owners would free it twice.
class UrlParts {
 public:
  UrlParts() : handle_(curl_url()) {}
  UrlParts(const UrlParts&) = delete;
  UrlParts& operator=(const UrlParts&) = delete;
  ~UrlParts() { curl_url_cleanup(handle_); }

  CURLU* get() const { return handle_; }
  // A part that is absent or cannot be read gives none. The text libcurl allocates is copied and
  // then released with its own function.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(handle_, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  }

 private:
  CURLU* handle_;
};

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
  // The length is spelled out because the literal starts with a zero byte and would otherwise
  // count as empty. A zero byte in the address would also cut off the C string parsed below.
  if (text.find_first_of(std::string_view("\0\r\n\t ", 5)) != std::string_view::npos) {
    return fail("address holds a blank or control character");
  }
  UrlParts url;
  if (url.get() == nullptr) return fail("out of memory");
  const std::string owned(text);
  // No CURLU_PATH_AS_IS: dot segments are resolved here exactly as a request would resolve them.
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  WebAddress address;
  address.scheme = ascii_lower(url.part(CURLUPART_SCHEME).value_or(""));
  if (address.scheme != "http" && address.scheme != "https") return fail("only http and https addresses are supported");
  address.has_user_info = url.part(CURLUPART_USER).has_value() || url.part(CURLUPART_PASSWORD).has_value() ||
                          url.part(CURLUPART_OPTIONS).has_value();
  address.host = url.part(CURLUPART_HOST).value_or("");
  address.port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  address.path = url.part(CURLUPART_PATH).value_or("/");
  address.url = url.part(CURLUPART_URL).value_or("");
  if (address.host.empty() || address.url.empty()) return fail("address without a host");
  return address;
}

bool is_loopback_host_name(std::string_view host) {
  std::string lower = ascii_lower(host);
  // "[::1]" is reduced to "::1". The size test must come first, since front() and back() need a
  // non-empty string.
  if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') lower = lower.substr(1, lower.size() - 2);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "::1";
}

}  // namespace kanvo::platform
