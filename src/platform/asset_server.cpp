/*
 * Serves files inside the asset scope over HTTP on the loopback address, at URLs that begin with a
 * random token. start() opens the listener and creates the server, whose own thread accepts
 * connections and passes each to a detached thread. That thread reads one request, checks the
 * token, resolves the path through the scope, sends the file or a part of it, and closes the
 * connection. A slot is taken before each accept and given back when the connection ends, which
 * bounds the threads. Connection threads share the scope and the slots but not the server object,
 * so they may outlive it; the destructor waits just for the accept thread.
 */
#include "platform/asset_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/mime_type.h"
#include "base/helpers.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::platform {
namespace {

using posix_io::send_all;

// Bounds what is held for one request, counting the request line, the headers and anything
// received along with them.
constexpr std::size_t kMaxHead = 16 * 1024;
// Pause after a failed accept: out of descriptors (EMFILE, ENFILE) or memory, the pending
// connection stays queued and every retry would fail at once, spinning a core.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// `extra` lands directly before the blank line that ends the head, so each header in it must bring
// its own "\r\n".
void send_status(int fd, int status, std::string_view reason, std::string_view extra = {}) {
  const auto head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n{}\r\n", status,
                                reason, extra);
  send_all(fd, head.data(), head.size());
}

std::string header_value(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. Names are compared without regard to
  // case, the first match wins, and a missing header gives an empty string.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, (end == std::string_view::npos ? head.size() : end) - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && ascii_lower(line.substr(0, colon)) == ascii_lower(name)) {
      return std::string(trim_unicode(line.substr(colon + 1)));
    }
    at = end;
  }
  return {};
}

// Handles a single request and leaves closing `fd` to the caller, so every early return is free to
// just return.
void serve(int fd, const AssetScope& scope, const std::string& token) {
  std::string head;
  std::array<char, 4096> buffer{};
  // The head may arrive in several pieces. A closed connection, a receive timeout or a head above
  // the limit ends the request without an answer.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || head.size() + static_cast<std::size_t>(got) > kMaxHead) return;
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const auto line_end = head.find("\r\n");
  const std::string_view request_line(head.data(), line_end);
  const auto first_space = request_line.find(' ');
  // With no first space, npos + 1 wraps to 0 and this search is harmless; the test below then
  // rejects the line.
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return send_status(fd, 400, "Bad Request");
  }
  const auto method = request_line.substr(0, first_space);
  auto target = request_line.substr(first_space + 1, second_space - first_space - 1);
  if (method != "GET" && method != "HEAD") return send_status(fd, 405, "Method Not Allowed", "Allow: GET, HEAD\r\n");
  // The query is cut before decoding, so a '?' written as "%3F" in a file name survives.
  if (const auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
  const std::string prefix = fmt::format("/{}/", token);
  // The token is compared before the path is decoded or the disk is touched. A wrong token and a
  // path outside the scope get the same answer.
  if (!target.starts_with(prefix)) return send_status(fd, 403, "Forbidden");
  // One round of percent-decoding, byte for byte: a file name need not be UTF-8, and a '+' is
  // a '+'. "%2e%2e" becomes ".." and is then refused like "..".
  const auto path = scope.resolve(percent_decode_bytes(target.substr(prefix.size())));
  if (!path) return send_status(fd, 403, "Forbidden");

  const int file = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // The size comes from the opened descriptor, so it belongs to the file that is read below.
  if (file < 0 || ::fstat(file, &info) != 0) {
    if (file >= 0) ::close(file);
    return send_status(fd, 403, "Forbidden");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto range = parse_range(header_value(head, "Range"), size);
  if (range.outcome == RangeOutcome::Unsatisfiable) {
    ::close(file);
    return send_status(fd, 416, "Range Not Satisfiable", fmt::format("Content-Range: bytes */{}\r\n", size));
  }
  const bool partial = range.outcome == RangeOutcome::Partial;
  const std::uint64_t first = partial ? range.range.first : 0;
  // Both ends are inclusive, hence the + 1: bytes 0 to 99 are 100 bytes.
  const std::uint64_t count = partial ? range.range.last - range.range.first + 1 : size;
  std::string reply = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n",
      partial ? "206 Partial Content" : "200 OK", platform::mime_type_for(path->filename().string()), count);
  if (partial) reply += fmt::format("Content-Range: bytes {}-{}/{}\r\n", first, range.range.last, size);
  reply += "\r\n";
  bool alive = send_all(fd, reply.data(), reply.size());
  // HEAD gets the same headers, including the length a GET would send, but no body.
  if (method == "GET") {
    std::uint64_t left = count;
    std::uint64_t offset = first;
    std::array<char, 64 * 1024> chunk{};
    while (alive && left > 0) {
      // Each read is capped by what is left, so no byte beyond the announced Content-Length goes
      // out.
      const ssize_t got = ::pread(file, chunk.data(), std::min<std::uint64_t>(chunk.size(), left),
                                  static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // The file ended early or could not be read. The headers are already sent, so closing the
      // connection is the one signal left.
      if (got <= 0) break;
      alive = send_all(fd, chunk.data(), static_cast<std::size_t>(got));
      left -= static_cast<std::uint64_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }
  ::close(file);
}

// getrandom may deliver fewer bytes than asked, so the loop fills the rest. Two hex digits per
// byte turn 24 bytes into 48 characters that need no escaping in a URL.
Result<std::string> random_token() {
  std::array<unsigned char, 24> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail_fmt("读取随机数失败：{}", std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  for (const auto byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

// Counts the connection threads that run.
struct AssetServer::Slots {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t used = 0;
  std::size_t limit = 1;

  // Waits for a free slot; false when `stopping` was set meanwhile.
  bool take(const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex);
    while (used >= limit) {
      if (stopping) return false;
      // The wait is timed because the destructor sets the flag without notifying `freed`; a full
      // server thus notices the stop within about 100 ms.
      freed.wait_for(lock, kAcceptBackoff);
    }
    ++used;
    return true;
  }
  void give_back() {
    {
      // The lock is released before the notify, so the woken waiter does not run straight into a
      // held mutex.
      std::lock_guard lock(mutex);
      --used;
    }
    freed.notify_one();
  }
};

// Until the server object exists the listener is closed here on failure; afterwards its destructor
// closes it.
Result<std::unique_ptr<AssetServer>> AssetServer::start(std::shared_ptr<const AssetScope> scope,
                                                        AssetServerLimits limits) {
  auto token = random_token();
  if (!token) return fail(token.error());
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail_fmt("启动本地素材服务失败：{}", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the real one into `address`
  // for the origin.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The message is taken before the close, which may overwrite errno.
    const std::string error = std::strerror(errno);
    ::close(listener);
    return fail_fmt("启动本地素材服务失败：{}", error);
  }
  const auto origin = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  return std::unique_ptr<AssetServer>(
      new AssetServer(listener, std::move(scope), origin, std::move(*token), limits));
}

// `base_url_` is built from `origin_` and `token_`, so both must be declared before it in the
// class.
AssetServer::AssetServer(int listener, std::shared_ptr<const AssetScope> scope, std::string origin, std::string token,
                         AssetServerLimits limits)
    : listener_(listener),
      scope_(std::move(scope)),
      origin_(std::move(origin)),
      token_(std::move(token)),
      base_url_(fmt::format("{}/{}/", origin_, token_)),
      slots_(std::make_shared<Slots>()) {
  // A limit of 0 would keep take() waiting for ever, so at least one connection is allowed.
  slots_->limit = std::max<std::size_t>(1, limits.max_connections);
  // Started last, because the loop uses the listener, scope, token and slots at once.
  thread_ = std::thread([this] { accept_loop(); });
  // Named from here, so the name is in place before anyone can look for the thread.
  ::pthread_setname_np(thread_.native_handle(), "kanvo-assets");
}

// The flag is set before the shutdown, so the accept it wakes is read as a stop. The listener is
// closed after the join, so the loop cannot accept on a descriptor number that has been reused.
AssetServer::~AssetServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

void AssetServer::accept_loop() {
  while (!stopping_) {
    // A connection is taken from the queue only when a thread may serve it.
    if (!slots_->take(stopping_)) break;
    int client = -1;
    while (!stopping_) {
      client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) break;
      // These concern one call or one client, so the accept is retried without the pause.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) break;
      std::this_thread::sleep_for(kAcceptBackoff);
    }
    if (client < 0) {
      // The slot was taken before a client arrived, so a stop has to return it.
      slots_->give_back();
      break;
    }
    // A receive or send that makes no progress for ten seconds fails, so a silent client does not
    // keep its slot.
    timeval timeout{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    // Each connection on its own thread: a long video read never holds up the next request.
    try {
      // Captures copies instead of `this`, because the detached thread may still run after the
      // server is destroyed.
      std::thread([client, scope = scope_, token = token_, slots = slots_] {
        serve(client, *scope, token);
        ::close(client);
        slots->give_back();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this request goes unanswered, the server stays up.
      ::close(client);
      // The lambda did not run, so its close and its give_back are done here instead.
      slots_->give_back();
      std::this_thread::sleep_for(kAcceptBackoff);
    }
  }
}

}  // namespace kanvo::platform
