// The request parser on its own: what one buffer (and whether the peer closed) parses into.
#include "agent_api/request_parser.h"

#include <gtest/gtest.h>

namespace kanvo::agent_api {
namespace {

// Rows fill these fields by position, so a row can stop early and the rest keep their defaults. An
// omitted body is still compared, which means such a row expects an empty body. When refused holds
// a message, method, target and body are not looked at.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool peer_closed;
  // Expected: a refusal message, or the request's parts.
  std::optional<std::string> refused;
  std::string method = {};
  std::string target = {};
  std::string body = {};
};

TEST(RequestParser, ParsesOrRefusesEachShapeOfRequest) {
  // The names X-H0, X-H1 and so on are distinct, so no line replaces another in the parsed map.
  // The request line is not part of count: 100 header lines plus the request line still parse, and
  // 101 header lines are refused.
  const auto with_headers = [](int count) {
    std::string bytes = "GET /health HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i) bytes += "X-H" + std::to_string(i) + ": v\r\n";
    return bytes + "\r\n";
  };
  // With peer_closed false a refusal has to come at once instead of a wait for more bytes. The
  // length 1048577, one more than 1024 * 1024, is refused before a single body byte is there.
  // Bytes past the declared length are left out of the body, so length 3 with "abcdef" gives
  // "abc".
  const std::vector<ParseCase> cases = {
      {"a hundred header lines", with_headers(100), false, std::nullopt, "GET", "/health"},
      {"more than a hundred header lines", with_headers(101), false, "请求头行数过多。"},
      {"request line only", "GET /health HTTP/1.1\r\n\r\n", false, std::nullopt, "GET", "/health"},
      {"one word gives an empty target", "GET\r\n\r\n", false, std::nullopt, "GET", ""},
      {"words split at runs of blanks", "POST \t /x?a=1  HTTP/1.1 extra\r\n\r\n", false, std::nullopt, "POST", "/x?a=1"},
      {"method case kept", "get /health HTTP/1.1\r\n\r\n", false, std::nullopt, "get", "/health"},
      {"empty head", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", false, "请求行为空。"},
      {"lower-case length", "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef", false, std::nullopt, "POST", "/", "abc"},
      {"upper-case length", "POST / HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\nabc", false, std::nullopt, "POST", "/", "abc"},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", false, std::nullopt, "POST", "/", "abc"},
      {"minus sign", "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc", false, "Content-Length 无效。"},
      {"trailing letter", "POST / HTTP/1.1\r\nContent-Length: 3a\r\n\r\nabc", false, "Content-Length 无效。"},
      {"empty value", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", false, "Content-Length 无效。"},
      {"lone plus", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n", false, "Content-Length 无效。"},
      {"overflow", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
       "Content-Length 无效。"},
      {"blank before the colon sets no length", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", false,
       std::nullopt, "POST", "/", ""},
      {"last length wins", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
       std::nullopt, "POST", "/", "abc"},
      {"over the body limit", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", false, "请求体过大。"},
      {"head cut short", "GET /health HTTP/1.1\r\nHost: x", true, "请求头不完整。"},
      {"body cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcde", true, "请求体不完整。"},
      {"bare LF LF does not end the head", "GET / HTTP/1.1\n\n", true, "请求头不完整。"},
      {"chunked body is not decoded", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, std::nullopt, "POST", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = parse_agent_api_request(c.bytes, c.peer_closed);
    // The alternative is asserted before std::get, which would throw on the wrong one. A failed
    // ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT lets them go
    // on.
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<Refused>(outcome));
      EXPECT_EQ(std::get<Refused>(outcome).message, *c.refused);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<AgentApiRequest>(outcome));
    const auto& request = std::get<AgentApiRequest>(outcome);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
  }
}

// A line without a colon is skipped, not refused. "Content-Length : 3" lands in the map under its
// trimmed name, yet it sets no body length: no body follows here, and the outcome is a finished
// request and not NeedMore.
TEST(RequestParser, HeadersAreTrimmedLowerCasedAndLastWins) {
  const auto outcome = parse_agent_api_request(
      "GET / HTTP/1.1\r\n  rAnGe :  bytes=0-1 \r\nno colon here\r\nX-A: 1\r\nx-a: 2\r\nContent-Length : 3\r\n"
      "Empty:\r\n\r\n",
      false);
  ASSERT_TRUE(std::holds_alternative<AgentApiRequest>(outcome));
  const HeaderMap expected = {{"range", "bytes=0-1"}, {"x-a", "2"}, {"content-length", "3"}, {"empty", ""}};
  EXPECT_EQ(std::get<AgentApiRequest>(outcome).headers, expected);
}

// Each byte that cannot begin a UTF-8 sequence turns into one U+FFFD, the bytes EF BF BD, so
// \xff\xfe gives two of them. The lead byte \xc3 lacks its continuation byte and gives one, while
// the "(" after it is kept.
TEST(RequestParser, InvalidUtf8InTheHeadIsReplaced) {
  const auto outcome = parse_agent_api_request("GET /a\xff\xfe HTTP/1.1\r\nX-Name: \xc3(\r\n\r\n", false);
  ASSERT_TRUE(std::holds_alternative<AgentApiRequest>(outcome));
  const auto& request = std::get<AgentApiRequest>(outcome);
  EXPECT_EQ(request.target, "/a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(request.headers.at("x-name"), "\xEF\xBF\xBD(");
}

// total_size counts the whole request from its first byte, not what is still to come. The head is
// 38 bytes and the declared body 5, so 43 is expected although 40 bytes are already in the buffer.
TEST(RequestParser, WaitsForMoreAndTellsTheWholeSizeOnceTheHeadIsIn) {
  EXPECT_TRUE(std::holds_alternative<NeedMore>(parse_agent_api_request("GET / HTTP/1.1\r\n", false)));
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const auto outcome = parse_agent_api_request(head + "ab", false);
  ASSERT_TRUE(std::holds_alternative<NeedMore>(outcome));
  EXPECT_EQ(std::get<NeedMore>(outcome).total_size, head.size() + 5);
}

// Both halves pass peer_closed as false, so the first refusal comes from the size of the buffer
// and not from the end of input. In the second half the padding alone fills the limit, so the head
// is longer than the limit and still parses because its end is present.
TEST(RequestParser, HeadLimitCountsOnlyWhenTheEndIsMissing) {
  // Exactly the limit without the end: refused without waiting for more.
  const std::string no_end(kHeadLimit, 'a');
  const auto refused = parse_agent_api_request(no_end, false);
  ASSERT_TRUE(std::holds_alternative<Refused>(refused));
  EXPECT_EQ(std::get<Refused>(refused).message, "请求头不完整。");

  // A head whose end lies inside the buffer that crossed the limit is still taken.
  std::string crossing = "GET / HTTP/1.1\r\nX-Pad: " + std::string(kHeadLimit, 'a') + "\r\n\r\n";
  EXPECT_TRUE(std::holds_alternative<AgentApiRequest>(parse_agent_api_request(crossing, false)));
}

TEST(RequestParser, SearchHintNeverChangesTheOutcome) {
  const std::string bytes = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  // The request is 28 bytes long and its terminator starts at 24. The largest hint is 27, exactly
  // three bytes past that start, which is the furthest point from which stepping back three still
  // finds it. Clamping to the last byte keeps 28 from being tried.
  for (std::size_t from = 0; from <= bytes.size(); ++from) {
    SCOPED_TRACE(from);
    // Only bytes before the hint are taken as searched; a terminator that starts up to three
    // bytes earlier is still found.
    const std::size_t hint = std::min(from, bytes.size() - 1);
    const auto outcome = parse_agent_api_request(bytes, false, {}, hint);
    ASSERT_TRUE(std::holds_alternative<AgentApiRequest>(outcome));
    EXPECT_EQ(std::get<AgentApiRequest>(outcome).target, "/x");
  }
}

}  // namespace
}  // namespace kanvo::agent_api
