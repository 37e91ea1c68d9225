// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests and benchmarks of
// anything that talks HTTP. It serves files (Content-Length, ETag, Last-Modified, Range with
// If-Range, 416), runs custom handlers, redirects, and injects faults one request at a time.
// Every request is recorded. One connection per request ("Connection: close").
//
//   HttpServer server;
//   server.serve_file("/a.zip", {.body = bytes, .etag = "\"v1\""});
//   server.inject("/a.zip", {faults::drop_after(1000), faults::status(503, {{"Retry-After", "5"}})});
//   client.get(server.url("/a.zip"));   // first request breaks off, the second gets 503, then normal
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kanvo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  std::string query;   // after "?", empty when none
  HeaderList headers;
  std::string body;          // empty when the server discards bodies
  std::uint64_t body_size = 0;

  // First value of a header, names compared ignoring ASCII case; null when missing.
  const std::string* header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // sent in this order, before Content-Length and Connection
  std::string body;
  // Body taken from a file instead (large files), from file_offset for file_length bytes.
  std::optional<std::filesystem::path> body_file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  bool content_length = true;            // false: the body ends when the connection closes
  std::optional<std::uint64_t> drop_after;  // close the connection after this many body bytes
  bool silent = false;                   // never answer; the connection stays open until the client leaves
  // Send the head and this many body bytes, then nothing more, the connection open until the
  // client leaves.
  std::optional<std::uint64_t> stall_after;
  std::optional<std::shared_future<void>> wait;  // answer only once this is ready
  // A body written piece by piece after the head (server-sent events): `send` is false once the
  // client has gone or the server stops, and the stream should then return.
  std::function<void(const std::function<bool(std::string_view)>& send)> stream;

  static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static Reply json(int status, const Json& value);

  std::uint64_t body_size() const { return body_file ? file_length : body.size(); }
  const std::string* header(std::string_view name) const;
  void set_header(std::string name, std::string value);  // replaces every earlier value
  void remove_header(std::string_view name);
};

using Handler = std::function<Reply(const RecordedRequest&)>;
// Changes how one request is answered: what the server sees of it, or the reply it makes.
struct Fault {
  std::function<void(RecordedRequest&)> before;  // the recorded request stays as sent
  std::function<void(const RecordedRequest&, Reply&)> after;
};

namespace faults {
Fault none();                                 // this request is answered normally
Fault drop_after(std::uint64_t bytes);        // announces the whole length, sends `bytes`, closes
Fault long_body(std::string extra);           // appends bytes; no Content-Length, ends at close
Fault short_body(std::uint64_t missing);      // drops the last bytes; no Content-Length
Fault status(int code, HeaderList headers = {});  // a small text answer of this status
Fault replace_body(std::string body);          // this body instead, with its own length
Fault set_header(std::string name, std::string value);
Fault remove_header(std::string name);
Fault ignore_range();                         // the whole file with 200 whatever was asked
Fault silent();                               // reads the request, never answers
Fault stall_body(std::uint64_t sent = 0);     // the head and `sent` body bytes, then a stall
Fault wait_for(std::shared_future<void> ready);  // answers once `ready` is set
}  // namespace faults

struct ServedFile {
  std::string body;
  std::optional<std::filesystem::path> path;  // served from disk instead of body when set
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::string content_type = "application/octet-stream";
};

// The answer a file gives to a request (Range, If-Range, 416), without faults.
Reply file_reply(const ServedFile& file, const RecordedRequest& request);

class HttpServer {
 public:
  // Port 0 takes a free one. Bound with SO_REUSEADDR, so a restarted server gets its old port
  // back while the last connections linger.
  explicit HttpServer(std::uint16_t port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path) const;

  void serve_file(const std::string& path, ServedFile file);
  void handle(const std::string& path, Handler handler);
  void redirect(const std::string& path, std::string location, int status = 302);
  // Answers every path that has no handler or file of its own.
  void fallback(Handler handler);
  // Queues faults for the next requests to path, one per request, in order.
  void inject(const std::string& path, std::vector<Fault> faults);
  // Reads request bodies at this many bytes per second (0: as fast as they come), through a small
  // receive buffer, so a sender sees its upload drain at that pace.
  void pace_body_reads(std::uint64_t bytes_per_second);
  // Counts request bodies without keeping them (large uploads in benchmarks).
  void discard_bodies(bool discard);
  // Keeps no record of requests (long-running servers).
  void record_requests(bool record);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;

 private:
  struct State;
  void accept_loop();
  void serve_connection(int fd);
  Reply answer(const RecordedRequest& sent);

  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace kanvo::testing
