// libcurl behind the HTTP client interface. Each request runs one easy handle inside its own multi
// handle so that the caller can pull the body after the head (pausing curl while the caller's
// buffer is full) and so that every wait has its own limit. Redirects are followed here, not by
// curl, to apply the TLS and loopback policy and to pick the proxy for each hop's scheme.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"

namespace kanvo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes held for the reader before curl is paused.
constexpr std::size_t kBufferLimit = 1 << 20;
// curl's own receive buffer: larger pieces mean fewer system calls on fast links.
constexpr long kReceiveBuffer = 256 * 1024;

// Initialises libcurl once per process, even when several threads arrive together. The public
// entry points that may be the first to touch curl call it themselves.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only and ignores the locale, so header names compare the same on every
// system.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The end also loses CR and LF, since header lines arrive with their line break: " text/html\r\n"
// becomes "text/html".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Accepts the characters HTTP allows in header names and methods; an empty name, a space, a
// control character, a non-ASCII byte or a separator fails.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes above 127 would be negative and pass for small values without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

// Encodes byte by byte in form style, so "a b&c" becomes "a+b%26c" and the two UTF-8 bytes of "é"
// become "%C3%A9".
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '*') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
}

// Owns one curl URL handle. Copying is disabled because two owners would free it twice; h is null
// when curl ran out of memory, which parse_url checks.
struct UrlHandle {
  CURLU* h = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(h); }

  // Copies the part into a std::string and frees curl's own buffer. A part the address lacks gives
  // nullopt.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  }
};

HttpError invalid(std::string detail) { return {HttpErrorKind::InvalidRequest, std::move(detail)}; }

// Parses an absolute http(s) address into a handle; the error names what is wrong.
HttpResult<void> parse_url(UrlHandle& url, const std::string& text) {
  if (url.h == nullptr) return std::unexpected(invalid("out of memory"));
  // The explicit length of 3 is needed because the list starts with a zero byte. A zero byte
  // inside text would otherwise make c_str() hand curl a shortened address.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return std::unexpected(invalid("address holds a control character"));
  }
  const CURLUcode rc = curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(invalid(fmt::format("invalid address: {}", curl_url_strerror(rc))));
  const auto scheme = url.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(invalid("only http and https addresses are supported"));
  }
  return {};
}

// Takes the host as curl writes it, with IPv6 in brackets: "[::1]" is compared as "::1". Names are
// not resolved, so a name that merely points to loopback does not count.
bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  // Any address in 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part(host.data() + pos, dot - pos);
    // The length and digit checks come before std::stoi, so it cannot throw or overflow; "256"
    // passes them and fails on its value.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

// The final address of a request: its own address with the query pairs appended.
HttpResult<std::string> request_url(const HttpRequest& request) {
  UrlHandle url;
  if (auto parsed = parse_url(url, request.url); !parsed) return std::unexpected(parsed.error());
  for (const auto& [name, value] : request.query) {
    std::string pair;
    append_form_encoded(pair, name);
    pair.push_back('=');
    append_form_encoded(pair, value);
    if (curl_url_set(url.h, CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY) != CURLUE_OK) {
      return std::unexpected(invalid("query cannot be added to the address"));
    }
  }
  auto text = url.get(CURLUPART_URL);
  if (!text) return std::unexpected(invalid("address cannot be written"));
  return *text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Headers, reason phrases and policies.

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Refuses control characters except tab, since a CR or LF would end the header line and start
// another. Bytes from 128 up pass, so UTF-8 values can be sent.
bool is_sendable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t') || u == 127;
  });
}

// Gives an empty view for a code not listed; status_text turns that into a visible placeholder.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// 404 gives "404 Not Found", while an unlisted 599 gives "599 <unknown status code>".
std::string status_text(int status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

Status check_redirect(std::string_view from_url, std::string_view to_url) {
  // Callers may check an address before any client has been created, so curl is initialised here
  // too.
  global_init();
  UrlHandle from;
  UrlHandle to;
  if (!parse_url(from, std::string(from_url))) return fail("redirect from an invalid address");
  if (auto parsed = parse_url(to, std::string(to_url)); !parsed) return fail(fmt::format("redirect to an invalid address ({})", parsed.error().detail));
  // Dereferencing the scheme is sound because parse_url succeeds only when it could read one.
  if (*to.get(CURLUPART_SCHEME) == "https") return ok();
  if (*from.get(CURLUPART_SCHEME) == "https") return fail("redirect from https to plain http refused");
  const auto host = to.get(CURLUPART_HOST);
  if (!host || !is_loopback_host(*host)) return fail("redirect to plain http outside loopback refused");
  return ok();
}

// ---------------------------------------------------------------------------------------------
// Requests, responses and proxies.

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

namespace {

// Both post_json overloads meet here, so plain and ordered JSON differ only in how the text was
// written.
HttpRequest post_json_text(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.content_type = "application/json";
  return request;
}

}  // namespace

HttpRequest HttpRequest::post_json(std::string url, const Json& value) {
  return post_json_text(std::move(url), to_compact(value));
}

HttpRequest HttpRequest::post_json(std::string url, const OrderedJson& value) {
  return post_json_text(std::move(url), to_compact(value));
}

// Bytes that are not valid UTF-8 are replaced instead of causing an error; body itself keeps the
// raw bytes.
std::string HttpResponse::text() const { return utf8_lossy(body); }

Result<Json> HttpResponse::json() const { return parse_json(body); }

namespace {

// A variable set to nothing counts as unset, so proxy_for falls through to the next choice.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return {env_value("HTTP_PROXY"), env_value("HTTPS_PROXY"), env_value("ALL_PROXY"), env_value("NO_PROXY")};
}

// The scheme's own proxy goes before the general one. The empty string means no proxy, and curl
// reads an empty CURLOPT_PROXY the same way. Exclusions in no_proxy are not applied here but
// handed to curl by start_transfer.
std::string ProxySettings::proxy_for(std::string_view scheme) const {
  const auto& specific = scheme == "https" ? https : http;
  if (specific) return *specific;
  if (all) return *all;
  return {};
}

// ---------------------------------------------------------------------------------------------
// One transfer: an easy handle in its own multi handle, pumped by the caller.

struct HttpStream::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::string body;  // must outlive the transfer
  char error_text[CURL_ERROR_SIZE] = {};

  milliseconds stall_limit{30'000};
  std::optional<Clock::time_point> deadline;  // whole-request limit
  // Moved forward by the callbacks whenever bytes flow; pump measures the stall limit from here.
  Clock::time_point last_activity = Clock::now();

  HttpHeaders headers;  // of the current header block
  int status = 0;
  // Set once the final head is complete. From then on status and headers stay fixed, which lets
  // HttpStream hand out a reference to them.
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string url;

  std::string buffer;
  // Everything before this position has been read already. Moving it forward avoids shifting the
  // remaining bytes on each read.
  std::size_t buffer_pos = 0;
  bool paused = false;
  bool timed_out = false;
  curl_off_t uploaded = 0;
  // The reader's buffer while read() waits for bytes.
  char* direct = nullptr;
  std::size_t direct_room = 0;
  std::size_t direct_filled = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The order matters: the easy handle leaves the multi handle before either is destroyed, and the
  // header list and form are freed last because the easy handle refers to them until its cleanup.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (mime != nullptr) curl_mime_free(mime);
  }

  std::size_t buffered() const { return buffer.size() - buffer_pos; }

  // Curl calls this once for each header line, including the status line and the closing blank
  // line. It returns n throughout, as any other count would make curl abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    self->last_activity = Clock::now();
    if (self->head_done) return n;  // trailers
    // A status line opens a new block, so headers of an interim answer such as 103 do not mix with
    // those of the final one.
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code == 0) {  // an interim 1xx head is followed by the real one
        self->status = static_cast<int>(code);
        self->head_done = true;
      }
      return n;
    }
    // A line starting with a blank continues the previous header, so its text is joined to that
    // value with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers.empty()) {
      auto& value = self->headers.back().value;
      value.push_back(' ');
      value.append(trim_ows(line));
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // "Content-Type: text/html\r\n" is stored as "Content-Type" and "text/html". Repeated names
    // stay separate entries in the order received.
    self->headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return n;
  }

  // Takes one piece of the body, or none of it when pausing. Returning total tells curl that the
  // whole piece was accepted, wherever the bytes went.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t n = size * count;
    const std::size_t total = n;
    // Straight into the reader's buffer while one waits, so most bytes are copied only once.
    if (self->direct_room > 0 && self->buffered() == 0) {
      const std::size_t direct = std::min(n, self->direct_room);
      std::copy_n(data, direct, self->direct);
      self->direct += direct;
      self->direct_room -= direct;
      self->direct_filled += direct;
      data += direct;
      n -= direct;
      self->last_activity = Clock::now();
      if (n == 0) return total;
    }
    // Curl delivers a paused piece again in full, so pausing is possible only while none of it has
    // been taken. The check comes before appending, so the buffer can pass the limit by up to one
    // piece.
    if (n == total && self->buffered() >= kBufferLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Once everything has been read, the buffer starts over from the front instead of growing
    // behind the consumed bytes.
    if (self->buffer_pos == self->buffer.size()) {
      self->buffer.clear();
      self->buffer_pos = 0;
    }
    self->buffer.append(data, n);
    self->last_activity = Clock::now();
    return total;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Uploading counts as activity, so a large body does not run into the wait for the head.
    if (ulnow != self->uploaded) {
      self->uploaded = ulnow;
      self->last_activity = Clock::now();
    }
    (void)dlnow;
    // Any other value would make curl abort the transfer.
    return 0;
  }

  // Curl reports the end of a transfer only through this queue, so pump drains it after every
  // perform; without that, done would never be set.
  void collect_messages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  // Runs the transfer until `ready` holds, it ends, or a limit runs out (timed_out).
  template <class Ready>
  void pump(Ready ready) {
    // Testing ready first means data already at hand costs no network call.
    while (!ready() && !done) {
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_messages();
      // Checked before the clock, so bytes or an ending that arrive just as a limit expires still
      // count.
      if (ready() || done) return;
      const auto now = Clock::now();
      // The stall limit slides with activity while the deadline stays put, and the earlier one
      // applies. With a 30 s stall limit, 10 s since the last byte and a deadline 5 s away, 5 s
      // remain.
      auto until = last_activity + stall_limit;
      if (deadline && *deadline < until) until = *deadline;
      if (now >= until) {
        timed_out = true;
        return;
      }
      // The cast drops fractions, so 0.4 ms would become 0 and the loop would spin; adding 1
      // rounds it up. The cap of 1000 below wakes the loop at least once a second and keeps the
      // value within an int.
      const auto wait = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
  }

  // Turns the way a transfer ended into an error. Our own timeout is tested first because curl's
  // result is still CURLE_OK then.
  HttpError failure() const {
    if (timed_out) return {HttpErrorKind::Timeout, "operation timed out"};
    std::string detail = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT: return {HttpErrorKind::Timeout, std::move(detail)};
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL: return {HttpErrorKind::InvalidRequest, std::move(detail)};
      default: break;
    }
    // The kind tells the caller how far things got: Connect before the head was complete, Body
    // after it.
    return {head_done ? HttpErrorKind::Body : HttpErrorKind::Connect, std::move(detail)};
  }
};

HttpStream::HttpStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// The move operations and the destructor are defined here, where Transfer is complete, because the
// unique_ptr must be able to delete it. A moved-from stream has no transfer, and its accessors
// must not be called.
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

int HttpStream::status() const { return transfer_->status; }
const HttpHeaders& HttpStream::headers() const { return transfer_->headers; }
const std::string& HttpStream::url() const { return transfer_->url; }

// Returns at least one byte when data comes, and 0 at the end of the body, so pass a non-empty
// span. With room for 4096 bytes and a piece of 16384, this call returns 4096 and the other 12288
// wait in the buffer, to be served by later calls without touching the network.
HttpResult<std::size_t> HttpStream::read(std::span<char> out) {
  Transfer& t = *transfer_;
  if (t.buffered() == 0 && !t.done && !out.empty()) {
    t.last_activity = Clock::now();  // the limit bounds this wait, not the caller's pauses
    t.direct = out.data();
    t.direct_room = out.size();
    t.direct_filled = 0;
    if (t.paused) {
      // Cleared before resuming because curl may deliver the held piece inside curl_easy_pause,
      // and on_body may set it again. For the same reason the direct buffer is already in place.
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    t.pump([&] { return t.direct_filled > 0 || t.buffered() > 0; });
    const std::size_t filled = t.direct_filled;
    // The span belongs to the caller, so on_body must not see it after this call.
    t.direct = nullptr;
    t.direct_room = 0;
    if (filled > 0) return filled;
    if (t.timed_out) return std::unexpected(t.failure());
  }
  // Bytes received before a failure are handed out first; the error appears only once the buffer
  // is empty.
  if (t.buffered() == 0) {
    if (t.result != CURLE_OK) return std::unexpected(t.failure());
    return std::size_t{0};
  }
  const std::size_t n = std::min(out.size(), t.buffered());
  std::copy_n(t.buffer.data() + t.buffer_pos, n, out.data());
  t.buffer_pos += n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The client.

HttpResult<HttpClient> HttpClient::create(HttpClientOptions options) {
  global_init();
  // The environment is read once, here. From now on proxies holds a value, which start_transfer
  // relies on when it dereferences it.
  if (!options.proxies) options.proxies = ProxySettings::from_environment();
  // A throwaway handle shows early whether curl can work at all, so that failure surfaces here and
  // not at the first request.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return std::unexpected(HttpError{HttpErrorKind::Connect, "cannot initialise libcurl"});
  curl_easy_cleanup(probe);
  return HttpClient(std::move(options));
}

namespace {

// The parts of a request that redirects may change; the rest is read from the caller's HttpRequest
// each time. Both flags only ever go from true to false.
struct Hop {
  std::string url;
  std::string method;
  bool with_body = true;
  bool with_authorization = true;
};

// curl_easy_setopt is variadic and converts nothing, so the argument must have the exact type curl
// reads: numbers are passed as long, hence 1L and not 1.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// Builds a fresh transfer for one hop and queues it; no bytes move until pump runs. On an early
// return the Transfer destructor frees whatever was set up so far.
HttpResult<std::unique_ptr<HttpStream::Transfer>> start_transfer(const HttpClientOptions& options,
                                                                 const HttpRequest& request, const Hop& hop) {
  auto t = std::make_unique<HttpStream::Transfer>();
  t->url = hop.url;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) {
    return std::unexpected(HttpError{HttpErrorKind::Connect, "cannot initialise libcurl"});
  }
  CURL* e = t->easy;
  const milliseconds stall = request.timeout.value_or(options.timeout);
  // The request's own timeout limits connecting too, ahead of the client's connect_timeout; the
  // general timeout is the last resort.
  const milliseconds connect = request.timeout ? *request.timeout : options.connect_timeout.value_or(options.timeout);
  t->stall_limit = stall;
  if (auto total = request.total_timeout ? request.total_timeout : options.total_timeout) {
    t->deadline = Clock::now() + *total;
  }

  UrlHandle url;
  (void)parse_url(url, hop.url);
  const std::string scheme = url.get(CURLUPART_SCHEME).value_or("http");
  const ProxySettings& proxies = *options.proxies;

  // The chain stops at the first refused option. Temporary strings are fine because curl copies
  // them, but the error buffer and callback data point into t. Without SUPPRESS_CONNECT_HEADERS a
  // proxy's answer to CONNECT would look like the final head to on_header, and on_progress is
  // called only with NOPROGRESS off.
  bool okay = set(e, CURLOPT_URL, hop.url.c_str()) && set(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
              set(e, CURLOPT_NOSIGNAL, 1L) && set(e, CURLOPT_ERRORBUFFER, t->error_text) &&
              set(e, CURLOPT_FOLLOWLOCATION, 0L) && set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
              set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count())) &&
              // Setting both keeps curl from reading any proxy variable on its own.
              set(e, CURLOPT_PROXY, proxies.proxy_for(scheme).c_str()) &&
              set(e, CURLOPT_NOPROXY, proxies.no_proxy.value_or("").c_str()) &&
              set(e, CURLOPT_HEADERFUNCTION, &HttpStream::Transfer::on_header) && set(e, CURLOPT_HEADERDATA, t.get()) &&
              set(e, CURLOPT_WRITEFUNCTION, &HttpStream::Transfer::on_body) && set(e, CURLOPT_WRITEDATA, t.get()) &&
              set(e, CURLOPT_XFERINFOFUNCTION, &HttpStream::Transfer::on_progress) &&
              set(e, CURLOPT_XFERINFODATA, t.get()) && set(e, CURLOPT_NOPROGRESS, 0L) &&
              set(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (!okay) return std::unexpected(invalid("request options refused"));

  // Headers: ours first so that a caller's own Accept replaces the default.
  auto add_header = [&](std::string line) {
    // On failure curl returns null and leaves the old list intact, so header_list is replaced only
    // on success and stays owned by t.
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next != nullptr) t->header_list = next;
    return next != nullptr;
  };
  bool has_accept = find_header(request.headers, "Accept") != nullptr;
  for (const auto& h : request.headers) {
    // Names and values are written into the request as they are, so a line break in either is
    // refused here with an error instead of being cleaned up.
    if (!is_token(h.name) || !is_sendable_header_value(h.value)) {
      return std::unexpected(invalid(fmt::format("header {} cannot be sent", utf8_lossy(h.name))));
    }
    // After a move to another host or port, both the caller's own Authorization header and the
    // bearer token below are left out.
    if (!hop.with_authorization && iequals(h.name, "Authorization")) continue;
    // "Name;" is curl's way of sending a header with an empty value.
    if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return std::unexpected(invalid("out of memory"));
  }
  if (!has_accept) add_header("Accept: */*");
  if (request.bearer_token && hop.with_authorization) {
    if (!is_sendable_header_value(*request.bearer_token)) return std::unexpected(invalid("bearer token cannot be sent"));
    add_header("Authorization: Bearer " + *request.bearer_token);
  }
  add_header("Expect:");  // never wait for "100 Continue" before sending a body

  const bool has_body = hop.with_body && (request.body || !request.multipart.empty());
  // Multipart parts win when the request also carries a plain body.
  if (has_body && !request.multipart.empty()) {
    t->mime = curl_mime_init(e);
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(t->mime);
      curl_mime_name(p, part.name.c_str());
      if (part.file_path) {
        if (curl_mime_filedata(p, part.file_path->c_str()) != CURLE_OK) {
          return std::unexpected(invalid(fmt::format("file {} cannot be sent", utf8_lossy(*part.file_path))));
        }
        // curl names the part after the file unless told otherwise.
        if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      } else {
        // Curl copies these bytes, and the explicit size lets them contain zero bytes.
        curl_mime_data(p, part.data.data(), part.data.size());
        if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      }
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    set(e, CURLOPT_MIMEPOST, t->mime);
  } else if (has_body) {
    // CURLOPT_POSTFIELDS keeps only the pointer, so the body is copied into the transfer, which
    // outlives the request object if the stream is kept.
    t->body = *request.body;
    // With no type given, curl adds its own form type, application/x-www-form-urlencoded.
    if (!request.content_type.empty()) {
      if (!is_sendable_header_value(request.content_type)) return std::unexpected(invalid("content type cannot be sent"));
      add_header("Content-Type: " + request.content_type);
    }
    set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    set(e, CURLOPT_POSTFIELDS, t->body.data());
  }
  // POST with a body needs no branch, since setting the body already makes curl send POST. The
  // last branch changes only the method word: PUT with a body travels like a POST, DELETE without
  // one like a GET. NOBODY keeps curl from waiting for a body that HEAD never brings.
  if (hop.method == "HEAD") {
    set(e, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "GET" && !has_body) {
    set(e, CURLOPT_HTTPGET, 1L);
  } else if (hop.method != "POST" || !has_body) {
    if (!is_token(hop.method)) return std::unexpected(invalid("invalid method"));
    set(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  set(e, CURLOPT_HTTPHEADER, t->header_list);

  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return std::unexpected(invalid("cannot start the request"));
  // Restarts the stall clock, so time spent on setup does not shorten the wait for the head.
  t->last_activity = Clock::now();
  return t;
}

// 300, 304 and 305 are left out and reach the caller as ordinary responses.
constexpr bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Sends the request and returns as soon as the final head is in, leaving the body for read. Each
// redirect gets its own transfer, and the old one is destroyed with its loop pass without reading
// its body.
HttpResult<HttpStream> HttpClient::open(const HttpRequest& request) const {
  // The query pairs go into the first address only; later hops use the Location address as the
  // server wrote it.
  auto first = request_url(request);
  if (!first) return std::unexpected(first.error());
  Hop hop{*first, request.method.empty() ? std::string("GET") : request.method};
  for (int redirects = 0;; ++redirects) {
    auto transfer = start_transfer(options_, request, hop);
    if (!transfer) return std::unexpected(transfer.error());
    auto& t = **transfer;
    t.pump([&] { return t.head_done; });
    // Only a missing head is an error here. If the transfer fails after the head, the stream is
    // still returned and read reports the failure.
    if (!t.head_done) return std::unexpected(t.failure());

    const std::string* location = find_header(t.headers, "Location");
    // With following off or no Location header, a redirect status is returned as a normal
    // response.
    if (!request.follow_redirects || !is_redirect(t.status) || location == nullptr) {
      return HttpStream(std::move(*transfer));
    }

    // With max_redirects at 2, two redirects are followed and a third fails, so at most 3 requests
    // are sent. At 0 the first redirect already fails.
    if (redirects >= options_.max_redirects) {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, "too many redirects"});
    }
    UrlHandle next;
    if (auto parsed = parse_url(next, hop.url); !parsed) return std::unexpected(parsed.error());
    // Host and port must be read now, because setting the new address overwrites them in this same
    // handle.
    const std::string prior_host = next.get(CURLUPART_HOST).value_or("");
    const std::string prior_port = next.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    if (!is_sendable_header_value(*location) ||
        curl_url_set(next.h, CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, "invalid redirect address"});
    }
    auto next_url = next.get(CURLUPART_URL);
    if (!next_url) return std::unexpected(HttpError{HttpErrorKind::Redirect, "invalid redirect address"});
    // The general policy runs before the caller's own filter, so redirect_allowed is asked only
    // about addresses that passed it.
    if (auto allowed = check_redirect(hop.url, *next_url); !allowed) {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, allowed.error()});
    }
    if (request.redirect_allowed && !request.redirect_allowed(*next_url)) {
      return std::unexpected(HttpError{HttpErrorKind::RedirectRefused, "redirect to an address this request does not allow"});
    }
    // Credentials stay with the host they were given for.
    if (next.get(CURLUPART_HOST).value_or("") != prior_host ||
        next.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("") != prior_port) {
      // Never set back, so a later redirect to the first host does not bring the credentials back.
      hop.with_authorization = false;
    }
    // 303 switches to GET without a body whatever the method was, except that HEAD stays HEAD. 301
    // and 302 do so only for POST, so a PUT is repeated with its body, and 307 and 308 repeat
    // everything unchanged.
    if (t.status == 303 || ((t.status == 301 || t.status == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.with_body = false;
    }
    hop.url = std::move(*next_url);
  }
}

// Reads the whole body into memory with no size limit of its own; open suits large downloads
// better. Status, headers and address are those of the last hop.
HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  auto stream = open(request);
  if (!stream) return std::unexpected(stream.error());
  HttpResponse response;
  response.status = stream->status();
  response.headers = stream->headers();
  response.url = stream->url();
  std::vector<char> piece(64 * 1024);
  for (;;) {
    auto n = stream->read(piece);
    // A failure part way discards what was read, so the caller never gets a shortened body as a
    // success.
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    response.body.append(piece.data(), *n);
  }
  return response;
}

}  // namespace kanvo::platform
