// One request per connection: a head ended by CR LF CR LF, then exactly Content-Length bytes.
// No chunked coding, no continuation lines, no interim answers.
#include "agent_api/request_parser.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "engine_bridge/download_records.h"

namespace kanvo::agent_api {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Words of the request line, split at runs of white space.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const char32_t c = next_scalar(line, pos);
    if (is_unicode_white_space(c)) {
      if (start) words.push_back(line.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) words.push_back(line.substr(*start));
  return words;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Head {
  AgentApiRequest request;
  std::uint64_t content_length = 0;
};

std::variant<Head, Refused> parse_head(std::string_view raw_head) {
  if (raw_head.empty()) return Refused{"请求行为空。"};
  // Counted before anything is stored: many distinct names cost time and memory per name.
  if (static_cast<std::size_t>(std::count(raw_head.begin(), raw_head.end(), '\n')) > kHeaderLineLimit) {
    return Refused{"请求头行数过多。"};
  }
  const std::string text = utf8_lossy(raw_head);
  Head head;
  std::string_view rest = text;
  bool first = true;
  for (;;) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      const auto words = split_words(line);
      if (!words.empty()) head.request.method = std::string(words[0]);
      if (words.size() > 1) head.request.target = std::string(words[1]);
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view raw_name = line.substr(0, colon);
      const std::string_view value = trim_unicode(line.substr(colon + 1));
      // Only the name exactly as sent counts: "Content-Length : 3" is stored but sets no body.
      if (equals_ascii_nocase(raw_name, "content-length")) {
        const auto length = engine_bridge::parse_decimal_u64(value);
        if (!length) return Refused{"Content-Length 无效。"};
        head.content_length = *length;
      }
      head.request.headers[ascii_lower(trim_unicode(raw_name))] = std::string(value);
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return head;
}

}  // namespace

ParseOutcome parse_agent_api_request(std::string_view received, bool peer_closed, const RequestLimits& limits,
                                     std::size_t search_from) {
  // The search comes before the limit test, so a head that ends inside the read that crossed
  // the limit is still taken.
  const std::size_t from = search_from >= kHeadEnd.size() ? search_from - (kHeadEnd.size() - 1) : 0;
  const std::size_t head_end = received.find(kHeadEnd, std::min(from, received.size()));
  if (head_end == std::string_view::npos) {
    if (received.size() >= limits.head_limit || peer_closed) return Refused{"请求头不完整。"};
    return NeedMore{};
  }

  auto parsed = parse_head(received.substr(0, head_end));
  if (auto* refused = std::get_if<Refused>(&parsed)) return std::move(*refused);
  Head& head = std::get<Head>(parsed);
  if (head.content_length > limits.body_limit) return Refused{"请求体过大。"};

  const std::size_t body_start = head_end + kHeadEnd.size();
  const std::size_t total = body_start + static_cast<std::size_t>(head.content_length);
  if (received.size() < total) {
    if (peer_closed) return Refused{"请求体不完整。"};
    return NeedMore{total};
  }
  // Bytes past the body (a pipelined request) are never looked at.
  head.request.body = std::string(received.substr(body_start, static_cast<std::size_t>(head.content_length)));
  return std::move(head.request);
}

}  // namespace kanvo::agent_api
