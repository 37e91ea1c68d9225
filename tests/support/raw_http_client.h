// A raw-socket HTTP client for tests of the local servers: sends any bytes (broken heads
// included), can half-close or reset, reads until the server closes and splits what came back
// into status, headers and body.
//
//   auto answer = raw_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n");
//   EXPECT_EQ(answer.status, 200);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kanvo::testing {

struct RawAnswer {
  std::string raw;      // every byte read
  bool reset = false;   // the connection was reset while reading
  bool timed_out = false;
  std::string status_line;  // without CR LF
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order, as sent
  std::string head;  // status line and header lines up to (not including) the blank line
  std::string body;

  // The first value of a header, names compared ignoring ASCII case.
  const std::string* header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The body as JSON (a failed test when it is none).
  Json json() const;
};

// Splits raw answer bytes.
RawAnswer split_raw_answer(std::string raw);

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; a failed test when it cannot.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;
  RawConnection(const RawConnection&) = delete;

  // False when the peer has gone.
  bool send(std::string_view bytes);
  // Ends the sending side; the server then sees end of input.
  void half_close();
  // Closes with a reset (RST) instead of an orderly close.
  void reset();
  // Reads until the server closes the connection (or the timeout passes).
  RawAnswer read_to_close(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // True when the server has closed (or reset) within `wait`, without consuming answer bytes
  // beyond what it read.
  bool closed_within(std::chrono::milliseconds wait);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// Sends the bytes on a new connection, optionally half-closes, and reads the answer.
RawAnswer raw_exchange(std::uint16_t port, std::string_view bytes, bool half_close = false);

// A request with a Host header for 127.0.0.1:port, the given extra header lines (each without
// CR LF) and, with a body, its Content-Length.
std::string http_request(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view body = {}, const std::vector<std::string>& extra_headers = {});

}  // namespace kanvo::testing
