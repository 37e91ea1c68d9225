// Installing a layout package from a loopback server: the address rules, unpacking, finding
// and checking the package, publishing over the library and what stays after each failure.
#include "cover_layout_templates/layout_package.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "cover_layout_templates/commands.h"
#include "cover_layout_templates/layout_library.h"
#include "engine_bridge/runtime_install.h"
#include "layout_library_fixture.h"
#include "support/http_server/http_server.h"
#include "support/raw_zip.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::HttpServer;
using kanvo::testing::raw_zip;
using kanvo::testing::RawEntry;
using kanvo::testing::read_file;
using kanvo::testing::ScopedEnv;
using kanvo::testing::stored;
using kanvo::testing::write_file;
using Names = std::vector<std::string>;

// A draft that validation accepts: "materials" is an object and "tracks" is an array.
// CheckingThePackage changes or drops one of the two to reach the structural error.
constexpr std::string_view kDraft = R"({"materials": {}, "tracks": []})";

// Keeps the label and id of each progress message in arrival order. Every access takes the mutex
// and the getters return copies, so a test may read the lists while another thread is still
// sending.
class RecordedProgress final : public engine_bridge::ProgressSink {
 public:
  void send(const engine_bridge::DownloadProgress& progress) override {
    std::lock_guard lock(mutex_);
    labels_.push_back(progress.label);
    ids_.push_back(progress.download_id);
  }
  Names labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  Names ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  Names labels_;
  Names ids_;
};

// Files of a package, stored.
std::string package(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<RawEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(stored(name, data));
  return raw_zip(entries);
}

// The prefix goes before both names: "pkg/" gives an archive with one top folder, "" one with both
// templates at the top. The second draft starts with a UTF-8 byte-order mark, so each install of
// this package also needs validation to accept that mark.
std::string two_templates(const std::string& prefix = "") {
  return package({{prefix + "layout-a/preset_draft/draft_content.json", std::string(kDraft)},
                  {prefix + "layout-b/preset_draft/draft_content.json", "\xEF\xBB\xBF" + std::string(kDraft)}});
}

// Sorts the names because a directory iterator gives no order. The error_code overload turns a
// folder that can't be opened into an empty list instead of an exception, so comparing with
// Names{} holds for a missing folder as well as for an empty one.
Names entries_of(const fs::path& folder) {
  Names names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs installs against a loopback server, with the library in the base fixture's temporary
// folders. A test may replace members of services_ between two installs, because install() passes
// the object as it stands at that moment.
class LayoutPackageTest : public test::LayoutLibraryFixture {
 protected:
  void SetUp() override {
    LayoutLibraryFixture::SetUp();
    // Proxy settings of the machine running the tests could send the loopback requests elsewhere,
    // so both spellings of each variable are unset until the fixture is destroyed.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      proxy_env_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    services_.sources.runtime_origin = "https://downloads.maker.example";
    // A wait that the download asks for through this hook returns at once, which keeps failing
    // downloads fast.
    services_.download.sleep = [](std::chrono::nanoseconds) {};
    services_.download.proxies = platform::ProxySettings{};
  }

  fs::path downloads() const { return app_data() / "downloads" / "layout-templates"; }

  // Returns the full address, to which a caller can still append a query, as the first install
  // test does.
  std::string serve(const std::string& path, std::string bytes) {
    server_.serve_file(path, {.body = std::move(bytes)});
    return server_.url(path);
  }

  // The messages of all installs in one test collect in the same progress_ object.
  Result<Json> install(const std::string& url, std::optional<std::string> sha256 = std::nullopt,
                       std::optional<std::string> version = std::nullopt) {
    return install_layout_template_package_inner(progress_, services_, url, sha256, version);
  }

  HttpServer server_;
  RecordedProgress progress_;
  LayoutPackageServices services_;

 private:
  // Held by pointer so that the vector can grow without copying or moving a ScopedEnv, whose
  // destructor puts the variable back.
  std::vector<std::unique_ptr<ScopedEnv>> proxy_env_;
};

// Calls the address check alone, without a download. An address must be HTTPS on the configured
// origin or point at this machine, and its path must end in .zip.
TEST(LayoutPackageAddress, Table) {
  engine_bridge::MakerDownloads sources;
  sources.runtime_origin = "https://downloads.maker.example";
  const std::string https_refused = "画面版式下载地址必须是 HTTPS，或本机调试地址。";
  const std::string elsewhere = "画面版式下载地址不在官方下载服务器上。";
  const std::string not_zip = "画面版式资源包必须是 ZIP 文件。";
  struct Case {
    const char* url;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {"  https://downloads.maker.example/p.zip \n", ""},
      {"HTTPS://downloads.maker.example/p.zip", https_refused},
      {"http://127.0.0.1:8080/x.zip", ""},
      {"http://localhost/x.zip", ""},
      {"http://[::1]:9/x.zip", ""},
      {"https://127.0.0.1:9/x.zip", ""},
      {"http://localhost.evil.example/x.zip", https_refused},
      {"http://127.0.0.1.nip.io/x.zip", https_refused},
      {"http://localhost@evil.example/x.zip", https_refused},
      {"http://example.com/x.zip", https_refused},
      {"ftp://127.0.0.1/x.zip", https_refused},
      {"https://user@downloads.maker.example/x.zip", https_refused},
      {"https://evil.example/x.zip", elsewhere},
      {"https://downloads.maker.example.evil.example/x.zip", elsewhere},
      {"http://127.0.0.1/X.ZIP", ""},
      {"http://127.0.0.1/x.zip?x=1", ""},
      {"http://127.0.0.1/x.zip#f", not_zip},
      {"http://127.0.0.1/x?f=.zip", not_zip},
      {"http://127.0.0.1/x.tar", not_zip},
  };
  for (const auto& c : cases) {
    const auto checked = check_layout_package_address(c.url, sources);
    if (c.expected.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() isn't read from
      // a successful result.
      EXPECT_TRUE(checked) << c.url << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.expected) << c.url;
    }
  }
}

TEST_F(LayoutPackageTest, InstallsAPackageInPlaceOfTheWholeLibrary) {
  make_template("old-template");
  write_file(library() / "notes.txt", "user file");
  const Json before = get_layout_template_package_status();
  EXPECT_EQ(before["installed"], true);
  // With the folder gone the status still answers, naming both paths where a library would be,
  // with installed false and a null manifest.
  fs::remove_all(library());
  const Json empty = get_layout_template_package_status();
  EXPECT_EQ(empty, (Json{{"development", false}, {"installed", false}, {"manifest", nullptr},
                         {"manifest_path", path_text(library() / "layout-package.json")},
                         {"runtime_dir", path_text(library())}}));
  // Made again so that the install has something to replace; the listing further down must no
  // longer show it.
  make_template("old-template");

  const std::string bytes = two_templates("pkg/");
  // The server answers by path, so the query doesn't affect which file is sent. It must survive
  // into source_url, whereas the blanks added in the call below must not.
  const std::string url = serve("/layouts.zip", bytes) + "?token=1";
  auto installed = install("  " + url + " ");
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ((*installed)["warnings"], Json::array());
  EXPECT_EQ((*installed)["installed"], true);
  const Json manifest = (*installed)["manifest"];
  // The installation time differs on each run, so it's copied from the answer, and the remaining
  // fields are compared exactly. Without a version argument, package_version is an empty string
  // rather than null.
  EXPECT_EQ(manifest, (Json{{"installed_at", manifest["installed_at"]}, {"package", "layout_templates"},
                            {"package_version", ""}, {"sha256", sha256_hex(bytes)}, {"source_url", url}}));
  // A later status call must equal the install's answer without its warnings, so both describe the
  // same manifest and paths.
  EXPECT_EQ(get_layout_template_package_status(), [&] {
    Json status = *installed;
    status.erase("warnings");
    return status;
  }());

  // The exact list shows a replacement and not a merge: old-template is gone, the archive's pkg/
  // level was stripped, and the manifest and both index files stand beside the templates.
  EXPECT_EQ(entries_of(library()), (Names{"layout-a", "layout-b", "layout-package.json", "layout-template-index.agent.json",
                                          "layout-template-index.json"}));
  // The ids are the folder names with the hyphen turned into an underscore: layout-a becomes
  // layout_a.
  EXPECT_EQ(ids_of(read_json(index_path())["templates"]), (Names{"layout_a", "layout_b"}));
  // Neither the archive nor the staging folder may remain after a success.
  EXPECT_EQ(entries_of(downloads()), Names{});
  EXPECT_EQ(entries_of(app_data()), (Names{"downloads", "layout"}));  // no backup beside the library

  const Names labels = progress_.labels();
  // Without this check the loops below would pass on an empty list.
  ASSERT_FALSE(labels.empty());
  for (const auto& label : labels) EXPECT_EQ(label, "下载画面版式资源包");
  // The download id is the digest of the trimmed address, query included, and not of the archive's
  // bytes.
  for (const auto& id : progress_.ids()) EXPECT_EQ(id, sha256_hex(url));
}

// An expected digest may be written in upper case, while the manifest holds the lower-case form. A
// text that isn't a full digest, such as "abc", is reported as a wrong setting and not as a
// mismatch.
TEST_F(LayoutPackageTest, TheVersionAndAnExpectedDigest) {
  const std::string bytes = two_templates();
  const std::string url = serve("/v.zip", bytes);
  auto installed = install(url, ascii_upper(sha256_hex(bytes)), "2.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["manifest"]["package_version"], "2.1");
  EXPECT_EQ((*installed)["manifest"]["sha256"], sha256_hex(bytes));

  auto bad = install(url, "abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "下载画面版式资源包失败：SHA256 配置格式错误");
}

// The first address passes as a loopback one, so the refusal can only come from applying the same
// rules to the redirect's target.
TEST_F(LayoutPackageTest, ARedirectElsewhereIsRefused) {
  server_.redirect("/moved.zip", "https://evil.example/x.zip");
  auto installed = install(server_.url("/moved.zip"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "画面版式下载地址不在官方下载服务器上。");
}

// Each case is unpacked into a fresh folder and either fails with a message or leaves the listed
// files.
TEST_F(LayoutPackageTest, Unpacking) {
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string error;  // empty: unpacked
    std::vector<std::pair<std::string, std::string>> files;
  };
  RawEntry link = stored("layout-a/link", "../../../etc/passwd");
  // A ZIP entry keeps its Unix mode in the upper 16 bits of the external attributes; this one says
  // symbolic link with full permissions. The entry's data is the link's target, and unpacking must
  // write it as the text of an ordinary file.
  link.external = (0120777u << 16);
  RawEntry longer = stored("layout-a/long.bin", "0123456789");
  // The entry declares 4 bytes but carries 10. Unpacking has to fail here instead of writing all
  // ten or quietly cutting the file at four.
  longer.size = 4;
  // A name is judged by where its parts lead, not by whether it contains "..": a/../b goes one
  // level down and back up, so it stays inside as b, while a/../../x ends one level above the
  // target and is refused.
  const std::vector<Case> cases = {
      {"parent first", {stored("../x", "x")}, "画面版式资源包包含不安全路径。", {}},
      {"absolute", {stored("/x", "x")}, "画面版式资源包包含不安全路径。", {}},
      {"NUL inside", {stored(std::string("a\0b", 3), "x")}, "画面版式资源包包含不安全路径。", {}},
      {"climbing later", {stored("a/../../x", "x")}, "画面版式资源包包含不安全路径。", {}},
      {"down and back up", {stored("a/", ""), stored("a/../b", "B")}, "", {{"b", "B"}}},
      {"folders and files", {stored("f/", ""), stored("f/g/h.txt", "H")}, "", {{"f/g/h.txt", "H"}}},
      {"a link becomes a file", {link}, "", {{"layout-a/link", "../../../etc/passwd"}}},
      {"a repeated name overwrites", {stored("d.txt", "first"), stored("d.txt", "second")}, "", {{"d.txt", "second"}}},
      {"data past the declared size", {longer}, "解压画面版式文件失败：", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root() / "case.zip";
    const fs::path target = root() / "out";
    // Clearing the target keeps a file from an earlier case from satisfying a later one.
    fs::remove_all(target);
    fs::create_directories(target);
    write_file(archive, raw_zip(c.entries));
    const auto extracted = extract_layout_zip(archive, target);
    if (!c.error.empty()) {
      ASSERT_FALSE(extracted);
      EXPECT_TRUE(extracted.error().starts_with(c.error)) << extracted.error();
      continue;
    }
    ASSERT_TRUE(extracted) << extracted.error();
    for (const auto& [name, content] : c.files) {
      // symlink_status looks at the entry itself. A status that follows links would report on the
      // link's target instead.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / name))) << name;
      EXPECT_EQ(read_file(target / name), content) << name;
    }
  }
  // An archive that can't be read and one that is read but isn't a ZIP give different messages, so
  // a caller can tell the two apart.
  const auto missing = extract_layout_zip(root() / "none.zip", root() / "out");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取画面版式下载包失败：")) << missing.error();
  write_file(root() / "junk.zip", "not a zip");
  const auto junk = extract_layout_zip(root() / "junk.zip", root() / "out");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("打开画面版式资源包失败：")) << junk.error();
}

// The package root is the staging folder when templates lie directly in it, or else its only top
// folder when they lie directly in that one. The search goes no deeper.
TEST_F(LayoutPackageTest, FindingThePackageRoot) {
  struct Case {
    const char* name;
    Names drafts;  // folders below the staging folder that get a draft
    Names others;  // further folders
    std::optional<std::string> root;  // "" is the staging folder
  };
  // With "other" beside "pkg" there is no single top folder, so nothing is found although pkg
  // holds a template. In pkg/deeper/layout-a the template lies one level too far down.
  const Case cases[] = {
      {"flat", {"layout-a", "layout-b"}, {}, ""},
      {"one top folder", {"pkg/layout-a"}, {}, "pkg"},
      {"a second top folder beside it", {"pkg/layout-a"}, {"other"}, std::nullopt},
      {"one top folder without templates", {"pkg/deeper/layout-a"}, {}, std::nullopt},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = root() / "staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const auto& d : c.drafts) write_file(staging / d / "preset_draft" / "draft_content.json", kDraft);
    for (const auto& o : c.others) fs::create_directories(staging / o);
    write_file(staging / "readme.txt", "files are ignored");
    const auto found = extracted_layout_root(staging);
    if (!c.root) {
      EXPECT_FALSE(found) << *found;
    } else {
      // An empty root is handled apart because appending "" to a path adds a trailing separator,
      // and that path would not compare equal to staging.
      EXPECT_EQ(found, c.root->empty() ? staging : staging / *c.root);
    }
  }
}

// Validation covers the package as a whole: one broken draft refuses it, and so does a package
// without a single usable template.
TEST_F(LayoutPackageTest, CheckingThePackage) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;  // empty: valid; "{draft}" stands for the first draft's path
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The folder's name decides whether a missing draft matters: assets is skipped, but layout-b
  // must have one. More than one leading byte-order mark is accepted. The 600 nested arrays are
  // balanced JSON, refused for their depth and reported like a syntax error. Those two messages
  // end in a comma because the parser's own detail follows, which is why only the beginning is
  // compared.
  const std::vector<Case> cases = {
      {"drafts with byte-order marks", {{"a/preset_draft/draft_content.json", bom + bom + std::string(kDraft)}}, ""},
      {"other folders without draft are skipped", {{"a/preset_draft/draft_content.json", std::string(kDraft)},
                                                   {"assets/x.png", "x"}}, ""},
      {"a layout folder without draft", {{"a/preset_draft/draft_content.json", std::string(kDraft)},
                                         {"layout-b/readme.txt", "x"}},
       "画面版式缺少草稿内容文件：{root}/layout-b/preset_draft/draft_content.json"},
      {"materials an array", {{"a/preset_draft/draft_content.json", R"({"materials": [], "tracks": []})"}},
       "版式模板缺少有效的素材和轨道结构：{root}/a/preset_draft/draft_content.json"},
      {"no tracks", {{"a/preset_draft/draft_content.json", R"({"materials": {}})"}},
       "版式模板缺少有效的素材和轨道结构：{root}/a/preset_draft/draft_content.json"},
      {"not JSON", {{"a/preset_draft/draft_content.json", "{"}},
       "版式模板 JSON 无效：{root}/a/preset_draft/draft_content.json，"},
      {"too deep", {{"a/preset_draft/draft_content.json", std::string(600, '[') + std::string(600, ']')}},
       "版式模板 JSON 无效：{root}/a/preset_draft/draft_content.json，"},
      {"nothing valid", {{"assets/x.png", "x"}}, "资源包没有可用的画面版式模板。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package_root = root() / "pkg";
    fs::remove_all(package_root);
    fs::create_directories(package_root);
    for (const auto& [name, data] : c.files) write_file(package_root / name, data);
    const auto checked = validate_layout_payload(package_root);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked);
    std::string expected = c.error;
    // The temporary folder's path is known only at run time, so it's filled in here; the six
    // characters replaced are the placeholder itself. The last case has none.
    if (const auto at = expected.find("{root}"); at != std::string::npos) {
      expected.replace(at, 6, path_text(package_root));
    }
    EXPECT_TRUE(checked.error().starts_with(expected)) << checked.error();
  }
}

// Runs several installs against one library, so each step starts from what the one before left
// behind.
TEST_F(LayoutPackageTest, WhatStaysWhenAStepFails) {
  make_template("old-template");
  // Validation fails: the library is untouched and the staging folder kept.
  const std::string broken = serve("/broken.zip", package({{"layout-a/readme.txt", "no draft"},
                                                           {"x/preset_draft/draft_content.json", "{"}}));
  auto failed = install(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::exists(library() / "old-template"));
  EXPECT_TRUE(fs::exists(downloads() / "_installing" / "x"));

  // No root: two top folders.
  const std::string rootless = serve("/rootless.zip", package({{"p/layout-a/preset_draft/draft_content.json",
                                                                std::string(kDraft)},
                                                               {"q/readme.txt", "x"}}));
  failed = install(rootless);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "资源包中没有找到有效模板；每套模板必须包含 preset_draft/draft_content.json。");

  // Publishing fails at its switch: the old library is put back and the message says so.
  const std::string good = serve("/good.zip", two_templates());
  // Counts the renames of one publishing run. The first is carried out, the second reports a full
  // disk without touching anything, and later ones are real again, so putting the old library back
  // can succeed. The counter is captured by reference and lives until publish_with returns.
  services_.publish = [](const fs::path& stage, const fs::path& target) {
    int renames = 0;
    return engine_bridge::publish_with(
        stage, target,
        [&renames](const fs::path& from, const fs::path& to) -> std::optional<engine_bridge::FsError> {
          if (++renames == 2) return engine_bridge::FsError{28, "No space left on device"};
          return engine_bridge::rename_directory(from, to);
        },
        &engine_bridge::remove_directory);
  };
  failed = install(good);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("原环境已保留，已恢复到原安装目录。"), std::string::npos) << failed.error();
  // The whole listing is compared, so neither a new template nor a manifest may be left in the
  // restored library.
  EXPECT_EQ(entries_of(library()), Names{"old-template"});

  // The rescan fails after publishing: a warning of a successful answer.
  services_.publish = [](const fs::path& stage, const fs::path& target) {
    auto published = engine_bridge::publish_staged_install(stage, target);
    fs::rename(target, target.parent_path() / "moved-away");
    write_file(target, "a file where the library belongs");
    return published;
  };
  auto installed = install(good);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ((*installed)["warnings"].size(), 1u);
  EXPECT_TRUE((*installed)["warnings"][0].get<std::string>().starts_with("画面版式已安装，但索引刷新失败：创建布局模板目录失败："))
      << (*installed)["warnings"][0];
}

// Recreates the state of a publishing run that stopped between its two renames: the library exists
// only under its backup name.
TEST_F(LayoutPackageTest, ALoneBackupIsPutBackByTheNextInstall) {
  make_template("kept");
  // The backup lies beside the library and is recognised by its name, so this pattern has to match
  // the one that publishing uses.
  const fs::path backup = app_data() / ".layout.previous-999999999-1";
  fs::rename(library(), backup);
  // The address is refused, yet the library must be back afterwards: the recovery doesn't depend
  // on the install going through.
  auto refused = install("https://evil.example/x.zip");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(library() / "kept"));
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(LayoutPackageTest, OneInstallationAtATime) {
  std::promise<void> release;
  const std::string url = serve("/slow.zip", two_templates());
  // The server holds back its answer until release is set, which keeps the first install in its
  // download while the other calls are tried.
  server_.inject("/slow.zip", {kanvo::testing::faults::wait_for(release.get_future().share())});
  std::atomic<bool> scanning{true};
  // Scans aren't shut out by a running install and must succeed throughout. A failed ASSERT_TRUE
  // only returns from this lambda, which ends the scanning thread and leaves the failure recorded.
  std::thread scanner([&] {
    while (scanning) ASSERT_TRUE(scan_layout_templates_inner(false));
  });
  // The async policy is needed: a deferred call would start only at get(), and the loop below
  // would wait forever for a request. Once the server has seen that request, the first install is
  // surely under way.
  std::future<Result<Json>> first = std::async(std::launch::async, [&] { return install(url); });
  while (server_.requests("/slow.zip").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  RecordedProgress other;
  auto second = install_layout_template_package_inner(other, services_, url, std::nullopt, std::nullopt);
  auto removal = clear_user_layout_template_package();
  // Must come before get(), since the first install can't finish while its download is held.
  release.set_value();
  auto done = first.get();
  scanning = false;
  scanner.join();

  // The assertions wait until the scanner is joined. An early return from a failed ASSERT with the
  // thread still joinable would end the whole process.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "另一个资源包正在下载或安装，请等待完成后重试。");
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), "另一个资源包正在下载或安装，请等待完成后重试。");
  ASSERT_TRUE(done) << done.error();
  // Whatever the last scan saw, the install's own rescan came after the publishing.
  ASSERT_TRUE(scan_layout_templates_inner(false));
  EXPECT_EQ(ids_of(read_json(index_path())["templates"]), (Names{"layout_a", "layout_b"}));
}

// Collects what is emitted to the page. The event arrives as a string_view, so a string of its own
// is stored, and the mutex allows emitting from another thread.
class RecordingPages final : public PageEventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
    labels_.push_back(payload.value("label", ""));
  }
  Names events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  Names events_;
  Names labels_;
};

// Takes the path of a page's call: command name and JSON arguments in, resolved or rejected answer
// out.
TEST_F(LayoutPackageTest, ThroughTheDispatcher) {
  auto pages = std::make_shared<RecordingPages>();
  AppHandle app;
  app.page_events = pages;
  bool throw_once = true;
  CoverLayoutTemplatesServices services;
  services.layout_package = services_;
  // exchange returns true once and false from then on, so the first install throws while
  // publishing and the second goes through.
  services.layout_package.publish = [&throw_once](const fs::path& stage, const fs::path& target) {
    if (std::exchange(throw_once, false)) throw std::runtime_error("publishing broke");
    return engine_bridge::publish_staged_install(stage, target);
  };
  bridge::CommandRegistry registry;
  register_cover_layout_templates_commands(registry, services);
  bridge::TaskRuntime runtime;
  // The dispatcher gets the address of app, which is declared earlier and therefore outlives it.
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  const std::string url = serve("/d.zip", two_templates());

  // The exception must come back as a rejected call. The same call succeeds next, which shows that
  // the one-installation-at-a-time lock was given up despite the throw.
  auto broke = dispatcher.call("install_layout_template_package", Json{{"downloadUrl", url}});
  ASSERT_FALSE(broke.resolved);
  EXPECT_TRUE(broke.message.starts_with("画面版式安装任务中断：")) << broke.message;

  // A null sha256 counts as no expected digest.
  auto installed = dispatcher.call("install_layout_template_package",
                                   Json{{"downloadUrl", url}, {"sha256", nullptr}, {"version", "3"}});
  ASSERT_TRUE(installed.resolved) << installed.message;
  // OrderedJson keeps the keys in the order of the answer's text, so the comparison below checks
  // that order too.
  const OrderedJson answer = OrderedJson::parse(installed.json);
  Names keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Names{"development", "installed", "manifest", "manifest_path", "runtime_dir", "warnings"}));
  EXPECT_EQ(answer["manifest"]["package_version"], "3");
  ASSERT_FALSE(pages->events().empty());
  for (const auto& event : pages->events()) EXPECT_EQ(event, "resource-download-progress");

  auto status = dispatcher.call("get_layout_template_package_status", Json::object());
  ASSERT_TRUE(status.resolved);
  EXPECT_EQ(Json::parse(status.json)["installed"], true);

  // A missing required argument rejects the call with a message that names it.
  auto missing = dispatcher.call("install_layout_template_package", Json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.message.find("downloadUrl"), std::string::npos) << missing.message;
}

// The status passes on whatever JSON value the manifest file holds, without checking its shape,
// and reports null when the text can't be parsed.
TEST_F(LayoutPackageTest, TheStatusManifestMustBePlainJson) {
  make_template("t");
  struct Case {
    const char* name;
    std::string bytes;
    Json expected;
  };
  // Unlike a template's draft, the manifest may not start with a byte-order mark. An expected
  // nullptr stands for JSON null, so an unreadable manifest looks the same as an absent one.
  const Case cases[] = {
      {"object", R"({"package": "layout_templates"})", Json{{"package", "layout_templates"}}},
      {"any JSON value", "[1]", Json::array({1})},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
      {"invalid", "{", nullptr},
      {"too deep", std::string(600, '[') + std::string(600, ']'), nullptr},
  };
  for (const auto& c : cases) {
    write_file(library() / "layout-package.json", c.bytes);
    EXPECT_EQ(get_layout_template_package_status()["manifest"], c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
