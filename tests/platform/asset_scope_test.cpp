/*
 * Checks which local files a page may load and the loopback HTTP server that delivers them. The
 * first tests are tables for the two pure functions, glob matching and range parsing. The server
 * tests then share one AssetScope with a running AssetServer and talk to it over plain sockets,
 * since they need control over raw paths, silent connections and timing. The last tests ask the
 * scope directly, about folders added while running and about the narrower rule for opening
 * folders. The test that uses up the descriptors changes a limit of the whole process and has to
 * put it back.
 */
#include "platform/asset_scope.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/asset_server.h"
#include "base/posix_io.h"
#include "support/temp_app_dir.h"

namespace kanvo::platform {
namespace {

using kanvo::testing::TempAppDirTest;
using kanvo::testing::write_file;

TEST(GlobMatch, SegmentsAndDoubleStars) {
  struct Case {
    std::string pattern;
    std::string path;
    bool match;
  };
  const std::vector<Case> cases = {
      {"/a/**/*", "/a/b.png", true},
      {"/a/**/*", "/a/x/y/b.png", true},
      {"/a/**/*", "/a", false},
      {"/a/**/*", "/ab/c.png", false},
      {"**/Combination/Presets/**/*", "/x/y/Combination/Presets/p/cover.jpg", true},
      {"**/Combination/Presets/**/*", "/x/Combination/Other/p.jpg", false},
      {"/h/*.png", "/h/a.png", true},
      {"/h/*.png", "/h/d/a.png", false},
      {"/h/a?c", "/h/abc", true},
      {"/app/com.molan.tevani/presets/**/*", "/app/com.molan.tevani/presets/downloads/x.zip", true},
      {"/h/a\\?c/*", "/h/a?c/x", true},
      {"/h/a\\?c/*", "/h/abc/x", false},
      {"/h/\\*/*", "/h/*/x", true},
      {"/h/\\*/*", "/h/other/x", false},
      {"/h/a\\\\b/*", "/h/a\\b/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(ParseRange, TheFormsAMediaElementSends) {
  struct Case {
    std::string header;
    RangeOutcome outcome;
    std::uint64_t first;
    std::uint64_t last;
  };
  // Read against a size of 1000, with both ends inclusive. "-100" means the last hundred bytes,
  // 1000 - 100 = 900 to 999, and "-5000" is cut to the whole size. An end beyond the file is
  // pulled back to 999, but a start of 1000 is past the last byte and cannot be met. Reversed,
  // multiple, malformed or foreign ranges are ignored, and the whole file is sent.
  const std::vector<Case> cases = {
      {"", RangeOutcome::Whole, 0, 0},
      {"bytes=0-99", RangeOutcome::Partial, 0, 99},
      {"bytes=100-", RangeOutcome::Partial, 100, 999},
      {"bytes=-100", RangeOutcome::Partial, 900, 999},
      {"bytes=-5000", RangeOutcome::Partial, 0, 999},
      {"bytes=990-2000", RangeOutcome::Partial, 990, 999},
      {"bytes=1000-", RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=5-2", RangeOutcome::Whole, 0, 0},
      {"bytes=0-1,5-6", RangeOutcome::Whole, 0, 0},
      {"items=0-1", RangeOutcome::Whole, 0, 0},
      {"bytes=x-1", RangeOutcome::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    const auto answer = parse_range(c.header, 1000);
    EXPECT_EQ(answer.outcome, c.outcome) << c.header;
    // For the other outcomes the zeros in the table are only fillers, so the range is not
    // compared.
    if (c.outcome == RangeOutcome::Partial) {
      EXPECT_EQ(answer.range.first, c.first) << c.header;
      EXPECT_EQ(answer.range.last, c.last) << c.header;
    }
  }
}

// A reply as http_get splits it. status stays 0 when the server closed the connection without
// sending a full status line.
struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// The loopback address of "http://127.0.0.1:<port>".
sockaddr_in loopback(const std::string& origin) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is what follows the last colon; the first one belongs to "http:". The port and the
  // address both have to be in network byte order.
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The caller owns the returned descriptor and has to close it. A failed connect is recorded, but
// the descriptor is still returned.
int connect_to(const std::string& origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(origin);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// Sends one request and reads until the server closes the connection; Content-Length is not looked
// at. A server that kept the connection open would therefore block this call. Each header line in
// extra must bring its own line ending, because only the blank line that ends the headers is added
// here.
HttpReply http_get(const std::string& origin, const std::string& target, const std::string& extra = {}) {
  const int fd = connect_to(origin);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  // MSG_NOSIGNAL makes writing to a connection closed by the server return an error instead of
  // killing the test process with SIGPIPE.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string all;
  char buffer[8192];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) all.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  HttpReply reply;
  const auto split = all.find("\r\n\r\n");
  reply.head = all.substr(0, split);
  reply.body = split == std::string::npos ? "" : all.substr(split + 4);
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9. The
  // size check keeps a short or empty reply from making substr or stoi throw.
  if (all.size() > 12) reply.status = std::stoi(all.substr(9, 3));
  return reply;
}

class AssetServerTest : public TempAppDirTest {};

TEST_F(AssetServerTest, ServesOnlyCanonicalPathsInsideTheScopeWithRanges) {
  std::string picture;
  // A thousand bytes make the range numbers easy to check. The alphabet repeats every 26 bytes, so
  // the first hundred start with 'a' and the last hundred, from offset 900, with 'q'; sending the
  // wrong part is noticed.
  for (int i = 0; i < 1000; ++i) picture += static_cast<char>('a' + i % 26);
  const auto presets = app_data() / "presets";
  write_file(presets / "p" / "cover.png", picture);
  write_file(home() / "secret.txt", "do not serve");
  // The link lies in a permitted folder but leads out of it, so judging by the requested path
  // alone would let it through.
  std::filesystem::create_symlink(home() / "secret.txt", presets / "p" / "link.png");
  const auto added = root() / "elsewhere" / "library";
  write_file(added / "clip.mp4", "video bytes");
  write_file(root() / "elsewhere" / "outside.mp4", "not added");

  auto scope = std::make_shared<AssetScope>(AssetScope::application_patterns(
      {.home = home(), .local_data = local_app_data(), .resources = std::nullopt, .working_dir = root()}));
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();
  // Added after the server has started, which shows that requests consult the shared scope as it
  // is now and not a copy from the start.
  scope->allow_dir(added);
  const auto& base = (*server)->base_url();
  // What the base URL has beyond the origin, the token included. A request target is this prefix
  // followed by the encoded path.
  const std::string prefix = base.substr((*server)->origin().size());
  // Encodes the slashes as well, so the whole file path arrives as a single URL segment. The loop
  // uses unsigned char because isalnum is undefined for negative values, which bytes above 127
  // would be in a signed char.
  auto encoded = [](const std::filesystem::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
      out += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? std::string(1, static_cast<char>(c))
                                                                  : fmt::format("%{:02X}", c);
    }
    return out;
  };

  struct Case {
    std::string name;
    std::string target;
    std::string extra;
    int status;
    std::string body;
    std::string header;
  };
  const std::string cover = encoded(presets / "p" / "cover.png");
  // Both dot-dot cases climb from presets/p to the home folder, once with plain dots and once with
  // dots sent as %2e, and both must be refused. A missing file also gets 403, so the status does
  // not tell it from a forbidden one. The range cases expect 206 with the exact slice, or 416 with
  // the total size when the start lies past the end.
  const std::vector<Case> cases = {
      {"in-scope image", prefix + cover, "", 200, picture, "Content-Type: image/png"},
      {"file elsewhere in HOME", prefix + encoded(home() / "secret.txt"), "", 403, "", ""},
      {"dot-dot segment", prefix + encoded(presets / "p" / ".." / ".." / ".." / "home" / "secret.txt"), "", 403, "", ""},
      {"encoded dots", prefix + encoded(presets / "p") + "%2F%2e%2e%2F%2e%2e%2F%2e%2e%2Fhome%2Fsecret.txt", "", 403, "", ""},
      {"link out of a scoped folder", prefix + encoded(presets / "p" / "link.png"), "", 403, "", ""},
      {"folder added at run time", prefix + encoded(added / "clip.mp4"), "", 200, "video bytes",
       "Content-Type: video/mp4"},
      {"beside the added folder", prefix + encoded(root() / "elsewhere" / "outside.mp4"), "", 403, "", ""},
      {"missing file", prefix + encoded(presets / "p" / "none.png"), "", 403, "", ""},
      {"wrong token", "/0000/" + cover, "", 403, "", ""},
      {"first hundred bytes", prefix + cover, "Range: bytes=0-99\r\n", 206, picture.substr(0, 100),
       "Content-Range: bytes 0-99/1000"},
      {"last hundred bytes", prefix + cover, "Range: bytes=-100\r\n", 206, picture.substr(900),
       "Content-Range: bytes 900-999/1000"},
      {"past the end", prefix + cover, "Range: bytes=1000-\r\n", 416, "", "Content-Range: bytes */1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = http_get((*server)->origin(), c.target, c.extra);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_EQ(reply.body, c.body);
    if (!c.header.empty()) {
      EXPECT_NE(reply.head.find(c.header), std::string::npos) << reply.head;
    }
  }
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:"));
  // The prefix counts the slashes around the token too, so the token itself is a little shorter
  // than the prefix.
  EXPECT_GE(prefix.size(), 40U) << "the token must be long enough not to be guessed";
}

// Leaves slashes as they are, unlike the helper in the test above, so the server sees both ways of
// writing a path. It works byte by byte, which lets a name that is not UTF-8 through: the byte E9
// becomes %E9.
std::string percent_encoded(const std::filesystem::path& path) {
  std::string out;
  for (unsigned char c : path.string()) {
    out += std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '/' ? std::string(1, static_cast<char>(c))
                                                                            : fmt::format("%{:02X}", c);
  }
  return out;
}

TEST_F(AssetServerTest, FolderNamesAndFileNamesAreTakenLiterally) {
  const auto library = root() / "library";
  // Each folder with a glob character in its name has a neighbour which that name, read as a
  // pattern, would match: a?b next to aXb, and * next to star-neighbour. The different contents
  // show which file was really sent.
  write_file(library / "a?b" / "in.png", "question");
  write_file(library / "aXb" / "in.png", "neighbour");
  write_file(library / "*" / "in.png", "star");
  write_file(library / "star-neighbour" / "in.png", "other");
  write_file(library / "plain" / "a+b.png", "plus");
  write_file(library / "plain" / "a b.png", "space");
  // Raw bytes that are not valid UTF-8. Each hex escape ends at the next character that is no hex
  // digit, here a backslash, a dash or a dot.
  write_file(library / "plain" / "\xff\xfe-latin1-\xe9.png", "not utf-8");

  // Without patterns, only the folders added on the next line are open.
  auto scope = std::make_shared<AssetScope>(std::vector<std::string>{});
  for (const char* folder : {"a?b", "*", "plain"}) scope->allow_dir(library / folder);
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();
  const std::string prefix = (*server)->base_url().substr((*server)->origin().size());
  const std::string plain = percent_encoded(library / "plain");

  struct Case {
    std::string name;
    std::string target;  // after the token
    int status;
    std::string body;
  };
  // A plus sign in a path is a plus sign and not a blank as in form data. As both "a+b.png" and "a
  // b.png" exist, a wrong decoding would show up as the body "space" and not merely as an error.
  const std::vector<Case> cases = {
      {"folder with a question mark", percent_encoded(library / "a?b" / "in.png"), 200, "question"},
      {"the name the question mark would match", percent_encoded(library / "aXb" / "in.png"), 403, ""},
      {"folder called star", percent_encoded(library / "*" / "in.png"), 200, "star"},
      {"the names the star would match", percent_encoded(library / "star-neighbour" / "in.png"), 403, ""},
      {"plus sign sent as it is", plain + "/a+b.png", 200, "plus"},
      {"plus sign sent encoded", plain + "/a%2Bb.png", 200, "plus"},
      {"space sent encoded", plain + "/a%20b.png", 200, "space"},
      {"name that is not UTF-8", plain + "/%FF%FE-latin1-%E9.png", 200, "not utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = http_get((*server)->origin(), prefix + c.target);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_EQ(reply.body, c.body);
  }
}

// The reply's bytes, or empty when nothing came within `wait`.
std::string receive_within(int fd, std::chrono::milliseconds wait) {
  // Splits the wait into seconds and microseconds: 500 ms become 0 s and 500000 µs. The limit
  // holds for each recv separately, so it starts anew after every piece that arrives. The loop
  // ends when the peer closes, on an error, or after that much silence.
  timeval timeout{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string all;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) all.append(buffer, static_cast<std::size_t>(got));
  return all;
}

// With two threads allowed, two silent connections must make a third one wait, neither refused nor
// dropped, until one of them closes.
TEST_F(AssetServerTest, ConnectionsBeyondTheLimitWaitForAFreeThread) {
  write_file(root() / "lib" / "a.png", "picture");
  auto scope = std::make_shared<AssetScope>(std::vector<std::string>{});
  scope->allow_dir(root() / "lib");
  auto server = AssetServer::start(scope, {.max_connections = 2});
  ASSERT_TRUE(server) << server.error();
  const auto& origin = (*server)->origin();
  const std::string target = (*server)->base_url().substr(origin.size()) + percent_encoded(root() / "lib" / "a.png");

  // Two connections that never send a request hold both threads.
  posix_io::UniqueFd idle_one(connect_to(origin));
  posix_io::UniqueFd idle_two(connect_to(origin));
  // Connected last, so the idle ones are ahead of it. The kernel completes the connection and
  // takes in the request even while no thread serves it, so connecting and sending succeed here.
  posix_io::UniqueFd waiting(connect_to(origin));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(posix_io::send_all(waiting.get(), request.data(), request.size()));
  // Half a second without a byte shows that the request is queued and not answered by an extra
  // thread.
  EXPECT_EQ(receive_within(waiting.get(), std::chrono::milliseconds(500)), "");

  // Closing the idle connection ends its thread's wait for a request. The time allowed below is
  // generous, so a slow machine does not fail the test.
  idle_one.reset();
  const std::string reply = receive_within(waiting.get(), std::chrono::milliseconds(10000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  // The body comes right after the blank line, so this also checks that nothing follows the file's
  // content.
  EXPECT_TRUE(reply.ends_with("\r\n\r\npicture")) << reply;
}

// CPU time the named thread of this process has used, in clock ticks.
long thread_ticks(const std::string& name) {
  // Linux keeps one folder per thread here. A thread's comm file ends with a line feed, hence the
  // one added to the name in the comparison.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (kanvo::testing::read_file(task.path() / "comm") != name + "\n") continue;
    const std::string stat = kanvo::testing::read_file(task.path() / "stat");
    // The second field is the thread's name in brackets and may itself hold blanks or brackets, so
    // counting starts after the last closing bracket. Skipping that bracket and the blank leaves
    // the text at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // i is the field's number as the proc manual page counts them: 14 is user time and 15 is
    // system time, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  ADD_FAILURE() << "no thread called " << name;
  return 0;
}

// Uses up every descriptor for a second while a client is waiting, then checks that the listener
// neither burned processor time nor lost the connection.
TEST_F(AssetServerTest, OutOfDescriptorsTheListenerPausesInsteadOfSpinning) {
  write_file(root() / "lib" / "a.png", "picture");
  auto scope = std::make_shared<AssetScope>(std::vector<std::string>{});
  scope->allow_dir(root() / "lib");
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();
  const auto& origin = (*server)->origin();
  const std::string target = (*server)->base_url().substr(origin.size()) + percent_encoded(root() / "lib" / "a.png");
  // One request is served first. UBSan's check of a polymorphic object reads its type through a
  // pipe the first time it meets it; with no descriptor left it would call every new one invalid.
  // Served once before, the road of the queued request holds no new type.
  ASSERT_EQ(http_get(origin, target).status, 200);
  // Taken after the first request, so that only the time spent from here on is measured.
  const long before = thread_ticks("kanvo-assets");

  // The client's socket exists before the descriptors run out; the server's accept then
  // fails with EMFILE for as long as they stay used up.
  posix_io::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The limit applies to descriptor numbers and not to how many are open, so it is set just above
  // the highest number in use. With 20 as the highest, the limit becomes 28 and the last number
  // allowed is 27, which leaves only a few to fill.
  int highest = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(fd.path().filename().string()));
  }
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> held;
  // Opens until it fails, which also fills gaps among the lower numbers, so that accept finds no
  // free number at all.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  const sockaddr_in address = loopback(origin);
  // The kernel completes the connection from the listen queue without the server's accept. The
  // result is only stored here: an ASSERT at this point would leave the test with the descriptors
  // still used up and the limit still lowered.
  const int connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int fd : held) ::close(fd);
  // Only the soft limit was lowered, and a process may raise that again up to its hard limit
  // without special rights.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_EQ(connected, 0);

  // A second of failing accepts took next to no processor time (a spinning loop takes it all).
  const long used = thread_ticks("kanvo-assets") - before;
  // A tenth of a second of processor time. At the usual 100 ticks per second that is 10 ticks,
  // while a loop that never paused would use about 100.
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 10) << used << " ticks";
  // With descriptors back, the queued request is answered.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(posix_io::send_all(client.get(), request.data(), request.size()));
  const std::string reply = receive_within(client.get(), std::chrono::milliseconds(10000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
}

}  // namespace
}  // namespace kanvo::platform

namespace kanvo::platform {
namespace {

class AddedScopeTest : public kanvo::testing::TempAppDirTest {};

// Starts from a scope without patterns, so each permitted path below goes back to one of the three
// additions.
TEST_F(AddedScopeTest, FoldersAndSingleFilesAddedWhileRunning) {
  const auto starred = root() / "lib[*]";  // glob characters in a real folder name are literal
  const auto library = root() / "library";
  write_file(starred / "a.mp4", "a");
  write_file(root() / "libX" / "b.mp4", "b");
  write_file(library / "one.png", "1");
  write_file(library / "two.png", "2");
  write_file(root() / "lib[*]-2" / "c.png", "c");
  std::filesystem::create_directory_symlink(library, root() / "link-to-library");
  AssetScope scope({});
  ASSERT_TRUE(scope.allow_dir(starred));
  ASSERT_TRUE(scope.allow_dir(root() / "later"));  // need not exist yet
  // Added through a link: the file is matched by its canonical path.
  ASSERT_TRUE(scope.allow_file(root() / "link-to-library" / "one.png"));
  // Created only after its folder was added, so the scope must judge the path at the time of the
  // question and not from a listing made when the folder was added.
  write_file(root() / "later" / "d" / "e.png", "e");

  struct Case {
    std::string name;
    std::filesystem::path path;
    bool allowed;
  };
  // A single file opens just itself and not its neighbours, and it may be asked for by its real
  // path or through the link, as both lead to the same canonical path. lib[*]-2 begins with the
  // text of the added folder's name but is a folder of its own.
  const std::vector<Case> cases = {
      {"inside the starred folder", starred / "a.mp4", true},
      {"a folder the stars would match", root() / "libX" / "b.mp4", false},
      {"created below a folder added before it existed", root() / "later" / "d" / "e.png", true},
      {"the single file", library / "one.png", true},
      {"the single file through the link", root() / "link-to-library" / "one.png", true},
      {"beside the single file", library / "two.png", false},
      {"a sibling sharing the folder's name as prefix", root() / "lib[*]-2" / "c.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path.string()).has_value(), c.allowed) << c.name;

  // Relative and empty paths are refused, and so is one with a zero byte inside. That string needs
  // its explicit length of 4, because without it the text would end at the zero byte and be the
  // valid path /a.
  EXPECT_FALSE(scope.allow_dir("relative/folder"));
  EXPECT_FALSE(scope.allow_file(""));
  EXPECT_FALSE(scope.allow_file(std::string("/a\0b", 4)));
}

class OpenPathScopeTest : public kanvo::testing::TempAppDirTest {};

// Compares two questions to one scope: resolve_entry accepts folders as well as files, while
// resolve refuses every folder even where the patterns allow it.
TEST_F(OpenPathScopeTest, OnlyBackupsAndCombinationPresetFoldersOpen) {
  const auto backups = app_data() / "backups";
  const auto presets = local_app_data() / "JianyingPro" / "User Data" / "Presets" / "Combination" / "Presets";
  std::filesystem::create_directories(backups / "2026-01-01");
  std::filesystem::create_directories(presets / "p");
  std::filesystem::create_directories(app_data() / "presets");
  write_file(backups / "2026-01-01" / "db.sqlite", "x");
  write_file(home() / "notes.txt", "x");
  // Lies in the permitted backups folder but leads to the home folder, so it must be judged by its
  // target.
  std::filesystem::create_directory_symlink(home(), backups / "home-link");
  const AssetScope scope(AssetScope::open_path_patterns(
      {.home = home(), .local_data = local_app_data(), .resources = std::nullopt, .working_dir = root()}));
  struct Case {
    std::string name;
    std::filesystem::path path;
    bool allowed;
  };
  // The backups folder itself must open and not just what lies in it. The path with dots leads to
  // the application's presets folder, which exists, so it is refused for its place and not for
  // being absent. The missing folder is refused although its name would lie in backups.
  const std::vector<Case> cases = {
      {"the backups folder", backups, true},
      {"a folder in backups", backups / "2026-01-01", true},
      {"a file in backups", backups / "2026-01-01" / "db.sqlite", true},
      {"a combination preset folder", presets / "p", true},
      {"the home folder", home(), false},
      {"a file in the home folder", home() / "notes.txt", false},
      {"another application folder", app_data() / "presets", false},
      {"dots out of backups", backups / ".." / "presets", false},
      {"a link out of backups", backups / "home-link", false},
      {"a missing folder in backups", backups / "missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope.resolve_entry(c.path.string()).has_value(), c.allowed) << c.name;
    // Pictures are never folders: the asset road keeps refusing them.
    if (std::filesystem::is_directory(c.path)) {
      // is_directory follows links, so the link to the home folder is checked here too. The
      // missing folder is no directory and is left out.
      EXPECT_FALSE(scope.resolve(c.path.string())) << c.name;
    }
  }
}

}  // namespace
}  // namespace kanvo::platform
