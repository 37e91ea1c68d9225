// GET /ai-editing/file over raw sockets on the application's own routes: byte ranges, the
// folders and files it serves, and what it refuses.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_api/local_file.h"
#include "app/all_routes.h"
#include "base/guarded.h"
#include "base/helpers.h"
#include "base/sqlite.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_storage.h"
#include "shell/agent_context.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/unprivileged.h"
#include "workbench_service/local_file_roots.h"
#include "workbench_service/task_registry.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::RawAnswer;
using testing::write_file;

// 17 MiB is 17825792 bytes, more than two pieces of 8 MiB. An open range from 0 or from 5000000
// therefore ends at the piece limit and not at the end of the file.
constexpr std::uint64_t kBigSize = 17 * 1024 * 1024;

// 100 bytes that differ from each other's neighbours, so an offset error shows.
std::string hundred_bytes() {
  std::string bytes;
  // Neighbours lie 7 or 43 apart, starting A, H, O, and all values stay between A and r. The 50
  // values are all used before the pattern starts again.
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('A' + (i * 7) % 50));
  return bytes;
}

// Bytes of the file read independently of the route.
std::string file_slice(const fs::path& path, std::uint64_t start, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // Cut to what was really read, so a slice of an empty or shorter file is compared at its true
  // length instead of being padded with zero bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A sparse file of `size` bytes with marked stretches at a few offsets.
void write_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the full size without writing data; the gaps read as zero bytes.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  // Two marks straddle piece borders: 8388600 lies 8 bytes before the end of the first 8 MiB, and
  // 13388600 lies 8 bytes before the end of a piece that starts at 5000000. A piece that is one
  // byte off then differs. The last mark is 4014 bytes long and starts 4096 before the end, so it
  // does not make the file grow.
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{5'000'000}, std::uint64_t{8'388'600},
                                     std::uint64_t{13'388'600}, size - 4096}) {
    // The filling letter follows from the offset, which gives a, s, m, e and w for the five
    // places, so a stretch read from the wrong place can't pass for another.
    const std::string mark = fmt::format("mark@{}|", offset) + std::string(4000, static_cast<char>('a' + offset % 26));
    ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(mark.size()));
  }
  ::close(fd);
}

// Percent-encodes byte by byte and leaves the slash alone, so a path stays readable in the query.
// A plus becomes %2B, because a bare plus would be decoded as a space, and a zero byte becomes
// %00.
std::string encode_path(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Passing a negative char to std::isalnum is undefined, and bytes above 0x7F are negative
    // where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || ch == '/' || ch == '.' || ch == '-' || ch == '_') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Keeps order and repeats, so comparing the lists also notices a doubled or misplaced header.
std::vector<std::string> header_names(const RawAnswer& answer) {
  std::vector<std::string> names;
  for (const auto& [name, value] : answer.headers) names.push_back(name);
  return names;
}

// Gives each test a media folder inside the data folder, which is served without any registration,
// and a resource folder beside it. The roots outside are added by the tests that need them.
class LocalFileRouteTest : public testing::AgentApiServerTest {
 protected:
  // The server starts last, after the files exist and the resource folder has been set in app_.
  void SetUp() override {
    AgentApiServerTest::SetUp();
    media_ = app_data() / "media";
    write_file(media_ / "clip.png", hundred_bytes());
    write_file(media_ / "clip.mp3", hundred_bytes());
    write_file(media_ / "clip.json", hundred_bytes());
    write_file(media_ / "small.mp4", hundred_bytes());
    // An empty file has no byte that a range could name, so both kinds of type get one for the
    // table.
    write_file(media_ / "empty.mp4", "");
    write_file(media_ / "empty.png", "");
    write_sparse(media_ / "big.mp4", kBigSize);
    app_.resource_dir = root() / "resources-folder";
    start_server(build_all_agent_api_routes());
  }

  // Takes any path as raw bytes and encodes it. The extra headers are complete lines such as
  // "Range: bytes=0-0".
  RawAnswer fetch(const fs::path& path, const std::vector<std::string>& headers = {}) const {
    return request("GET", "/ai-editing/file?path=" + encode_path(path.native()), {}, headers);
  }

  // Sends the query exactly as written, for the tests in which the encoding itself matters.
  RawAnswer fetch_text(std::string_view query) const {
    return request("GET", fmt::format("/ai-editing/file?{}", query));
  }

  // Lies in the resource folder and so outside the data folder; its files are served as a root of
  // their own.
  fs::path kit() const { return root() / "resources-folder" / "kanvo-agent-kit"; }

  fs::path media_;
};

// One request with its expected answer. The start and length say which slice of the file the body
// must equal, also where the answer is the whole file.
struct RangeCase {
  std::string file;
  std::string range;  // empty: no Range header
  int status;
  std::string content_range;  // empty: no Content-Range header
  std::uint64_t start;
  std::uint64_t length;
};

// Two families show. Images and JSON answer 206 only for a range they can use and otherwise send
// the whole file with 200. Sound and video answer 206 even without a usable range, starting at
// byte 0, and send at most 8388608 bytes at a time. Empty files answer 200 in both families,
// because no Content-Range could describe them.
TEST_F(LocalFileRouteTest, RangesFollowTheTable) {
  const std::uint64_t big = kBigSize;
  // An end past the file is cut, so 90-200 of 100 bytes gives 90-99, and a suffix longer than the
  // file gives all of it. Signs and spaces around the numbers are accepted; a reversed range, a
  // list, another unit or a number beyond 64 bits is not usable. For the big file -9000000 starts
  // at 17825792 - 9000000 = 8825792 and is cut to one piece, ending at 17214399.
  const std::vector<RangeCase> cases = {
      {"clip.png", "bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"clip.png", "bytes=-50", 206, "bytes 50-99/100", 50, 50},
      {"clip.png", "bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"clip.png", "bytes=90-200", 206, "bytes 90-99/100", 90, 10},
      {"clip.png", "bytes=+5-+6", 206, "bytes 5-6/100", 5, 2},
      {"clip.png", "bytes= 3 - 4", 206, "bytes 3-4/100", 3, 2},
      {"clip.png", "bytes=200-", 200, "", 0, 100},
      {"clip.png", "", 200, "", 0, 100},
      {"clip.png", "bytes=0-1,5-6", 200, "", 0, 100},
      {"clip.png", "Bytes=0-0", 200, "", 0, 100},
      {"clip.png", "bytes=x-5", 200, "", 0, 100},
      {"clip.png", "bytes=50-10", 200, "", 0, 100},
      {"clip.png", "bytes=-0", 200, "", 0, 100},
      {"clip.png", "bytes=5", 200, "", 0, 100},
      {"clip.png", "bytes=-", 200, "", 0, 100},
      {"clip.png", "bytes=99999999999999999999-", 200, "", 0, 100},
      {"clip.png", "items=0-0", 200, "", 0, 100},
      {"clip.mp3", "bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"clip.mp3", "bytes=-50", 206, "bytes 50-99/100", 50, 50},
      {"clip.mp3", "bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "bytes=90-200", 206, "bytes 90-99/100", 90, 10},
      {"clip.mp3", "bytes=200-", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "bytes=0-1,5-6", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "Bytes=0-0", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "bytes=x-5", 206, "bytes 0-99/100", 0, 100},
      {"clip.mp3", "bytes=50-10", 206, "bytes 0-99/100", 0, 100},
      {"clip.json", "bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"clip.json", "bytes=-50", 206, "bytes 50-99/100", 50, 50},
      {"clip.json", "bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"clip.json", "bytes=90-200", 206, "bytes 90-99/100", 90, 10},
      {"clip.json", "bytes=200-", 200, "", 0, 100},
      {"clip.json", "", 200, "", 0, 100},
      {"empty.mp4", "", 200, "", 0, 0},
      {"empty.mp4", "bytes=0-0", 200, "", 0, 0},
      {"empty.png", "bytes=-5", 200, "", 0, 0},
      {"small.mp4", "", 206, "bytes 0-99/100", 0, 100},
      {"small.mp4", "bytes=0-", 206, "bytes 0-99/100", 0, 100},
      {"big.mp4", "", 206, fmt::format("bytes 0-8388607/{}", big), 0, 8388608},
      {"big.mp4", "bytes=0-", 206, fmt::format("bytes 0-8388607/{}", big), 0, 8388608},
      {"big.mp4", "bytes=5000000-", 206, fmt::format("bytes 5000000-13388607/{}", big), 5000000, 8388608},
      {"big.mp4", "bytes=5000000-5000099", 206, fmt::format("bytes 5000000-5000099/{}", big), 5000000, 100},
      {"big.mp4", fmt::format("bytes={}-", big - 100), 206, fmt::format("bytes {}-{}/{}", big - 100, big - 1, big),
       big - 100, 100},
      {"big.mp4", "bytes=-9000000", 206, fmt::format("bytes {}-{}/{}", big - 9000000, big - 9000000 + 8388607, big),
       big - 9000000, 8388608},
      {"big.mp4", "bytes=0-1,5-6", 206, fmt::format("bytes 0-8388607/{}", big), 0, 8388608},
  };
  const std::string png_type = "image/png";
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.file + " [" + c.range + "]");
    std::vector<std::string> headers;
    // An empty range sends no header at all, which is a different request from one with an empty
    // value.
    if (!c.range.empty()) headers.push_back("Range: " + c.range);
    const fs::path file = media_ / c.file;
    const RawAnswer answer = fetch(file, headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body.size(), c.length);
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print up to 8 MiB of bytes on
    // a mismatch.
    EXPECT_TRUE(answer.body == file_slice(file, c.start, c.length));
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(answer.header("Content-Length"), nullptr);
    EXPECT_EQ(*answer.header("Content-Length"), std::to_string(c.length));
    // The complete list in its order, so an added, lost or moved header fails the test.
    // Content-Range comes last and only with a partial answer.
    std::vector<std::string> expected = {"Content-Type",
                                         "Access-Control-Allow-Origin",
                                         "Access-Control-Allow-Methods",
                                         "Access-Control-Allow-Headers",
                                         "Content-Length",
                                         "Connection",
                                         "Accept-Ranges"};
    if (!c.content_range.empty()) expected.push_back("Content-Range");
    EXPECT_EQ(header_names(answer), expected);
    EXPECT_EQ(*answer.header("Accept-Ranges"), "bytes");
    if (!c.content_range.empty()) {
      ASSERT_NE(answer.header("Content-Range"), nullptr);
      EXPECT_EQ(*answer.header("Content-Range"), c.content_range);
    }
    EXPECT_EQ(answer.reason, c.status == 206 ? "Partial Content" : "OK");
  }
}

TEST_F(LocalFileRouteTest, ContentTypesFollowTheExtension) {
  // Upper and lower case are alike and only the last extension counts, so a.tar.gz is judged by
  // gz. A name such as .png has no extension for std::filesystem, and a lone dot at the end or a
  // byte that is no UTF-8 falls back to the general type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.jpg", "image/jpeg"},   {"a.JPEG", "image/jpeg"},       {"a.png", "image/png"},
      {"a.WebP", "image/webp"},  {"a.gif", "image/gif"},         {"a.webm", "video/webm"},
      {"a.mp4", "video/mp4"},    {"a.MOV", "video/quicktime"},   {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},    {"a.m4a", "audio/mp4"},         {"a.aac", "audio/aac"},
      {"a.json", "application/json; charset=utf-8"},             {"a.tar.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"},                     {".png", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},                    {"a.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    // The folder /x need not exist: this function judges the name and does not open the file.
    EXPECT_EQ(agent_api::local_file_content_type(fs::path("/x") / name), type) << name;
  }
  // Through the route too, where the type comes from the resolved file's name.
  write_file(media_ / "real.MP4", hundred_bytes());
  // The link's own name would give the general type, so video/mp4 below shows that the target's
  // name decides.
  fs::create_symlink(media_ / "real.MP4", media_ / "alias.bin");
  const RawAnswer answer = fetch(media_ / "alias.bin");
  // No Range header was sent; the status is 206 because the resolved file counts as video.
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(*answer.header("Content-Type"), "video/mp4");
}

TEST_F(LocalFileRouteTest, QueryValuesAndRedirects) {
  write_file(media_ / "a+b.png", "plus");

  // A query without the key is a faulty request and gets 400. A key with an empty value is a path
  // that names no file and gets 404, and so does the bare word without an equals sign.
  EXPECT_EQ(fetch_text("other=1").status, 400);
  EXPECT_EQ(fetch_text("other=1").json(), (Json{{"error", "missing_path"}, {"ok", false}}));
  EXPECT_EQ(fetch_text("").json(), (Json{{"error", "missing_path"}, {"ok", false}}));
  EXPECT_EQ(fetch_text("path=").status, 404);
  EXPECT_EQ(fetch_text("path=").json(), (Json{{"error", "file_not_found"}, {"ok", false}}));
  EXPECT_EQ(fetch_text("path").status, 404);

  const std::string folder = encode_path(media_.native());
  EXPECT_EQ(fetch_text(fmt::format("path={}/a%2Bb.png", folder)).body, "plus");
  // The bare plus is decoded to a space, and no file called "a b.png" exists.
  EXPECT_EQ(fetch_text(fmt::format("path={}/a+b.png", folder)).status, 404);
  // The first `path` wins; a decoded key counts.
  EXPECT_EQ(fetch_text(fmt::format("p%61th={}/a%2Bb.png&path=/nowhere", folder)).body, "plus");

  const RawAnswer redirect = fetch_text("path=https%3A%2F%2Fexample.com%2Fv.mp4%3Fa%3D1%26b%3D2");
  EXPECT_EQ(redirect.status, 302);
  ASSERT_NE(redirect.header("Location"), nullptr);
  EXPECT_EQ(*redirect.header("Location"), "https://example.com/v.mp4?a=1&b=2");
  EXPECT_EQ(*fetch_text("path=http://example.com/a+b").header("Location"), "http://example.com/a b");

  // The scheme is compared as written, so other spellings are taken for file paths and not found.
  EXPECT_EQ(fetch_text("path=HTTPS%3A%2F%2Fexample.com%2Fv.mp4").status, 404);
  EXPECT_EQ(fetch_text("path=Http://example.com/v.mp4").status, 404);

  // Line breaks, a tab, DEL and U+0085 in its two UTF-8 bytes. A decoded line break in Location
  // would end the header and let the rest of the value start a new one, so control characters are
  // refused instead of being passed on.
  for (const std::string_view injected :
       {"path=https://example.com/%0D%0AX-Injected:%201", "path=http://example.com/%0AX-Injected:1",
        "path=https://example.com/%09tab", "path=https://example.com/%7F", "path=https://example.com/%C2%85"}) {
    SCOPED_TRACE(injected);
    const RawAnswer refused = fetch_text(injected);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), (Json{{"error", "invalid_redirect"}, {"ok", false}}));
    EXPECT_EQ(refused.header("X-Injected"), nullptr);
    EXPECT_EQ(refused.header("Location"), nullptr);
  }
}

TEST_F(LocalFileRouteTest, ServesEveryKindOfRootAndRefusesTheRest) {
  // Lies beside the data folder, so what is served from here is served because of the entry made
  // for it below.
  const fs::path away = root() / "away";
  // The library base folder moved out of the data folder, and a library recorded elsewhere.
  ASSERT_TRUE(material_store::write_sucai_libraries_dir(away / "library-base"));
  write_file(away / "library-base" / "lib" / "v.mp4", "base");
  write_file(away / "other-library" / "v.mp4", "library");
  write_file(away / "loose" / "material.mp4", "material");
  {
    // The block closes the database before the route reads it.
    auto db = material_store::open_sucai_db();
    ASSERT_TRUE(db.has_value()) << db.error();
    // The material belongs to lib_001, but its path is outside that library's root_path. It is
    // served because of its own record.
    ASSERT_TRUE(db->exec(fmt::format(
        "INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES ('lib_001', 'L', '{}', 1, 1);"
        "INSERT INTO materials (id, library_id, path, relative_path, created_at, updated_at) VALUES "
        "('src_0001', 'lib_001', '{}', '', 1, 1);",
        (away / "other-library").native(), (away / "loose" / "material.mp4").native())));
  }
  // A registered task whose plan names a source video outside its folder.
  write_file(away / "task" / "input" / "source.mp3", "task");
  write_file(away / "sources" / "talk.mp4", "source");
  write_file(away / "task" / "output" / "video_template_plan.json",
             Json{{"source_video", {{"file_path", (away / "sources" / "talk.mp4").native()}}}}.dump());
  // Opening the task enters its folder in the registry file named by the last argument, which is
  // where the route finds it.
  const auto opened = workbench_service::open_response(Json{{"task_dir", (away / "task").native()}}.dump(),
                                                       "http://127.0.0.1:1",
                                                       workbench_service::editing_workbench_task_index_path());
  ASSERT_EQ(opened.status, 200) << opened.value.dump();
  // The context's drafts folder and the two folders of the agent context file.
  {
    // The block releases the lock before the first request, whose route reads the same context.
    auto ctx = context_->lock(shell::kAgentContextLockBroken);
    ASSERT_TRUE(ctx.has_value());
    (*ctx)->draft_output_dir = (away / "drafts").native();
  }
  write_file(away / "drafts" / "d" / "cover.png", "drafts");
  // The two folders named in this file become roots, while the file itself stays refused. Its
  // drafts folder differs from the one in the context, so each source is checked separately.
  write_file(app_data() / "agent-context.json",
             Json{{"paths", {{"preset_dir", (away / "presets").native()},
                             {"draft_output_dir", (away / "context-drafts").native()}}}}
                 .dump());
  write_file(away / "presets" / "p.json", "presets");
  write_file(away / "context-drafts" / "c.json", "context-drafts");
  write_file(kit() / "skills" / "s.json", "kit");
  write_file(app_data() / "data.json", "data");
  // A link elsewhere that ends inside a root, and one inside a root that leads out.
  write_file(home() / "private.json", "private");
  fs::create_directories(away / "links");
  // These links test that the resolved target decides: one outside leads to a served file, and
  // those inside lead to private ones.
  fs::create_symlink(app_data() / "data.json", away / "links" / "in.json");
  fs::create_symlink(home() / "private.json", app_data() / "out.json");
  fs::create_symlink(home(), app_data() / "home-link");
  write_file(app_data() / "webview" / "data" / "localstorage" / "x.json", "keys");
  // SQLite keeps recent content in the files beside the database too, so they must be refused
  // along with it.
  for (const std::string_view secret : {"client-settings.sqlite3", "client-settings.sqlite3-wal",
                                        "client-settings.sqlite3-shm", "client-settings.sqlite3-journal"}) {
    write_file(app_data() / secret, "secret");
  }
  fs::create_symlink(app_data() / "agent-context.json", away / "links" / "context.json");

  // Besides one file for each root, the list holds paths with a dot, with two dots and through a
  // link, since the route judges where a path ends and not how it is spelled.
  const std::vector<std::pair<fs::path, std::string>> served = {
      {app_data() / "data.json", "data"},
      {kit() / "skills" / "s.json", "kit"},
      {away / "library-base" / "lib" / "v.mp4", "base"},
      {away / "other-library" / "v.mp4", "library"},
      {away / "task" / "input" / "source.mp3", "task"},
      {away / "drafts" / "d" / "cover.png", "drafts"},
      {away / "presets" / "p.json", "presets"},
      {away / "context-drafts" / "c.json", "context-drafts"},
      {away / "loose" / "material.mp4", "material"},
      {away / "loose" / "." / "material.mp4", "material"},
      {away / "sources" / "talk.mp4", "source"},
      {away / "links" / "in.json", "data"},
      {app_data() / "media" / ".." / "data.json", "data"},
  };
  for (const auto& [path, body] : served) {
    SCOPED_TRACE(path.native());
    const RawAnswer answer = fetch(path);
    // JSON and images answer 200, sound and video 206, and the list mixes both.
    EXPECT_TRUE(answer.status == 200 || answer.status == 206) << answer.status;
    EXPECT_EQ(answer.body, body);
  }

  // Folders, a device and a relative path are refused, as are files whose resolved place is
  // outside the roots or reserved. Most of the named files exist, so their 404 comes from the rule
  // and not from absence. The entry with the zero byte is built with an explicit length so that
  // the byte is kept.
  const std::vector<std::string> refused = {
      app_data().native(),
      (away / "other-library").native(),
      (home() / "private.json").native(),
      (app_data() / "out.json").native(),
      (app_data() / "home-link" / "private.json").native(),
      (app_data() / ".." / ".." / "home" / "private.json").native(),
      (away / "loose" / "other.mp4").native(),
      (app_data() / "missing.json").native(),
      (app_data() / "agent-context.json").native(),
      (away / "links" / "context.json").native(),
      (app_data() / "client-settings.sqlite3").native(),
      (app_data() / "client-settings.sqlite3-wal").native(),
      (app_data() / "client-settings.sqlite3-shm").native(),
      (app_data() / "client-settings.sqlite3-journal").native(),
      (app_data() / "webview" / "data" / "localstorage" / "x.json").native(),
      (app_data() / "data.json").native() + std::string(1, '\0'),
      "/dev/zero",
      "relative.json",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const RawAnswer answer = fetch(fs::path(path));
    EXPECT_EQ(answer.status, 404);
    // A refused file and an absent one get the same answer, so a caller can't learn from it that a
    // private file exists.
    EXPECT_EQ(answer.json(), (Json{{"error", "file_not_found"}, {"ok", false}}));
  }
  EXPECT_EQ(fetch_text("path=%00").status, 404);
  // System calls end a path at the zero byte and would open data.json, while the name seems to end
  // in .png. Such a value must be refused before it gets that far.
  EXPECT_EQ(fetch_text("path=" + encode_path(app_data().native()) + "%2Fdata.json%00.png").status, 404);
}

// The analysis and preview rows, the pages and the handwrite preview read files a request
// names too: none of them hands out the keys or the session, directly or through a link.
TEST_F(LocalFileRouteTest, EveryPathTakingRouteRefusesKeysAndTheSession) {
  // Valid JSON on purpose: a row that did read it could parse it and send it back. The value
  // inside is the marker searched for in each answer.
  const std::string keys = R"({"api_key":"sk-secret"})";
  write_file(app_data() / "agent-context.json", keys);
  write_file(app_data() / "client-settings.sqlite3-journal", keys);
  const fs::path task = root() / "away" / "task";
  write_file(task / "input" / "source.mp4", hundred_bytes());
  const auto opened = workbench_service::open_response(Json{{"task_dir", task.native()}}.dump(), "http://127.0.0.1:1",
                                                       workbench_service::editing_workbench_task_index_path());
  ASSERT_EQ(opened.status, 200) << opened.value.dump();
  const std::string task_id = opened.value.value("task_id", "");
  ASSERT_FALSE(task_id.empty());
  // This link sits in a registered task's folder, and the ones below in the page folder and the
  // handwrite assets, so each route is asked for a name inside its own folder that leads to a
  // protected file.
  fs::create_symlink(app_data() / "agent-context.json", task / "scene.png");
  const fs::path pages = kit() / "tools" / "editing-workbench" / "public";
  fs::create_directories(pages);
  fs::create_symlink(app_data() / "agent-context.json", pages / "keys.json");
  const fs::path hand = kit() / "skills" / "kanvo-handwrite-motion-skill" / "assets";
  fs::create_directories(hand);
  fs::create_symlink(app_data() / "client-settings.sqlite3-journal", hand / "journal.json");

  // Three rows for each of the two protected files, then one target for each of the three links,
  // nine in all.
  std::vector<std::string> targets;
  for (const std::string_view name : {"agent-context.json", "client-settings.sqlite3-journal"}) {
    const std::string file = encode_path((app_data() / name).native());
    targets.push_back("/ai-editing/video-template/analysis?analysis_file=" + file);
    targets.push_back("/ai-editing/video-template/preview?analysis_file=" + file);
    targets.push_back("/ai-editing/file?path=" + file);
  }
  targets.push_back("/ai-editing/workbench/assets/keys.json");
  targets.push_back("/kanvo/handwrite-preview/journal.json");
  targets.push_back("/ai-editing/handwrite-preview/api/file?task_id=" + task_id + "&name=scene.png");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const RawAnswer answer = request("GET", target);
    // The routes refuse with different statuses, so any error will do. The body is searched as
    // well, because an error message could quote what was read.
    EXPECT_GE(answer.status, 400);
    EXPECT_EQ(answer.body.find("sk-secret"), std::string::npos) << answer.body;
  }
}

TEST_F(LocalFileRouteTest, RegistryChangesTakeEffectAtOnce) {
  const fs::path task = root() / "away" / "task";
  write_file(task / "input" / "source.mp4", hundred_bytes());
  const fs::path index = workbench_service::editing_workbench_task_index_path();
  // The file exists already; without a registered task its folder is no root.
  EXPECT_EQ(fetch(task / "input" / "source.mp4").status, 404);
  ASSERT_EQ(
      workbench_service::open_response(Json{{"task_dir", task.native()}}.dump(), "http://127.0.0.1:1", index).status,
      200);
  EXPECT_EQ(fetch(task / "input" / "source.mp4").status, 206);
  // Rewritten in place with the same size: the task's folder is gone from the registry.
  std::string text = testing::read_file(index);
  // Both words have six characters, so the registry keeps its size and only its content changes. A
  // route that relied on the size to notice changes would still serve the file.
  const std::size_t at = text.find("/away/");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 6, "/gone/");
  {
    // Opened for reading and writing together, which overwrites in place. An output stream alone
    // would empty the file first.
    std::ofstream out(index, std::ios::binary | std::ios::in | std::ios::out);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  EXPECT_EQ(fetch(task / "input" / "source.mp4").status, 404);
  // A registry that is missing altogether means that no tasks are registered; the request is still
  // answered normally.
  fs::remove(index);
  EXPECT_EQ(fetch(task / "input" / "source.mp4").status, 404);
}

TEST_F(LocalFileRouteTest, ContextFolderIsSkippedWhenItsLockIsBroken) {
  const fs::path drafts = root() / "away" / "drafts";
  write_file(drafts / "cover.png", "drafts");
  {
    auto ctx = context_->lock(shell::kAgentContextLockBroken);
    ASSERT_TRUE(ctx.has_value());
    (*ctx)->draft_output_dir = drafts.native();
  }
  EXPECT_EQ(fetch(drafts / "cover.png").status, 200);
  try {
    // The guard has to be alive when the exception leaves the block: its release during unwinding
    // is what marks the lock as broken.
    auto ctx = context_->lock(shell::kAgentContextLockBroken);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(context_->is_broken());
  // The drafts folder is known through the context alone, so it drops out, while the next line
  // shows that the other roots still serve.
  EXPECT_EQ(fetch(drafts / "cover.png").status, 404);
  EXPECT_EQ(fetch(media_ / "clip.png").status, 200);
}

TEST_F(LocalFileRouteTest, CreatesNoMaterialDatabase) {
  // A path outside all roots makes the route look through its sources. Looking must not create the
  // database or even its folder.
  EXPECT_EQ(fetch(root() / "elsewhere.png").status, 404);
  EXPECT_FALSE(fs::exists(material_store::sucai_db_path()));
  EXPECT_FALSE(fs::exists(material_store::sucai_db_path().parent_path()));
}

TEST_F(LocalFileRouteTest, UnreadableFileIsAReadFailure) {
  write_file(media_ / "locked.json", "x");
  fs::permissions(media_ / "locked.json", fs::perms::none);
  // Root reads every file, and the server's thread does not follow a fork: the route runs
  // directly in the unprivileged part.
  kanvo::testing::run_unprivileged([&](const fs::path&) {
    // Called without a server, with the query still encoded and no Range header, in the form the
    // route would get it.
    const auto answer = agent_api::handle_agent_local_file(&app_, context_, "path=" + encode_path((media_ / "locked.json").native()),
                                                           {}, workbench_service::local_file_task_roots());
    const auto* json = std::get_if<agent_api::JsonAnswer>(&answer);
    ASSERT_NE(json, nullptr);
    // The file was found inside a root and failed only on opening, so the answer is 400 with the
    // system's reason and not the 404 of an unknown file.
    EXPECT_EQ(json->status, 400);
    EXPECT_EQ(json->value, (Json{{"error", "读取文件失败：Permission denied"}, {"ok", false}}));
  });
}

TEST(LocalFileRangeTest, RangeIsSentFromDiskAndOneThatFallsShortGivesNothing) {
  testing::TempDir dir;
  write_file(dir.path() / "a.mp4", "0123456789");
  // The numbers are the file size, then first and last byte, both included: 2 to 4 of 10 gives
  // three bytes, "234".
  const auto whole = agent_api::range_response_for_file(dir.path() / "a.mp4", "video/mp4", 10, 2, 4);
  ASSERT_TRUE(whole.has_value());
  const auto& file = std::get<agent_api::FileAnswer>(*whole);
  EXPECT_EQ(file.status, 206);
  // Held as a stretch of the open file, not read into memory.
  EXPECT_EQ(file.body, "");
  ASSERT_TRUE(file.stretch.has_value());
  EXPECT_EQ(file.stretch->offset, 2U);
  EXPECT_EQ(file.stretch->length, 3U);
  char bytes[3] = {};
  // Reads through the descriptor that the answer holds, at the stretch's offset, as a sender
  // would.
  ASSERT_EQ(::pread(file.stretch->file->get(), bytes, 3, 2), 3);
  EXPECT_EQ(std::string(bytes, 3), "234");
  EXPECT_EQ(file.extra_headers,
            (std::vector<std::pair<std::string, std::string>>{{"Accept-Ranges", "bytes"},
                                                               {"Content-Range", "bytes 2-4/10"}}));
  // The caller claims 20 bytes, but the file has 10. From offset 8 only two of the eight bytes
  // asked for exist, so no answer is given rather than one whose length would be false.
  EXPECT_FALSE(agent_api::range_response_for_file(dir.path() / "a.mp4", "video/mp4", 20, 8, 15).has_value());
  // A file that can't be opened gives nothing in the same way, and the caller has to turn that
  // into an error.
  EXPECT_FALSE(agent_api::range_response_for_file(dir.path() / "none.mp4", "video/mp4", 10, 0, 1).has_value());
}

}  // namespace
}  // namespace kanvo
