/*
 * Runs the HTTP client against real servers on the loopback interface and compares what the server
 * recorded with what the caller got back. Requests go out either through send, which gathers the
 * whole body, or through open, which returns after the head and leaves the body to repeated reads.
 * Further tests fix the error kind for each sort of failure, the rules for following redirects and
 * the choice of proxy from environment variables.
 */
#include "platform/http_client.h"

#include <future>

#include <gtest/gtest.h>

#include "support/http_server/http_server.h"
#include "support/temp_app_dir.h"

namespace kanvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;
namespace faults = testing::faults;

// Proxy variables of the machine running the tests must not reach the loopback server.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClient client(HttpClientOptions options = {}) {
    // Empty settings count as a choice and keep create from consulting the environment. Settings
    // passed in by a test are left alone.
    if (!options.proxies) options.proxies = ProxySettings{};
    return *HttpClient::create(options);
  }
  HttpServer server;
};

TEST_F(HttpClientTest, SendsQueryHeadersAndBearerAndReadsText) {
  server.handle("/api", [](const testing::RecordedRequest&) { return Reply::text(200, "héllo"); });
  HttpRequest request = HttpRequest::get(server.url("/api?x=1"));
  request.query = {{"name", "a b&c"}, {"k", "中"}};
  request.headers = {{"X-Trace", "t1"}};
  request.bearer_token = "tok";
  auto response = client().send(request);
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->text(), "héllo");
  const auto recorded = server.requests("/api");
  ASSERT_EQ(recorded.size(), 1u);
  // The query already in the URL stays first and the pairs follow in order, form-encoded: a space
  // becomes +, & becomes %26, and 中 becomes its three UTF-8 bytes in lower-case hex.
  EXPECT_EQ(recorded[0].query, "x=1&name=a+b%26c&k=%e4%b8%ad");
  EXPECT_EQ(*recorded[0].header("X-Trace"), "t1");
  EXPECT_EQ(*recorded[0].header("Authorization"), "Bearer tok");
  // Without this header the server is not invited to compress, which matters because the client
  // hands bodies over undecoded.
  EXPECT_EQ(recorded[0].header("Accept-Encoding"), nullptr);
}

TEST_F(HttpClientTest, PostsJsonAndMultipartBodies) {
  // Echoing the body lets the response show exactly which bytes were sent.
  server.handle("/post", [](const testing::RecordedRequest& r) { return Reply::text(201, r.body); });
  auto json = client().send(HttpRequest::post_json(server.url("/post"), Json{{"b", 1}, {"a", "x"}}));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 201);
  // Keys come out sorted, not in the order they were given.
  EXPECT_EQ(json->body, R"({"a":"x","b":1})");
  EXPECT_EQ(*server.requests("/post")[0].header("Content-Type"), "application/json");

  HttpRequest multi;
  multi.method = "POST";
  multi.url = server.url("/post");
  // The last two members are the file name and content type. Left empty, they add nothing to the
  // part, so its value follows the name after one blank line.
  multi.multipart = {{"field", "value", std::nullopt, std::nullopt}, {"file", "BYTES", "a.png", "image/png"}};
  auto answer = client().send(multi);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("name=\"field\"\r\n\r\nvalue"), std::string::npos);
  EXPECT_NE(answer->body.find("filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\nBYTES"), std::string::npos);
  EXPECT_TRUE(server.requests("/post")[1].header("Content-Type")->starts_with("multipart/form-data; boundary="));
}

TEST_F(HttpClientTest, StreamsALargeBodyAfterTheHead) {
  std::string body(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides none of the read sizes below, so a lost,
  // repeated or swapped block would show up as a mismatch.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  server.serve_file("/big", {.body = body, .etag = "\"e\""});
  // Reads smaller and larger than what curl hands over at once must see every byte in order.
  for (const std::size_t read_size : {std::size_t{1000}, std::size_t{65536}, std::size_t{3 << 20}}) {
    SCOPED_TRACE(read_size);
    auto stream = client().open(HttpRequest::get(server.url("/big")));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(*stream->header("etag"), "\"e\"");
    std::string got;
    std::vector<char> piece(read_size);
    for (;;) {
      auto n = stream->read(piece);
      ASSERT_TRUE(n);
      // Zero bytes marks the end of the body. A read may fill less than the buffer, so only the
      // returned count is appended.
      if (*n == 0) break;
      got.append(piece.data(), *n);
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three megabytes.
    EXPECT_TRUE(got == body);
  }
}

TEST_F(HttpClientTest, NeverDecompresses) {
  server.handle("/gz", [](const testing::RecordedRequest&) {
    // The body is not a complete gzip stream, so an attempt to decode it could not return these
    // same bytes.
    Reply r = Reply::text(200, "\x1f\x8b raw bytes");
    r.set_header("Content-Encoding", "gzip");
    return r;
  });
  auto response = client().send(HttpRequest::get(server.url("/gz")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "\x1f\x8b raw bytes");
}

TEST_F(HttpClientTest, ReportsFailuresByKind) {
  server.serve_file("/f", {.body = std::string(100000, 'x')});
  server.inject("/f", {faults::drop_after(1000)});
  server.inject("/silent", {faults::silent()});
  server.redirect("/loop", "/loop");
  HttpClientOptions quick;
  // Keeps the silent server case short, since that request ends only when the timeout expires.
  quick.timeout = 200ms;

  // A body that breaks off fails the read, not the head.
  auto stream = client().open(HttpRequest::get(server.url("/f")));
  ASSERT_TRUE(stream);
  std::vector<char> piece(65536);
  HttpResult<std::size_t> n;
  // The loop stops on an error as well as on a clean end. The assertion after it tells the two
  // apart, because a truncated body must not pass for a complete one.
  while ((n = stream->read(piece)) && *n > 0) {
  }
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, HttpErrorKind::Body);

  struct Case {
    std::string name;
    HttpRequest request;
    HttpErrorKind kind;
  };
  HttpRequest bad_header = HttpRequest::get(server.url("/f"));
  // Sent as it stands, the line break would end this header and start a second one, so the request
  // has to be rejected as invalid.
  bad_header.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  const std::vector<Case> cases = {
      {"silent server", HttpRequest::get(server.url("/silent")), HttpErrorKind::Timeout},
      {"redirect loop", HttpRequest::get(server.url("/loop")), HttpErrorKind::Redirect},
      {"not a url", HttpRequest::get("not a url"), HttpErrorKind::InvalidRequest},
      {"ftp", HttpRequest::get("ftp://127.0.0.1/x"), HttpErrorKind::InvalidRequest},
      {"header with line break", bad_header, HttpErrorKind::InvalidRequest},
      {"refused", HttpRequest::get("http://127.0.0.1:1/x"), HttpErrorKind::Connect},
  };
  for (const auto& c : cases) {
    auto response = client(quick).send(c.request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, c.kind) << c.name << ": " << response.error().detail;
  }
  EXPECT_EQ(server.requests("/loop").size(), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, FollowsRedirectsAndDropsCredentialsOffHost) {
  // Both servers listen on the loopback address and differ only by port, so a change of port alone
  // is enough to drop the token.
  HttpServer other;
  other.handle("/end", [](const testing::RecordedRequest&) { return Reply::text(200, "end"); });
  server.redirect("/a", "/b", 301);
  server.redirect("/b", other.url("/end"), 307);
  HttpRequest request = HttpRequest::get(server.url("/a"));
  request.bearer_token = "secret";
  auto response = client().send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "end");
  EXPECT_EQ(response->url, other.url("/end"));
  // The first hop stays on the same server and keeps the token; only the second hop, to the other
  // server, loses it.
  EXPECT_NE(server.requests("/b")[0].header("Authorization"), nullptr);
  EXPECT_EQ(other.requests("/end")[0].header("Authorization"), nullptr);
}

TEST(HttpRedirectPolicy, NeverLeavesTlsAndKeepsPlainHttpOnLoopback) {
  struct Case {
    std::string from, to;
    bool allowed;
  };
  // From https only https may follow, even when the plain target is loopback. From plain loopback,
  // http may go to another loopback name or port, and https to any host here. The host is compared
  // as a whole, so 127.0.0.1.evil.example does not pass for 127.0.0.1.
  const std::vector<Case> cases = {
      {"https://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "http://a.example/y", false},
      {"https://a.example/x", "http://127.0.0.1/y", false},
      {"http://127.0.0.1:5/x", "http://127.0.0.1:6/y", true},
      {"http://127.0.0.1:5/x", "http://localhost/y", true},
      {"http://127.0.0.1:5/x", "http://[::1]:8/y", true},
      {"http://127.0.0.1:5/x", "http://127.0.0.1.evil.example/y", false},
      {"http://127.0.0.1:5/x", "http://evil.example/y", false},
      {"http://127.0.0.1:5/x", "https://evil.example/y", true},
      {"http://127.0.0.1:5/x", "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_redirect(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST_F(HttpClientTest, TakesProxiesOnlyFromUpperCaseVariables) {
  HttpServer proxy;
  // A client sends a plain HTTP proxy the full URL as its request target, hence the handler's
  // path. The reserved .invalid domain never resolves, so this reply can only come through the
  // proxy.
  proxy.handle("http://upstream.invalid/x", [](const testing::RecordedRequest&) { return Reply::text(200, "via proxy"); });
  {
    testing::ScopedEnv http("HTTP_PROXY", proxy.url(""));
    // An exclusion list set on the test machine could otherwise bypass the proxy.
    testing::ScopedEnv no("NO_PROXY", std::nullopt);
    testing::ScopedEnv lower_no("no_proxy", std::nullopt);
    // The fixture's client() would fill in empty proxy settings and hide the variables under test,
    // so the client is created directly.
    auto response = HttpClient::create()->send(HttpRequest::get("http://upstream.invalid/x"));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->body, "via proxy");
  }
  {
    // curl would read the lower-case name on its own; the client must not.
    testing::ScopedEnv http("HTTP_PROXY", std::nullopt);
    // With this cleared too, the lower-case name is the only one of the three that could lead to
    // the proxy.
    testing::ScopedEnv all("ALL_PROXY", std::nullopt);
    testing::ScopedEnv lower("http_proxy", proxy.url(""));
    server.handle("/direct", [](const testing::RecordedRequest&) { return Reply::text(200, "direct"); });
    auto response = HttpClient::create()->send(HttpRequest::get(server.url("/direct")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "direct");
  }
  {
    testing::ScopedEnv http("HTTP_PROXY", proxy.url(""));
    testing::ScopedEnv no("NO_PROXY", "127.0.0.1");
    server.handle("/direct", [](const testing::RecordedRequest&) { return Reply::text(200, "direct"); });
    auto response = HttpClient::create()->send(HttpRequest::get(server.url("/direct")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "direct");
  }
  // Only the first block's request went through the proxy; the two direct ones never reached it.
  EXPECT_EQ(proxy.requests().size(), 1u);

  // The second slot, for https, is empty, so https falls back to the third, while http uses its
  // own entry. With nothing set the answer is an empty string.
  const ProxySettings settings{"http://h:1", std::nullopt, "socks5://a:2", std::nullopt};
  EXPECT_EQ(settings.proxy_for("http"), "http://h:1");
  EXPECT_EQ(settings.proxy_for("https"), "socks5://a:2");
  EXPECT_EQ(ProxySettings{}.proxy_for("https"), "");
}

TEST(HttpStatusText, UsesTheStandardReasonPhrases) {
  // A code without a standard phrase, such as 599, keeps its number and gets a placeholder text.
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "404 Not Found"}, {503, "503 Service Unavailable"}, {416, "416 Range Not Satisfiable"},
      {204, "204 No Content"}, {599, "599 <unknown status code>"}, {429, "429 Too Many Requests"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace kanvo::platform
