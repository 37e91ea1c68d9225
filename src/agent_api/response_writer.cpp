/*
 * Renders an answer in two stages, so nothing is sent until the whole head has been built and
 * checked. Rendering first brings the JSON, HTML, bytes and file answers to one common shape,
 * while redirects take a shorter path with a fixed head. Sending writes the head, then either the
 * body in memory or a stretch read from an open file in chunks. Each answer announces its length
 * and `Connection: close`, so a connection carries one answer.
 */
#include "agent_api/response_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>

#include <fmt/format.h>
#include <unistd.h>

namespace kanvo::agent_api {
namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // The cast matters where char is signed: the UTF-8 byte 0xE4 would be negative there, pass as
    // below 0x20 and get ordinary non-ASCII text refused.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

// The common shape of the non-redirect answers. When `stretch` is set it replaces `body`, both for
// the length and for what is sent.
struct Parts {
  std::string body;
  std::string content_type;
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::optional<FileStretch> stretch;
};

// A 204 carries no body, so its value is not serialized at all. When serialization throws, only
// the text is replaced: the answer keeps the status it came with.
std::string json_body(const JsonAnswer& answer) {
  if (answer.status == 204) return {};
  try {
    return to_compact(answer.value);
  } catch (const std::exception&) {
    return R"({"ok":false,"error":"serialize_failed"})";
  }
}

// Moves the contents out of `response`, which must not be read afterwards. The last case uses
// std::get without a test, so redirects have to be handled before this call.
Parts parts_of(AgentApiResponse& response) {
  constexpr std::string_view kJsonType = "application/json; charset=utf-8";
  if (auto* json = std::get_if<JsonAnswer>(&response)) {
    return Parts{json_body(*json), std::string(kJsonType), json->status, {}, std::nullopt};
  }
  if (auto* html = std::get_if<HtmlAnswer>(&response)) {
    return Parts{std::move(html->body), std::move(html->content_type), html->status, {}, std::nullopt};
  }
  if (auto* bytes = std::get_if<BytesAnswer>(&response)) {
    return Parts{std::move(bytes->body), std::move(bytes->content_type), bytes->status, {}, std::nullopt};
  }
  auto& file = std::get<FileAnswer>(response);
  return Parts{std::move(file.body), std::move(file.content_type), file.status, std::move(file.extra_headers),
               std::move(file.stretch)};
}

bool headers_clean(const Parts& parts) {
  if (has_control_character(parts.content_type)) return false;
  return std::none_of(parts.extra_headers.begin(), parts.extra_headers.end(), [](const auto& header) {
    return has_control_character(header.first) || has_control_character(header.second);
  });
}

// Goes back through the renderer, but only one level deep: a JSON answer has a fixed content type
// and no extra headers, so it passes the header check.
WireAnswer invalid_header_answer(std::string_view allow_origin) {
  return render_agent_api_response(JsonAnswer{500, Json{{"ok", false}, {"error", "invalid_header"}}}, allow_origin);
}

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    default: return "Internal Server Error";
  }
}

WireAnswer render_agent_api_response(AgentApiResponse response, std::string_view allow_origin) {
  if (const auto* redirect = std::get_if<RedirectAnswer>(&response)) {
    // A CR LF in the location would let the caller add headers of its choosing.
    if (has_control_character(redirect->location)) return invalid_header_answer(allow_origin);
    return WireAnswer{fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                  redirect->location, allow_origin),
                      {}, std::nullopt};
  }
  Parts parts = parts_of(response);
  if (!headers_clean(parts)) return invalid_header_answer(allow_origin);
  // A stretch of 500 bytes gives Content-Length 500, whatever `body` holds.
  const std::uint64_t length = parts.stretch ? parts.stretch->length : parts.body.size();
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, Range\r\n"
      "Content-Length: {}\r\nConnection: close\r\n",
      parts.status, reason_phrase(parts.status), parts.content_type, allow_origin, length);
  for (const auto& [name, value] : parts.extra_headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  if (parts.stretch) parts.body.clear();
  return WireAnswer{std::move(head), std::move(parts.body), std::move(parts.stretch)};
}

bool send_agent_api_response(int fd, const WireAnswer& answer) {
  if (!posix_io::send_all(fd, answer.head.data(), answer.head.size())) return false;
  if (!answer.stretch) return posix_io::send_all(fd, answer.body.data(), answer.body.size());
  const FileStretch& stretch = *answer.stretch;
  if (!stretch.file || !stretch.file->valid()) return stretch.length == 0;
  std::array<char, 64 * 1024> chunk{};
  std::uint64_t offset = stretch.offset;
  std::uint64_t left = stretch.length;
  while (left > 0) {
    // pread takes its own offset, so the descriptor's file position is neither used nor moved. A
    // stretch of 150000 bytes is read as 65536, 65536 and 18928 when no read comes back short;
    // short reads just add rounds.
    const ssize_t got = ::pread(stretch.file->get(), chunk.data(), std::min<std::uint64_t>(chunk.size(), left),
                                static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank or failed under us: the short body tells the client.
    if (got <= 0) return false;
    if (!posix_io::send_all(fd, chunk.data(), static_cast<std::size_t>(got))) return false;
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace kanvo::agent_api
