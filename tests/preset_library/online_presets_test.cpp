/*
 * Runs online preset installs from the download address to the finished folder, against an HTTP
 * server inside the test process and a temporary application and JianyingPro tree. The fixture
 * builds packages, serves them and passes its services and event sink to each direct install, so a
 * test mostly has to fill in a request. Results are checked in the returned record, in the folders
 * on disk and in the server's request log, which tells whether an address was contacted. SetUp has
 * to run before an install, because it puts the server's origin into the services. The last test
 * goes through the command dispatcher and then a separate tool process.
 */
#include "preset_library/online_presets.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/json.h"
#include "bridge/bridge.h"
#include "bridge/task_runtime.h"
#include "engine_bridge/install_guard.h"
#include "platform/http_client.h"
#include "preset_library/commands.h"
#include "preset_library/preset_import.h"
#include "preset_library/preset_store.h"
#include "preset_package.h"
#include "support/http_server/http_server.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "support/run_tool.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::read_file;
using testing::write_file;

// Despite the constant's name, the tests compare the whole error with this text, so a refusal may
// carry nothing after it.
const std::string kOutside(kOnlineOutsidePrefix);

// Keeps each event as its name and its payload in compact JSON, so a test can search the payload
// as plain text. The lock is needed because OneInstallationAtATime runs an install on a second
// thread with this same sink.
class RecordingPages : public PageEventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), to_compact(payload));
  }
  // Returns a copy made under the lock, so the caller can loop over it while further events
  // arrive.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Members are destroyed in reverse order of declaration: the proxy variables' guards go before the
// services, and the server goes last of the fixture's own members.
class OnlinePresetsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base class comes first, since local_app_data() and root() are used by the steps below
    // and by the helpers.
    TempAppDirTest::SetUp();
    // Both spellings are unset, because a proxy configured on the machine could otherwise take the
    // requests meant for the local server. The guards are kept in a member so that they last for
    // the whole test, not just for SetUp.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      proxy_env_.emplace_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
    // The port differs between runs, so the origin is asked of the server instead of being written
    // down here. Addresses under /down/ on this origin are the ones the tests expect to be
    // accepted.
    services_.download_origin = server_.url("");
    // A pause requested through this hook returns at once, so retries do not slow the tests.
    services_.download.sleep = [](std::chrono::nanoseconds) {};
    services_.download.proxies = platform::ProxySettings{};
    tree_ = testing::make_jianying_tree(local_app_data());
  }

  // Serves a package made of the preset folder `folder` (written under its own name, id
  // "id-<folder>") at `path`; `top` puts it below one top folder of that name.
  std::string serve(const std::string& path, const std::string& folder, bool top = true,
                    const std::vector<testing::ZipEntry>& extra = {}) {
    // Each package is built in its own numbered folder, made/0, made/1 and so on, so two packages
    // with the same folder name do not mix their files.
    PresetFolderSpec spec;
    spec.folder_name = folder;
    spec.id = "id-" + folder;
    const fs::path made = make_preset_folder(root() / "made" / std::to_string(served_++), spec);
    return serve_bytes(path, testing::preset_package_bytes(root() / "scratch.zip", made, top ? folder + "/" : "", extra));
  }
  std::string serve_bytes(const std::string& path, const std::string& bytes) {
    // A path served again gets the new digest, so digests_ describes the latest bytes handed over
    // for it.
    digests_[path] = sha256_hex(bytes);
    server_.serve_file(path, {.body = bytes});
    return server_.url(path);
  }

  // Runs the whole install on the calling thread and returns when it has ended. A test that needs
  // two at once has to start one of them on another thread.
  Result<InstallResult> install(OnlinePresetRequest request) {
    return install_online_preset(request, services_, pages_);
  }
  // Syncing is switched off here explicitly: a request left at its default does sync, which
  // SyncedPresetsLandInJianyingPro relies on.
  static OnlinePresetRequest kept(std::string url) {
    OnlinePresetRequest request;
    request.download_url = std::move(url);
    request.sync_to_jianying = false;
    return request;
  }
  // Reads the store from disk on each call, so it sees what the install has written. A preset
  // without a category gives an empty text and fails the comparison instead of throwing.
  std::string installed_category(const std::string& id) const {
    const StoreTables tables = read_store_tables(parse_json(read_file(tree_.store)).value());
    return preset_category(tables, id).category_name.value_or("");
  }

  testing::HttpServer server_;
  OnlinePresetServices services_;
  RecordingPages pages_;
  testing::JianyingTree tree_;
  // Keyed by the served path, such as /down/better.zip, not by the full address.
  std::map<std::string, std::string> digests_;

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> proxy_env_;
  int served_ = 0;
};

TEST_F(OnlinePresetsTest, AddressesOutsideTheDownloadFolderAreNeverRequested) {
  // The package really exists at the allowed address, so an address wrongly let through could end
  // in a successful install and not merely in a missing file.
  serve("/down/a.zip", "a");
  const std::string port = std::to_string(server_.port());
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"a capitalised scheme", "HTTP://127.0.0.1:" + port + "/down/a.zip"},
      {"a path outside the folder", server_.url("/other/a.zip")},
      {"dot segments", server_.url("/down/../a.zip")},
      {"encoded dot segments", server_.url("/down/%2e%2e/a.zip")},
      {"user information", "http://127.0.0.1:" + port + "@127.0.0.1:" + port + "/down/a.zip"},
      {"another port", "http://127.0.0.1:" + std::to_string(server_.port() + 1) + "/down/a.zip"},
  };
  for (const auto& [label, url] : refused) {
    SCOPED_TRACE(label);
    const auto result = install(kept(url));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kOutside);
  }
  // The log covers this server alone, so for the neighbouring port the error text is the evidence
  // of refusal.
  EXPECT_TRUE(server_.requests().empty());

  // This address lies inside the folder, so it passes the first check and fails on its extension,
  // with a different message.
  const auto not_zip = install(kept(server_.url("/down/a.rar")));
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error(), "在线预设下载文件必须是 zip。");

  // The first address is allowed and only its redirect target is not, so the rule has to be
  // applied again at each hop. The package is served at the target as well: following the redirect
  // would find a valid file.
  server_.redirect("/down/moved.zip", server_.url("/elsewhere/a.zip"));
  serve("/elsewhere/a.zip", "a");
  const auto hop = install(kept(server_.url("/down/moved.zip")));
  ASSERT_FALSE(hop.has_value());
  EXPECT_EQ(hop.error(), kOutside);
  EXPECT_TRUE(server_.requests("/elsewhere/a.zip").empty());
}

TEST_F(OnlinePresetsTest, NamesComeFromTheAddressOrTheFolderName) {
  // A query: the file name is Title.zip, the folder Title.
  serve("/down/packs/Title.zip", "title-preset");
  // The package holds a folder called title-preset, so a target ending in Title shows that the
  // address decides the name and that ?v=2 is no part of it.
  const auto query = install(kept(server_.url("/down/packs/Title.zip") + "?v=2"));
  ASSERT_TRUE(query.has_value()) << query.error();
  EXPECT_EQ(query->target_path, (app_data() / "presets" / "Title").string());

  // Capitals: no preferred name; the cache keeps the whole file name, JianyingPro the name of
  // the preset folder found (two top entries, so nothing is lifted).
  serve("/down/Upper.ZIP", "found-inside", true, {{"readme.txt", "r"}});
  OnlinePresetRequest upper;
  // The blanks have to be trimmed before the address is compared with the origin, or the leading
  // ones would make it look foreign. The sync setting stays at its default, so JianyingPro gets a
  // copy too.
  upper.download_url = "  " + server_.url("/down/Upper.ZIP") + " ";
  const auto installed = install(upper);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The cache path names the preset that was found, one level below the folder the package was
  // unpacked into.
  EXPECT_EQ(installed->cache_path, (app_data() / "presets" / "Upper.ZIP" / "found-inside").string());
  EXPECT_EQ(installed->target_path, (tree_.combination / "found-inside").string());
  EXPECT_EQ(installed_category("id-found-inside"), "墨岚剪辑");
}

TEST_F(OnlinePresetsTest, EachKindUnpacksIntoItsLibrary) {
  struct Case {
    const char* label;
    std::optional<std::string> kind;
    std::optional<std::string> folder_name;
    fs::path expected;  // below the data folder
  };
  // The two template kinds repeat the folder name, as in hot-templates/p4/p4, while the others use
  // it once. A kind that is not listed falls back to the preset library, and a folder name of
  // blanks counts as none, so pkg.zip gives pkg.
  const std::vector<Case> cases = {
      {"the default", std::nullopt, "p1", fs::path("presets") / "p1"},
      {"preset", " preset ", "p2", fs::path("presets") / "p2"},
      {"ai_preset", "ai_preset", "p3", fs::path("ai-presets") / "p3"},
      {"hot_template", "hot_template", "p4", fs::path("hot-templates") / "p4" / "p4"},
      {"video_template", "video_template", "p5", fs::path("video-templates") / "p5" / "p5"},
      {"an unlisted word", "template", "p6", fs::path("presets") / "p6"},
      {"a folder name of blanks", std::nullopt, "   ", fs::path("presets") / "pkg"},
  };
  // One package serves all the cases; their different folder names keep the results apart.
  serve("/down/pkg.zip", "pkg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OnlinePresetRequest request = kept(server_.url("/down/pkg.zip"));
    request.install_kind = c.kind;
    request.folder_name = c.folder_name;
    const auto result = install(request);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->installed);
    EXPECT_EQ(result->message, "已下载到墨岚 Kanvo 中，仅供 AI 剪辑使用。");
    EXPECT_EQ(result->target_path, (app_data() / c.expected).string());
    // Without a sync there is just the kept copy, so both paths name it and there is no backup to
    // report.
    EXPECT_EQ(result->cache_path, result->target_path);
    EXPECT_EQ(result->backup_path, std::nullopt);
    // The lone top folder was lifted: the unpack folder is the preset folder.
    EXPECT_TRUE(fs::is_directory(app_data() / c.expected / "preset_draft"));
  }
  // Kept in the application only: nothing reached JianyingPro; the download is gone.
  EXPECT_FALSE(fs::exists(tree_.combination / "pkg"));
  EXPECT_TRUE(fs::is_empty(app_data() / "downloads" / "presets") ||
              !fs::exists(app_data() / "downloads" / "presets" / "pkg.zip"));
  // The sink holds the events of all the installs above. Each must have the same event name, but
  // one payload with the label is enough.
  bool labelled = false;
  for (const auto& [event, payload] : pages_.events()) {
    EXPECT_EQ(event, "resource-download-progress");
    labelled = labelled || payload.find("下载在线预设") != std::string::npos;
  }
  EXPECT_TRUE(labelled);
}

TEST_F(OnlinePresetsTest, ABadPackageNeverCostsTheEarlierCopy) {
  serve("/down/good.zip", "good");
  OnlinePresetRequest request = kept(server_.url("/down/good.zip"));
  request.folder_name = "keep";
  ASSERT_TRUE(install(request).has_value());
  const fs::path copy = app_data() / "presets" / "keep";
  // No package contains this file, so it survives exactly as long as the folder has not been
  // replaced.
  write_file(copy / "marker", "first");

  // No preset inside: the search's message, the download kept, the copy as it was.
  serve_bytes("/down/empty.zip", testing::preset_package_bytes(root() / "scratch.zip", {}, "", {{"a/b.txt", "b"}}));
  OnlinePresetRequest empty = kept(server_.url("/down/empty.zip"));
  empty.folder_name = "keep";
  const auto failed = install(empty);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kNoInstallableDir);
  EXPECT_FALSE(fs::is_empty(app_data() / "downloads" / "presets"));
  EXPECT_EQ(read_file(copy / "marker"), "first");

  // A digest that does not match: the downloader's message, nothing unpacked.
  OnlinePresetRequest mismatch = kept(server_.url("/down/good.zip"));
  mismatch.folder_name = "other";
  // The digest has the full 64 hex digits of a SHA-256, so its length gives no reason to refuse
  // it.
  mismatch.sha256 = std::string(64, '0');
  const auto bad_digest = install(mismatch);
  ASSERT_FALSE(bad_digest.has_value());
  EXPECT_FALSE(bad_digest.error().empty());
  EXPECT_FALSE(fs::exists(app_data() / "presets" / "other"));

  // A second good package replaces the first; no stage or backup is left beside it.
  serve("/down/better.zip", "better");
  OnlinePresetRequest better = kept(server_.url("/down/better.zip"));
  better.folder_name = "keep";
  // The matching digest covers the accepting side of the check that the previous request failed.
  better.sha256 = digests_["/down/better.zip"];
  ASSERT_TRUE(install(better).has_value());
  // The marker's absence shows that the folder was replaced as a whole and not merged. The
  // manifest is still called better.json after the package's own folder, although the copy is
  // named keep.
  EXPECT_FALSE(fs::exists(copy / "marker"));
  EXPECT_TRUE(fs::exists(copy / "better.json"));
  for (const auto& entry : fs::directory_iterator(app_data() / "presets")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("_installing_") || name.starts_with(".")) << name;
  }

  // A package named like the favourites index: refused, the index intact.
  write_file(app_data() / "presets" / "index.json", R"({"groups":[]})");
  // The index lies in the same folder as the unpacked presets, so an install under this name would
  // have to replace it. A valid package is used so that the name is the only ground for refusal.
  OnlinePresetRequest index = kept(server_.url("/down/good.zip"));
  index.folder_name = "index.json";
  EXPECT_FALSE(install(index).has_value());
  EXPECT_EQ(read_file(app_data() / "presets" / "index.json"), R"({"groups":[]})");
}

TEST_F(OnlinePresetsTest, SyncedPresetsLandInJianyingPro) {
  serve("/down/synced.zip", "synced");
  OnlinePresetRequest request;
  request.download_url = server_.url("/down/synced.zip");
  const auto result = install(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->installed);
  // After a sync the target path moves to JianyingPro while the cache path still names the copy in
  // the data folder; both copies exist.
  EXPECT_EQ(result->target_path, (tree_.combination / "synced").string());
  EXPECT_EQ(result->cache_path, (app_data() / "presets" / "synced").string());
  EXPECT_TRUE(fs::is_directory(tree_.combination / "synced" / "preset_draft"));
  EXPECT_EQ(installed_category("id-synced"), "墨岚剪辑");
}

TEST_F(OnlinePresetsTest, OneInstallationAtATime) {
  serve("/down/slow.zip", "slow");
  {
    // The guard is held by this thread until the closing brace, which has to come before the
    // second half can install anything. The empty request log shows that the guard is taken before
    // the download starts.
    auto held = engine_bridge::resource_install_guard();
    ASSERT_TRUE(held.has_value());
    const auto busy = install(kept(server_.url("/down/slow.zip")));
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), engine_bridge::kResourceInstallBusy);
    EXPECT_TRUE(server_.requests().empty());
  }
  std::promise<void> release;
  // The server holds back its answer until the promise is fulfilled, which keeps the first install
  // in the middle of its download.
  server_.inject("/down/slow.zip", {testing::faults::wait_for(release.get_future().share())});
  // The explicit launch policy matters: a deferred call would not start before get(), and the loop
  // below would wait for a request that never comes.
  auto first = std::async(std::launch::async, [&] { return install(kept(server_.url("/down/slow.zip"))); });
  // Waits at most 2000 times 5 ms, about 10 seconds. Once the request is logged, the first install
  // is known to hold the guard, because it takes the guard before requesting.
  for (int i = 0; i < 2000 && server_.requests("/down/slow.zip").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Has to fail at once instead of queueing: the first install cannot finish until the release
  // below, so waiting here would never end.
  const auto second = install(kept(server_.url("/down/slow.zip")));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), engine_bridge::kResourceInstallBusy);
  // Must precede get(), which waits for an install that is itself waiting for this release.
  release.set_value();
  const auto done = first.get();
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(OnlinePresetsTest, CacheListsOnlyPresetFolders) {
  // With nothing cached yet, the scan answers with an empty map, not with an error.
  const auto none = scan_online_preset_cache();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  const fs::path cache = app_data() / "presets";
  PresetFolderSpec spec;
  spec.folder_name = "cached";
  make_preset_folder(cache, spec);
  fs::create_directories(cache / "imports" / "zip_1");
  write_file(cache / "index.json", "{}");
  // This folder and the next both contain preset_draft, so only their names can tell a stage or a
  // backup from a finished preset. The imports folder above has no preset_draft of its own.
  fs::create_directories(cache / "_installing_online-preset-1-2-3" / "preset_draft");
  fs::create_directories(cache / ".cached.previous-1-2" / "preset_draft");
  const auto listed = scan_online_preset_cache();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (std::map<std::string, std::string>{{"cached", (cache / "cached").string()}}));
}

// ---- As a new user meets it ----

TEST_F(OnlinePresetsTest, InstalledThroughTheCommandsAndListedAfterwards) {
  serve("/down/online.zip", "online");
  bridge::CommandRegistry registry;
  register_preset_library_commands(registry, services_);
  AppHandle app;
  // The sink is a member of the fixture, so the shared pointer gets a deleter that does nothing;
  // the default one would free memory it does not own.
  app.page_events = std::shared_ptr<PageEventSink>(&pages_, [](PageEventSink*) {});
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  const fs::path user_data = local_app_data() / "JianyingPro" / "User Data";

  const bridge::Answer answer =
      dispatcher.call("install_online_preset", Json{{"downloadUrl", server_.url("/down/online.zip")},
                                                    {"customDir", user_data.string()},
                                                    {"syncToJianying", true}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_EQ(parse_json(answer.json).value()["cache_path"], (app_data() / "presets" / "online").string());

  // The tool is a separate process and shares no memory with the dispatcher, so what it lists must
  // have been written to disk by the install.
  const auto local = testing::run_tool(KANVO_INVOKE_PATH, {"scan_local_presets", Json{{"customDir", user_data.string()}}.dump()});
  ASSERT_EQ(local.exit_code, 0) << local.output;
  // Without this flag an empty list would pass, since the check inside the loop would never run.
  bool found = false;
  const Json listed = parse_json(local.output).value();
  for (const Json& preset : listed["presets"]) {
    if (preset["folder_name"] != "online") continue;
    found = true;
    EXPECT_EQ(preset["category_name"], "墨岚剪辑");
  }
  EXPECT_TRUE(found) << local.output;
  const auto cache = testing::run_tool(KANVO_INVOKE_PATH, {"scan_online_preset_cache", "{}"});
  ASSERT_EQ(cache.exit_code, 0) << cache.output;
  EXPECT_EQ(parse_json(cache.output).value()["online"], (app_data() / "presets" / "online").string());
}

}  // namespace
}  // namespace kanvo::preset_library
