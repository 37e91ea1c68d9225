/*
 * Talks to a local server over a TCP socket and splits what comes back without correcting it.
 * raw_exchange opens a RawConnection, sends the bytes as given, may half-close, then calls
 * read_to_close, which gathers bytes until the peer ends the connection and hands them to
 * split_raw_answer. Bytes that closed_within picks up while waiting are parked in pending_, and
 * the next read_to_close puts them in front of its own. Failing to connect or to parse JSON is
 * recorded as a test failure and the code carries on.
 */
#include "support/raw_http_client.h"

#include <array>
#include <cerrno>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::testing {

const std::string* RawAnswer::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    // The pointer leads into headers, so it holds only while this answer lives and its headers
    // stay unchanged.
    if (ascii_lower(key) == wanted) return &value;
  }
  return nullptr;
}

std::size_t RawAnswer::header_count(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  std::size_t count = 0;
  for (const auto& entry : headers) count += ascii_lower(entry.first) == wanted ? 1 : 0;
  return count;
}

Json RawAnswer::json() const {
  auto value = parse_json(body);
  // A non-fatal check: the test goes on with a default Json when the body does not parse.
  EXPECT_TRUE(value.has_value()) << "body is not JSON: " << body;
  return value ? *value : Json();
}

RawAnswer split_raw_answer(std::string raw) {
  RawAnswer answer;
  answer.raw = std::move(raw);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  // Without a blank line, end is npos: everything becomes the head and the body stays empty. The
  // body is kept as it came, so chunked framing would still be in it.
  answer.head = answer.raw.substr(0, end);
  if (end != std::string::npos) answer.body = answer.raw.substr(end + 4);
  std::string_view rest = answer.head;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    if (first) {
      answer.status_line = std::string(line);
      // For "HTTP/1.1 404 Not Found", space is 8 and second is 12, so three characters from 9 give
      // 404 and the rest is the reason. With no second space, substr stops at the line's end and
      // the reason stays empty.
      const std::size_t space = line.find(' ');
      const std::size_t second = line.find(' ', space + 1);
      if (space != std::string_view::npos) {
        answer.status = std::atoi(std::string(line.substr(space + 1, second - space - 1)).c_str());
        if (second != std::string_view::npos) answer.reason = std::string(line.substr(second + 1));
      }
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      // Only one space is dropped; further padding stays visible in the value.
      if (value.starts_with(' ')) value.remove_prefix(1);
      answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    } else {
      // A line without a colon is kept as a name with an empty value, so tests can see it.
      answer.headers.emplace_back(std::string(line), std::string());
    }
    // The last head line has no CR LF. Going on would wrap npos + 2 round to 1 and parse the same
    // line again from its second character.
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 2);
  }
  return answer;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << posix_io::errno_text(errno);
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

bool RawConnection::send(std::string_view bytes) { return posix_io::send_all(fd_, bytes.data(), bytes.size()); }

void RawConnection::half_close() { ::shutdown(fd_, SHUT_WR); }

void RawConnection::reset() {
  // Lingering on with a zero timeout makes close drop unsent data and send RST.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  fd_ = -1;
}

RawAnswer RawConnection::read_to_close(std::chrono::milliseconds timeout) {
  std::string raw = std::move(pending_);
  pending_.clear();
  bool reset_seen = false;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that ran out loops back, and the deadline check above ends the read.
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Bytes received before a reset are still split and returned.
      reset_seen = errno == ECONNRESET;
      break;
    }
    if (got == 0) break;
    raw.append(chunk.data(), static_cast<std::size_t>(got));
  }
  RawAnswer answer = split_raw_answer(std::move(raw));
  answer.reset = reset_seen;
  answer.timed_out = timed_out;
  return answer;
}

bool RawConnection::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<char, 4096> chunk{};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    // End of input and any error but EINTR both count as closed.
    if (got <= 0) return true;
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

RawAnswer raw_exchange(std::uint16_t port, std::string_view bytes, bool half_close) {
  RawConnection connection(port);
  connection.send(bytes);
  if (half_close) connection.half_close();
  return connection.read_to_close();
}

std::string http_request(std::string_view method, std::string_view target, std::uint16_t port, std::string_view body,
                         const std::vector<std::string>& extra_headers) {
  std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port);
  for (const auto& line : extra_headers) request += line + "\r\n";
  if (!body.empty()) request += fmt::format("Content-Length: {}\r\n", body.size());
  request += "\r\n";
  request.append(body);
  return request;
}

}  // namespace kanvo::testing
