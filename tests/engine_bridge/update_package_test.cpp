// Update packages: the prefix and name checks, the download, the digest and the opener.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine_bridge/update_package.h"
#include "runtime_fixture.h"
#include "base/paths.h"
#include "base/hashing.h"
#include "base/text.h"
#include "support/fake_platform.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;

// The same text covers a bad address given by the caller and a redirect that leaves the folder.
constexpr const char* kOutside = "更新包地址不在允许的官方下载目录中。";
constexpr const char* kBadName = "更新包文件名无效。";

class UpdatePackageTest : public testing::RuntimeTest {
 protected:
  Result<std::string> fetch(const std::string& url, const std::string& name,
                            std::optional<std::string> sha256 = std::nullopt) {
    // The prefix is read from sources_ at each call, so a test can change it first. The recording
    // opener keeps the desktop out of the tests and shows what would have been opened.
    return download_and_open_update(url, name, sha256, sources_.update_prefix, opener_);
  }
  // Tests also use this folder's absence as proof that a refused package left nothing on disk.
  fs::path updates() const { return app_data() / "updates"; }

  testing::RecordingFolderOpener opener_;
};

TEST(UpdatePrefix, AddressIsResolvedBeforeItsPrefixIsChecked) {
  const std::string prefix = "https://dl.example/app/";
  struct Case {
    const char* name;
    const char* url;
    bool under;
  };
  // Dot segments are resolved first, encoded ones included: "/app/a/../../x.dmg" becomes "/x.dmg"
  // and falls outside, although its raw text begins with the prefix. Letter case counts in the
  // host as well as in the path. An at sign or colon after the host's slash is ordinary path text
  // and does not change the host, so those addresses stay inside.
  const std::vector<Case> cases = {
      {"package in the folder", "https://dl.example/app/k.dmg", true},
      {"exactly the prefix", "https://dl.example/app/", true},
      {"sub folder", "https://dl.example/app/mac/k.pkg?x=1", true},
      {"plain http", "http://dl.example/app/k.dmg", false},
      {"host in capitals", "https://DL.example/app/k.dmg", false},
      {"folder in capitals", "https://dl.example/APP/k.dmg", false},
      {"shorter than the prefix", "https://dl.example/app", false},
      {"climbs out", "https://dl.example/app/../x.dmg", false},
      {"climbs out further down", "https://dl.example/app/a/../../x.dmg", false},
      {"encoded climb", "https://dl.example/app/%2e%2E/x.dmg", false},
      {"at sign in the path", "https://dl.example/app/@evil.example/x.dmg", true},
      {"colon and at sign in the path", "https://dl.example/app/:x@evil.example/k.dmg", true},
      {"host continues", "https://dl.example.evil/app/k.dmg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_under_update_prefix(c.url, prefix), c.under) << c.name;
  }
}

TEST_F(UpdatePackageTest, AddressAndNameAreCheckedBeforeAnyRequest) {
  // The name cases use an acceptable address, so only the name can cause their refusal.
  const std::string good = server_.url("/app/k.dmg");
  struct Case {
    const char* name;
    std::string url;
    std::string file;
    const char* message;
  };
  // The ending is compared with case, so "k.DMG" fails. Two dots are refused even without a
  // separator, as in "a..b.zip", and a name of blanks counts as empty. When both values are bad,
  // the address message is the one reported.
  const std::vector<Case> cases = {
      {"outside the folder", server_.url("/other/k.dmg"), "k.dmg", kOutside},
      {"climbs out of the folder", server_.url("/app/../k.dmg"), "k.dmg", kOutside},
      {"both bad: the address wins", server_.url("/x.dmg"), "../k.dmg", kOutside},
      {"empty name", good, "  ", kBadName},
      {"capital ending", good, "k.DMG", kBadName},
      {"other ending", good, "k.exe", kBadName},
      {"slash", good, "a/k.dmg", kBadName},
      {"backslash", good, "a\\k.pkg", kBadName},
      {"two dots", good, "a..b.zip", kBadName},
      {"too short", good, "dmg", kBadName},
  };
  for (const auto& c : cases) {
    auto result = fetch(c.url, c.file);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
  // Refusals must come before any effect: no request, no folder and nothing opened.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(opener_.uris().empty());
}

TEST_F(UpdatePackageTest, DigestIsComparedWhenGiven) {
  server_.serve_file("/app/k.pkg", {.body = "package bytes"});
  const std::string digest = sha256_hex("package bytes");
  struct Case {
    const char* name;
    std::optional<std::string> sha256;
    bool stored;
  };
  // A blank digest means that none was given, so the package is stored unchecked. Otherwise blanks
  // around it and letter case are ignored. A malformed digest gets no message of its own; it
  // simply fails to match.
  const std::vector<Case> cases = {
      {"none", std::nullopt, true},
      {"blank", "   ", true},
      {"upper case with blanks", "  " + ascii_upper(digest) + "\t", true},
      {"different", std::string(64, '0'), false},
      {"too short", digest.substr(0, 63), false},
      {"not hexadecimal", std::string(64, 'z'), false},
  };
  for (const auto& c : cases) {
    // A stored case leaves the folder behind, which would break the check that a refused package
    // creates none.
    fs::remove_all(updates());
    auto result = fetch(server_.url("/app/k.pkg"), "k.pkg", c.sha256);
    if (c.stored) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, (updates() / "k.pkg").string()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), "更新包校验失败，请稍后重试。") << c.name;
      EXPECT_FALSE(fs::exists(updates())) << c.name;
    }
  }
  // One opening for each of the three stored cases and none for the refused ones.
  EXPECT_EQ(opener_.uris().size(), 3u);
}

TEST_F(UpdatePackageTest, FailedAnswersStoreNothing) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  // 599 has no standard reason phrase, so the message must fill that place with its own text.
  server_.handle("/app/teapot.zip", [](const testing::RecordedRequest&) { return testing::Reply::text(599, "?"); });
  server_.serve_file("/app/broken.zip", {.body = std::string(4096, 'x')});
  // The answer starts normally and breaks off inside the 4096-byte body, so the error comes from
  // reading and has a different message from a bad status.
  server_.inject("/app/broken.zip", {testing::faults::drop_after(100)});
  const std::vector<Case> cases = {
      {"not found", "/app/missing.zip", "下载更新包失败：HTTP 404 Not Found"},
      {"unknown status", "/app/teapot.zip", "下载更新包失败：HTTP 599 <unknown status code>"},
      {"body breaks off", "/app/broken.zip", "读取更新包内容失败："},
  };
  for (const auto& c : cases) {
    auto result = fetch(server_.url(c.path), "u.zip");
    ASSERT_FALSE(result.has_value()) << c.name;
    // Only the beginning is compared, because the text after a broken read is not fixed by this
    // test.
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
  }
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(opener_.uris().empty());
}

TEST_F(UpdatePackageTest, StoresUnderTheTrimmedNameReplacesAndOpens) {
  std::string body = "first";
  // The handler holds `body` by reference, so assigning it later changes what the same address
  // serves.
  server_.handle("/app/", [&body](const testing::RecordedRequest&) { return testing::Reply::text(200, body); });
  // Both values are trimmed before they are checked and used. The address may be exactly the
  // prefix, and a name that is nothing but an ending is accepted, unlike "dmg" without its dot.
  auto first = fetch("  " + server_.url("/app/") + "\n", " .zip ");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (updates() / ".zip").string());
  EXPECT_EQ(server_.requests("/app/").at(0).target, "/app/");

  body = "second";
  ASSERT_TRUE(fetch(server_.url("/app/"), ".zip").has_value());
  EXPECT_EQ(testing::read_file(updates() / ".zip"), "second");
  // Storing under a name already in use replaces the file, and each of the two downloads opens it
  // again.
  EXPECT_EQ(opener_.uris(), std::vector<std::string>(2, file_uri(updates() / ".zip")));

  opener_.fail_with("no desktop");
  auto refused = fetch(server_.url("/app/"), ".zip");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "打开更新安装包失败：no desktop");
  // The package is stored before it is opened, so a failed opening returns an error but keeps the
  // download.
  EXPECT_TRUE(fs::exists(updates() / ".zip"));
}

TEST_F(UpdatePackageTest, EveryRedirectStaysBelowThePrefix) {
  // This server has the same path but a different address, so a check of the path alone would let
  // its package through.
  testing::HttpServer elsewhere;
  elsewhere.serve_file("/app/k.zip", {.body = "foreign"});
  server_.serve_file("/app/mac/k.zip", {.body = "package"});
  server_.serve_file("/other/k.zip", {.body = "outside"});
  server_.redirect("/app/inside.zip", "/app/mac/k.zip");
  server_.redirect("/app/chain.zip", "/app/inside.zip", 301);
  server_.redirect("/app/out.zip", "/other/k.zip");
  server_.redirect("/app/climb.zip", "/app/%2e%2e/other/k.zip");
  server_.redirect("/app/away.zip", elsewhere.url("/app/k.zip"), 307);
  // The first hop stays within the prefix and the second leaves it, so checking only the first
  // redirect would miss this case.
  server_.redirect("/app/late.zip", "/app/away.zip");
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> stored;  // none: refused with the address message
  };
  const std::vector<Case> cases = {
      {"within the folder", "/app/inside.zip", "package"},
      {"two hops within", "/app/chain.zip", "package"},
      {"to another folder", "/app/out.zip", std::nullopt},
      {"encoded climb", "/app/climb.zip", std::nullopt},
      {"to another server", "/app/away.zip", std::nullopt},
      {"second hop leaves", "/app/late.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(updates());
    auto result = fetch(server_.url(c.path), "k.zip");
    if (c.stored) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(testing::read_file(updates() / "k.zip"), *c.stored) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), kOutside) << c.name;
      EXPECT_FALSE(fs::exists(updates())) << c.name;
    }
  }
  // Each target is checked before it is requested, so neither the other server nor the other
  // folder ever sees a request.
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(server_.requests("/other/k.zip").empty());
  EXPECT_EQ(opener_.uris().size(), 2u);
}

TEST_F(UpdatePackageTest, UnreachableServerFailsTheRequest) {
  // The prefix is changed to fit the address, so the prefix check passes and the failure comes
  // from connecting.
  sources_.update_prefix = "http://127.0.0.1:1/app/";
  auto result = fetch("http://127.0.0.1:1/app/k.zip", "k.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("下载更新包失败：")) << result.error();
}

}  // namespace
}  // namespace kanvo::engine_bridge
