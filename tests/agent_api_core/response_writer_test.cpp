// The answer writer: exact head bytes per kind, reason phrases, and header values that could
// split the answer.
#include "agent_api/response_writer.h"

#include <gtest/gtest.h>

namespace kanvo::agent_api {
namespace {

// common_head and the redirect row spell this same origin out in their expected text, so a change
// here has to be made there too.
constexpr std::string_view kOrigin = "http://127.0.0.1:17651";

// Ends after the Connection line without the blank line that closes a head. Callers add that
// "\r\n" themselves, which leaves room for the extra headers of a file answer in between.
std::string common_head(std::string_view status_line, std::string_view type, std::size_t length) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: http://127.0.0.1:17651\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, Range\r\n"
      "Content-Length: {}\r\nConnection: close\r\n",
      status_line, type, length);
}

TEST(ResponseWriter, WritesEachKindWithTheFixedHeaderOrder) {
  struct Case {
    const char* name;
    AgentApiResponse response;
    std::string head;
    std::string body;
  };
  // Lengths count UTF-8 bytes, not characters: in the first row "中" takes three, which makes 27.
  // The keys go in as ok, b, a and come out sorted. The 204 row must give an empty body and not
  // the text "null", and a redirect carries neither a Content-Type nor the allowed methods and
  // headers.
  const std::vector<Case> cases = {
      {"json, keys ascending", JsonAnswer{200, Json{{"ok", true}, {"b", 1}, {"a", "中"}}},
       common_head("200 OK", "application/json; charset=utf-8", 27) + "\r\n", R"({"a":"中","b":1,"ok":true})"},
      {"json 204 has no body", JsonAnswer{204, nullptr}, common_head("204 No Content", "application/json; charset=utf-8", 0) + "\r\n",
       ""},
      {"html", HtmlAnswer{"<p>x</p>", "text/html; charset=utf-8", 404},
       common_head("404 Not Found", "text/html; charset=utf-8", 8) + "\r\n", "<p>x</p>"},
      {"bytes", BytesAnswer{"abc", "image/png", 200}, common_head("200 OK", "image/png", 3) + "\r\n", "abc"},
      {"file with extra headers in order",
       FileAnswer{"12", "video/mp4", 206, {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-1/9"}}, std::nullopt},
       common_head("206 Partial Content", "video/mp4", 2) + "Accept-Ranges: bytes\r\nContent-Range: bytes 0-1/9\r\n\r\n",
       "12"},
      {"redirect", RedirectAnswer{"http://127.0.0.1:17651/kanvo/cover-templates/"},
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:17651/kanvo/cover-templates/\r\n"
       "Access-Control-Allow-Origin: http://127.0.0.1:17651\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WireAnswer wire = render_agent_api_response(c.response, kOrigin);
    EXPECT_EQ(wire.head, c.head);
    EXPECT_EQ(wire.body, c.body);
  }
}

TEST(ResponseWriter, ReasonPhrases) {
  // Statuses without a phrase of their own share the one for 500, even 201 and 302. A redirect
  // still says "302 Found", as the table of answer kinds above shows, so its phrase does not come
  // from this function.
  const std::vector<std::pair<std::uint16_t, std::string_view>> cases = {
      {200, "OK"},          {202, "Accepted"},  {204, "No Content"}, {206, "Partial Content"},
      {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},  {409, "Conflict"},
      {201, "Internal Server Error"}, {302, "Internal Server Error"}, {401, "Internal Server Error"},
      {500, "Internal Server Error"}, {502, "Internal Server Error"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST(ResponseWriter, ControlCharactersInAHeaderBecomeAnInvalidHeaderAnswer) {
  // One control character anywhere in a header name or value replaces the whole answer, status and
  // body included, and a tab counts as one. The NUL row passes its length, 10 characters plus NUL
  // plus "b", because a string built from the bare literal would stop at the NUL.
  const std::vector<std::pair<const char*, AgentApiResponse>> cases = {
      {"CR LF in a location", RedirectAnswer{"https://a/\r\nX-Evil: 1"}},
      {"bare LF in a location", RedirectAnswer{"https://a/\nX-Evil: 1"}},
      {"NUL in a location", RedirectAnswer{std::string("https://a/\0b", 12)}},
      {"DEL in an extra header", FileAnswer{"x", "text/plain", 200, {{"Content-Range", "bytes\x7f"}}, std::nullopt}},
      {"CR in an extra header name", FileAnswer{"x", "text/plain", 200, {{"X\rY", "1"}}, std::nullopt}},
      {"tab in a content type", BytesAnswer{"x", "text/plain;\tx=1", 200}},
  };
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    const WireAnswer wire = render_agent_api_response(response, kOrigin);
    // The 37 is the byte length of the replacement body checked on the next line.
    EXPECT_EQ(wire.head, common_head("500 Internal Server Error", "application/json; charset=utf-8", 37) + "\r\n");
    EXPECT_EQ(wire.body, R"({"error":"invalid_header","ok":false})");
  }
}

TEST(ResponseWriter, FileStretchAnnouncesItsLength) {
  // The text "ignored" is seven bytes long, so a Content-Length of 5 shows that the stretch's
  // length is used and the text dropped. The null file handle means rendering has to pass the
  // stretch on without reading from it.
  FileAnswer file{"ignored", "application/octet-stream", 200, {}, FileStretch{nullptr, 10, 5}};
  const WireAnswer wire = render_agent_api_response(file, kOrigin);
  EXPECT_NE(wire.head.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_TRUE(wire.body.empty());
  // Asserted first because reading through an empty optional on the next line would be undefined.
  ASSERT_TRUE(wire.stretch.has_value());
  EXPECT_EQ(wire.stretch->offset, 10u);
}

}  // namespace
}  // namespace kanvo::agent_api
