#include "platform/asset_scope.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/asset_server.h"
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
    if (c.outcome == RangeOutcome::Partial) {
      EXPECT_EQ(answer.range.first, c.first) << c.header;
      EXPECT_EQ(answer.range.last, c.last) << c.header;
    }
  }
}

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

HttpReply http_get(const std::string& origin, const std::string& target, const std::string& extra = {}) {
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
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
  if (all.size() > 12) reply.status = std::stoi(all.substr(9, 3));
  return reply;
}

class AssetServerTest : public TempAppDirTest {};

TEST_F(AssetServerTest, ServesOnlyCanonicalPathsInsideTheScopeWithRanges) {
  std::string picture;
  for (int i = 0; i < 1000; ++i) picture += static_cast<char>('a' + i % 26);
  const auto presets = app_data() / "presets";
  write_file(presets / "p" / "cover.png", picture);
  write_file(home() / "secret.txt", "do not serve");
  std::filesystem::create_symlink(home() / "secret.txt", presets / "p" / "link.png");
  const auto added = root() / "elsewhere" / "library";
  write_file(added / "clip.mp4", "video bytes");
  write_file(root() / "elsewhere" / "outside.mp4", "not added");

  auto scope = std::make_shared<AssetScope>(AssetScope::application_patterns(
      {.home = home(), .local_data = local_app_data(), .resources = std::nullopt, .working_dir = root()}));
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();
  scope->allow_dir(added);
  const auto& base = (*server)->base_url();
  const std::string prefix = base.substr((*server)->origin().size());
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
  EXPECT_GE(prefix.size(), 40U) << "the token must be long enough not to be guessed";
}

}  // namespace
}  // namespace kanvo::platform

namespace kanvo::platform {
namespace {

class AddedScopeTest : public kanvo::testing::TempAppDirTest {};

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
  write_file(root() / "later" / "d" / "e.png", "e");

  struct Case {
    std::string name;
    std::filesystem::path path;
    bool allowed;
  };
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

  EXPECT_FALSE(scope.allow_dir("relative/folder"));
  EXPECT_FALSE(scope.allow_file(""));
  EXPECT_FALSE(scope.allow_file(std::string("/a\0b", 4)));
}

class OpenPathScopeTest : public kanvo::testing::TempAppDirTest {};

TEST_F(OpenPathScopeTest, OnlyBackupsAndCombinationPresetFoldersOpen) {
  const auto backups = app_data() / "backups";
  const auto presets = local_app_data() / "JianyingPro" / "User Data" / "Presets" / "Combination" / "Presets";
  std::filesystem::create_directories(backups / "2026-01-01");
  std::filesystem::create_directories(presets / "p");
  std::filesystem::create_directories(app_data() / "presets");
  write_file(backups / "2026-01-01" / "db.sqlite", "x");
  write_file(home() / "notes.txt", "x");
  std::filesystem::create_directory_symlink(home(), backups / "home-link");
  const AssetScope scope(AssetScope::open_path_patterns(
      {.home = home(), .local_data = local_app_data(), .resources = std::nullopt, .working_dir = root()}));
  struct Case {
    std::string name;
    std::filesystem::path path;
    bool allowed;
  };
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
      EXPECT_FALSE(scope.resolve(c.path.string())) << c.name;
    }
  }
}

}  // namespace
}  // namespace kanvo::platform
