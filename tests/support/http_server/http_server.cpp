// POSIX-socket implementation of the scripted test server: one accept thread and one thread per
// connection; every thread is joined when the server is destroyed.
#include "support/http_server/http_server.h"

#include "base/posix_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace kanvo::testing {

namespace {

// Answers HTTP requests on the loopback address with scripted replies, one request per connection,
// and lets a test bend each reply with queued faults. The accept thread gives each socket its own
// thread, which reads the request, has answer build a Reply, writes it and waits for the peer to
// close. answer takes the next fault for the path and runs its first half on a copy of the request
// and its second half on the finished reply. Connection threads and public methods share one
// State, whose mutex is not held while handlers or faults run.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only. The size test comes first because std::equal reads as many characters
// from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The first match wins when a header is repeated. The pointer leads into the list, so it is good
// only until the list changes.
const std::string* find_in(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the sum below cannot
  // overflow. Signs, spaces and empty text give no value.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

using kanvo::posix_io::send_all;

bool send_file_range(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  auto off = static_cast<off_t>(offset);
  bool okay = true;
  while (length > 0) {
    // sendfile moves off forward itself, so the loop only has to lower length. A short count is
    // normal on a socket and leads to another round.
    const ssize_t n = ::sendfile(fd, file, &off, std::min<std::uint64_t>(length, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before length bytes were sent; without this exit the loop would
    // never finish.
    if (n <= 0) {
      okay = false;
      break;
    }
    length -= static_cast<std::uint64_t>(n);
  }
  ::close(file);
  return okay;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const std::string* RecordedRequest::header(std::string_view name) const { return find_in(headers, name); }

const std::string* Reply::header(std::string_view name) const { return find_in(headers, name); }

void Reply::set_header(std::string name, std::string value) {
  // Drops each header of that name, whatever its case, so exactly one is left after the append. It
  // must come before the move, which empties name.
  remove_header(name);
  headers.emplace_back(std::move(name), std::move(value));
}

void Reply::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  return reply;
}

Reply Reply::json(int status, const Json& value) { return text(status, to_compact(value), "application/json"); }

namespace faults {

namespace {
// Builds a fault that acts on the finished reply. The request half stays empty, and answer skips
// empty halves.
Fault after(std::function<void(const RecordedRequest&, Reply&)> change) { return {{}, std::move(change)}; }
}  // namespace

// Changes nothing but still takes a place in the queue: none() followed by drop_after(400) leaves
// the first reply whole and cuts the second.
Fault none() { return {}; }

// The head still announces the full size. With a body of 1000 bytes and drop_after(400), the peer
// is told 1000, gets 400 and then sees the end of the connection.
Fault drop_after(std::uint64_t bytes) {
  return after([bytes](const RecordedRequest&, Reply& r) { r.drop_after = bytes; });
}

Fault long_body(std::string extra) {
  return after([extra = std::move(extra)](const RecordedRequest&, Reply& r) {
    // A file body is sent straight from disk and would ignore text appended to body.
    if (r.body_file) throw std::logic_error("long_body needs a body in memory");
    r.body += extra;
    // Stops only the automatic Content-Length. One that a handler set itself stays, and the body
    // then runs past it.
    r.content_length = false;
  });
}

Fault short_body(std::uint64_t missing) {
  return after([missing](const RecordedRequest&, Reply& r) {
    r.content_length = false;
    if (r.body_file) {
      // The clamp keeps the unsigned length from wrapping: 100 bytes with 30 missing leaves 70,
      // with 500 missing leaves 0. The branch for bodies in memory does the same.
      r.file_length -= std::min(missing, r.file_length);
    } else {
      r.body.resize(r.body.size() - std::min<std::size_t>(missing, r.body.size()));
    }
  });
}

Fault status(int code, HeaderList headers) {
  return after([code, headers = std::move(headers)](const RecordedRequest&, Reply& r) {
    // Replaces the whole reply, so headers, file and body from the handler are gone. The handler
    // has already run by then.
    r = Reply::text(code, fmt::format("status {}", code));
    for (const auto& [name, value] : headers) r.set_header(name, value);
  });
}

Fault replace_body(std::string body) {
  return after([body = std::move(body)](const RecordedRequest&, Reply& r) {
    // A set body_file takes precedence when the reply is sent, so it has to go for the new body to
    // be used. Status and headers, an ETag for instance, stay as they were.
    r.body_file.reset();
    r.body = body;
  });
}

Fault set_header(std::string name, std::string value) {
  return after([name = std::move(name), value = std::move(value)](const RecordedRequest&, Reply& r) {
    r.set_header(name, value);
  });
}

// Works on the headers stored in the reply. The automatic Content-Length is written later, by
// serve_connection, and is not reached from here.
Fault remove_header(std::string name) {
  return after([name = std::move(name)](const RecordedRequest&, Reply& r) { r.remove_header(name); });
}

// Acts before the reply is built, so file_reply sees a request without a range and answers 200
// with the whole file. The recorded request keeps its Range header.
Fault ignore_range() {
  return {[](RecordedRequest& request) {
            std::erase_if(request.headers, [](const auto& h) { return iequals(h.first, "Range"); });
          },
          {}};
}

// Not even the status line is sent; the connection stays open until the peer closes it or the
// server stops.
Fault silent() {
  return after([](const RecordedRequest&, Reply& r) { r.silent = true; });
}

// Sends the head with the full length and the first bytes of the body, then leaves the connection
// open, unlike drop_after, which ends it.
Fault stall_body(std::uint64_t sent) {
  return after([sent](const RecordedRequest&, Reply& r) { r.stall_after = sent; });
}

// The reply is already built when the wait begins; only its sending is held back.
Fault wait_for(std::shared_future<void> ready) {
  return after([ready = std::move(ready)](const RecordedRequest&, Reply& r) { r.wait = ready; });
}

}  // namespace faults

// ---------------------------------------------------------------------------------------------
// Files with ranges.

namespace {

// "bytes=a-" or "bytes=a-b"; anything else (several ranges, suffix ranges) is ignored.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return std::nullopt;
  // "bytes=0-499" gives 0 and 499, and "bytes=500-" gives 500 with no end. In "bytes=-500" the
  // start is empty, so parse_u64 refuses it and the suffix form falls out here.
  const auto start = parse_u64(value.substr(0, dash));
  if (!start) return std::nullopt;
  const std::string_view end_text = value.substr(dash + 1);
  if (end_text.empty()) return std::pair{*start, std::optional<std::uint64_t>()};
  const auto end = parse_u64(end_text);
  if (!end || *end < *start) return std::nullopt;
  return std::pair{*start, end};
}

}  // namespace

Reply file_reply(const ServedFile& file, const RecordedRequest& request) {
  std::uint64_t size = file.body.size();
  // Measured anew for each request, so a file that changed on disk between two requests is served
  // at its current size.
  if (file.path) size = std::filesystem::file_size(*file.path);
  Reply r;
  r.headers.emplace_back("Content-Type", file.content_type);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (file.etag) r.headers.emplace_back("ETag", *file.etag);
  if (file.last_modified) r.headers.emplace_back("Last-Modified", *file.last_modified);

  std::uint64_t offset = 0;
  std::uint64_t length = size;
  const std::string* range_header = request.header("Range");
  auto range = range_header ? parse_range(*range_header) : std::nullopt;
  if (range) {
    // A range is honoured only while the validator still matches; weak tags never match.
    if (const std::string* if_range = request.header("If-Range")) {
      const bool etag_match = file.etag && !file.etag->starts_with("W/") && *if_range == *file.etag;
      const bool date_match = file.last_modified && *if_range == *file.last_modified;
      // A validator that no longer matches turns the request into a plain one: the reply is 200
      // with the whole file rather than a piece of a different one.
      if (!etag_match && !date_match) range.reset();
    }
  }
  if (range) {
    if (range->first >= size) {
      r.status = 416;
      r.set_header("Content-Range", fmt::format("bytes */{}", size));
      return r;
    }
    // An end past the file is cut back. For 1000 bytes, "bytes=900-2000" gives last 999, length
    // 100 and "bytes 900-999/1000".
    const std::uint64_t last = std::min(range->second.value_or(size - 1), size - 1);
    offset = range->first;
    length = last - offset + 1;
    r.status = 206;
    r.set_header("Content-Range", fmt::format("bytes {}-{}/{}", offset, last, size));
  }
  if (request.method == "HEAD") return r;
  if (file.path) {
    r.body_file = *file.path;
    r.file_offset = offset;
    r.file_length = length;
  } else {
    r.body = file.body.substr(offset, length);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// The server.

struct HttpServer::State {
  // Guards the settings, queues and lists below. stopping is atomic instead, and listen_fd is set
  // before the accept thread starts.
  mutable std::mutex mutex;
  std::map<std::string, Handler> handlers;
  Handler fallback;
  bool record = true;
  std::map<std::string, ServedFile> files;
  // Faults still to be used, per path, taken from the front.
  std::map<std::string, std::deque<Fault>> faults;
  std::vector<RecordedRequest> requests;
  // Sockets that connection threads are still using. The destructor shuts these down to wake
  // threads blocked on them.
  std::set<int> open_fds;
  // Finished threads stay here too and are joined only by the destructor.
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::uint64_t pace_rate = 0;
  bool discard_bodies = false;
  int default_receive_buffer = 0;
  int listen_fd = -1;
  std::thread acceptor;
};

HttpServer::HttpServer(std::uint16_t port) : state_(std::make_shared<State>()) {
  // Applies to the whole process. A write to a peer that has gone away then returns an error
  // instead of ending the program, which matters for sendfile, as it takes no flag against the
  // signal.
  std::signal(SIGPIPE, SIG_IGN);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int reuse = 1;
  // Set on every server: connections accepted from it inherit it, and a later server on the
  // same port can bind only when those lingering ones carry it too.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // Read back from the socket, because port 0 lets the system choose a free one.
  port_ = ntohs(addr.sin_port);
  // Must be stored before the thread starts, since accept_loop polls it without taking the lock.
  state_->listen_fd = fd;
  state_->acceptor = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  state_->stopping = true;
  // The accept thread goes first: once it has ended, no new socket or thread can be added behind
  // the steps below.
  state_->acceptor.join();
  ::close(state_->listen_fd);
  {
    std::lock_guard lock(state_->mutex);
    // Wakes threads blocked in recv or send. Closing the descriptor is left to the thread that
    // owns it.
    for (const int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    // Taken out under the lock but joined without it, because each connection thread needs the
    // same mutex to finish.
    threads.swap(state_->threads);
  }
  for (auto& t : threads) t.join();
}

std::string HttpServer::url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

void HttpServer::serve_file(const std::string& path, ServedFile file) {
  std::lock_guard lock(state_->mutex);
  // Replaces a file already served at this path. A handler for the same path takes precedence over
  // it.
  state_->files[path] = std::move(file);
}

void HttpServer::fallback(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

void HttpServer::record_requests(bool record) {
  std::lock_guard lock(state_->mutex);
  // While off, requests are answered but not kept; those recorded earlier remain.
  state_->record = record;
}

void HttpServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

void HttpServer::redirect(const std::string& path, std::string location, int status) {
  handle(path, [location = std::move(location), status](const RecordedRequest&) {
    Reply r = Reply::text(status, "");
    r.set_header("Location", location);
    return r;
  });
}

void HttpServer::inject(const std::string& path, std::vector<Fault> faults) {
  std::lock_guard lock(state_->mutex);
  // Adds to what is already queued. Each request to the path uses up one fault, and once the queue
  // is empty replies go out unchanged.
  auto& queue = state_->faults[path];
  for (auto& f : faults) queue.push_back(std::move(f));
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void HttpServer::pace_body_reads(std::uint64_t bytes_per_second) {
  std::lock_guard lock(state_->mutex);
  state_->pace_rate = bytes_per_second;
  // Accepted connections take the listener's buffer size from their first byte: set later, a
  // sender would already have filled a large window before the pace starts.
  if (state_->default_receive_buffer == 0) {
    socklen_t length = sizeof state_->default_receive_buffer;
    ::getsockopt(state_->listen_fd, SOL_SOCKET, SO_RCVBUF, &state_->default_receive_buffer, &length);
  }
  const int size = bytes_per_second != 0 ? 64 * 1024 : state_->default_receive_buffer;
  ::setsockopt(state_->listen_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void HttpServer::discard_bodies(bool discard) {
  std::lock_guard lock(state_->mutex);
  state_->discard_bodies = discard;
}

std::vector<RecordedRequest> HttpServer::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    // Compares the path without its query, so "/a" also finds a request for "/a?x=1".
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void HttpServer::accept_loop() {
  while (!state_->stopping) {
    pollfd p{state_->listen_fd, POLLIN, 0};
    // The short timeout lets the loop notice stopping within about 50 ms even when nobody
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(state_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the thread is listed as well. The new thread takes this mutex first of all, so it
    // cannot remove its socket before that socket was added.
    std::lock_guard lock(state_->mutex);
    state_->open_fds.insert(fd);
    state_->threads.emplace_back([this, fd] { serve_connection(fd); });
  }
}

Reply HttpServer::answer(const RecordedRequest& sent) {
  // Copied out under the lock and run after it is released, so a slow handler does not hold up
  // other connections and may itself call the server's methods.
  Handler handler;
  std::optional<ServedFile> file;
  Fault fault;
  {
    std::lock_guard lock(state_->mutex);
    // Records the request as it was sent, before a fault can edit it.
    if (state_->record) state_->requests.push_back(sent);
    if (auto it = state_->handlers.find(sent.path); it != state_->handlers.end()) handler = it->second;
    if (auto it = state_->files.find(sent.path); it != state_->files.end()) file = it->second;
    if (!handler && !file) handler = state_->fallback;
    // The queue is consulted even when nothing serves the path, so a fault can also reshape the
    // 404.
    if (auto it = state_->faults.find(sent.path); it != state_->faults.end() && !it->second.empty()) {
      fault = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  RecordedRequest request = sent;
  if (fault.before) fault.before(request);
  Reply reply = handler ? handler(request) : file ? file_reply(*file, request) : Reply::text(404, "not found");
  if (fault.after) fault.after(request, reply);
  return reply;
}

namespace {

// Settings copied once at the start of each connection, so a later change affects only connections
// that have not taken their copy yet.
struct BodyReading {
  std::uint64_t pace_rate = 0;  // bytes per second; 0: as fast as they come
  bool discard = false;
};

// Reads one request (head and body) from the connection; none when it closed or was malformed.
std::optional<RecordedRequest> read_request(int fd, const BodyReading& reading) {
  std::string data;
  char piece[16 * 1024];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // Gives up on a head that passes 1 MiB without its closing blank line.
    if (data.size() > (1 << 20)) return std::nullopt;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(piece, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  std::string_view head(data.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // "GET /a?x=1 HTTP/1.1" splits at the first and last space into method GET and target "/a?x=1",
  // then into path "/a" and query "x=1". A line with fewer than two spaces is refused.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // The last header has no line end of its own, because head stops just before the blank line.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view h = head.substr(pos, end - pos);
    const std::size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
    }
    pos = end + 2;
  }

  // The last recv may have brought the start of the body along with the head; those bytes must not
  // be lost.
  std::string rest = data.substr(head_end + 4);
  const auto body_start = std::chrono::steady_clock::now();
  std::uint64_t paced = 0;
  auto receive = [&]() -> ssize_t {
    for (;;) {
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && reading.pace_rate != 0) {
        paced += static_cast<std::uint64_t>(n);
        // The deadline counts from the start of the body, so time spent in recv is not added on
        // top. At 65536 bytes per second, the first 16384 bytes are held until 250 ms. Bytes that
        // came with the head are not counted.
        std::this_thread::sleep_until(body_start + std::chrono::microseconds(paced * 1'000'000 / reading.pace_rate));
      }
      return n;
    }
  };
  // Makes rest at least want bytes long; it may read past that. False means the peer closed or
  // failed first.
  auto fill = [&](std::size_t want) {
    while (rest.size() < want) {
      const ssize_t n = receive();
      if (n <= 0) return false;
      rest.append(piece, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Chunked wins over Content-Length, and such a body is kept even when bodies are to be
  // discarded.
  if (const std::string* te = request.header("Transfer-Encoding"); te && iequals(trim(*te), "chunked")) {
    std::size_t at = 0;
    for (;;) {
      std::size_t eol;
      while ((eol = rest.find("\r\n", at)) == std::string::npos) {
        // Asking for one byte more means waiting for whatever arrives next, then searching again.
        if (!fill(rest.size() + 1)) return std::nullopt;
      }
      // Hexadecimal parsing stops at the first other character, so an extension after the size, as
      // in "5;x", is ignored.
      const std::size_t size = std::stoul(rest.substr(at, eol - at), nullptr, 16);
      at = eol + 2;
      // The two extra bytes are the line end after the data. For "5\r\nhello\r\n", at is 3 and
      // rest must reach 10 bytes. The final chunk of size 0 takes in the closing blank line the
      // same way.
      if (!fill(at + size + 2)) return std::nullopt;
      request.body.append(rest, at, size);
      at += size + 2;
      if (size == 0) break;
    }
  } else if (const std::string* cl = request.header("Content-Length")) {
    const auto length = parse_u64(trim(*cl)).value_or(0);
    if (reading.discard) {
      // Body bytes that arrived with the head count towards the length, or the loop would wait for
      // data that never comes.
      std::uint64_t seen = std::min<std::uint64_t>(rest.size(), length);
      while (seen < length) {
        const ssize_t n = receive();
        if (n <= 0) return std::nullopt;
        seen += static_cast<std::uint64_t>(n);
      }
      // The body stays empty here, so body_size is the only trace of how much was sent.
      request.body_size = length;
      return request;
    }
    if (!fill(length)) return std::nullopt;
    request.body = rest.substr(0, length);
  }
  request.body_size = request.body.size();
  return request;
}

// Blocks until the peer closes or the server stops.
void wait_for_close(int fd, const std::atomic<bool>& stopping) {
  char sink[4096];
  while (!stopping) {
    // Wakes every 50 ms to look at stopping. Whatever the peer still sends is read and thrown
    // away.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

void HttpServer::serve_connection(int fd) {
  auto finish = [&] {
    std::lock_guard lock(state_->mutex);
    // Removed and closed under one lock: the system may reuse the number at once, and the
    // destructor must not shut down a socket that has taken it over.
    state_->open_fds.erase(fd);
    ::close(fd);
  };
  BodyReading reading;
  {
    std::lock_guard lock(state_->mutex);
    reading = {state_->pace_rate, state_->discard_bodies};
  }
  auto request = read_request(fd, reading);
  // A request that could not be read gets no reply at all, just a closed connection.
  if (!request) return finish();
  Reply reply = answer(*request);
  if (reply.wait) {
    // Waits in slices so that a future that never becomes ready cannot block the destructor.
    while (!state_->stopping && reply.wait->wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    }
  }
  if (reply.silent) {
    wait_for_close(fd, state_->stopping);
    return finish();
  }
  const std::uint64_t size = reply.body_size();
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  // A streamed body has no length known in advance, so its end is marked by closing the
  // connection. A Content-Length set by hand is kept as it is.
  if (reply.content_length && !reply.stream && !reply.header("Content-Length")) {
    head += fmt::format("Content-Length: {}\r\n", size);
  }
  head += "Connection: close\r\n\r\n";
  bool okay = send_all(fd, head.data(), head.size());
  if (reply.stream) {
    if (okay) {
      reply.stream([&](std::string_view piece) {
        // Returns false once the server stops or the peer is gone, which tells the streaming
        // function that further pieces are pointless.
        return !state_->stopping && send_all(fd, piece.data(), piece.size());
      });
    }
    ::shutdown(fd, SHUT_RDWR);
    return finish();
  }
  if (request->method != "HEAD") {
    // The smallest limit decides: 1000 bytes with drop_after 400 and stall_after 700 sends 400.
    // The head has already announced the full size.
    const std::uint64_t to_send = std::min({size, reply.drop_after.value_or(size), reply.stall_after.value_or(size)});
    if (okay && reply.body_file) {
      okay = send_file_range(fd, *reply.body_file, reply.file_offset, to_send);
    } else if (okay) {
      okay = send_all(fd, reply.body.data(), static_cast<std::size_t>(to_send));
    }
  }
  // Leaves the sending side open, so the peer sees a stall and not an end.
  if (reply.stall_after) {
    wait_for_close(fd, state_->stopping);
    return finish();
  }
  // Closing only after the peer has seen our end keeps unread data from turning into a reset.
  ::shutdown(fd, SHUT_WR);
  (void)okay;
  wait_for_close(fd, state_->stopping);
  finish();
}

}  // namespace kanvo::testing
