// The eight runtime commands through the bridge: decoding, the blocking pool, events, guard.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine_bridge/commands.h"
#include "engine_bridge/runtime_checks.h"
#include "runtime_fixture.h"
#include "bridge/app_handle.h"
#include "base/paths.h"
#include "base/paths.h"
#include "base/text.h"
#include "support/fake_platform.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;

// A literal copy of the guard's busy message, to be changed together with it.
constexpr const char* kBusy = "另一个资源包正在下载或安装，请等待完成后重试。";

// Keeps page events in the order they were emitted, with each payload as compact text so that
// tests can check key order too. The mutex lets commands emit from another thread while a test
// reads.
class RecordingPages : public engine_bridge::PageEvents {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), to_compact(payload));
  }
  // Returns a copy made under the lock, so the caller can walk through it while further events
  // arrive.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Connects the commands to recording pages, a recording opener and the test server's downloads,
// then drives them through a real dispatcher. Tests use call for an answer returned directly and
// start for one that arrives through a callback.
class RuntimeCommandsTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as sources_ and download_ used below belong to it.
    RuntimeTest::SetUp();
    engine_bridge::RuntimeServices services;
    services.pages = pages_;
    services.opener = opener_;
    services.sources = sources_;
    services.download = download_;
    engine_bridge::register_runtime_commands(registry_, std::move(services));
    // The dispatcher is optional so that it can be built here, after the commands are registered.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, {}});
  }

  Answer call(std::string_view name, Json args = Json::object()) { return dispatcher_->call(name, std::move(args)); }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. An answer that
  // can't be parsed yields a null Json, and the test carries on with it.
  Json resolved(const Answer& answer) {
    EXPECT_TRUE(answer.resolved) << answer.message;
    auto value = parse_json(answer.json);
    EXPECT_TRUE(value.has_value());
    return value ? *value : Json();
  }

  // Starts an asynchronous call and hands back its future answer.
  std::future<Answer> start(std::string_view name, Json args) {
    // The callback shares ownership of the promise, since it may run after this function has
    // returned and a local promise would be gone by then.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher_->invoke(name, std::move(args), nullptr, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future;
  }

  // Waits until the server has received a request for `path` (the download has begun).
  void await_request(const std::string& path) {
    // Polls up to 2000 times at 5 ms, so it gives up after about 10 seconds.
    for (int i = 0; i < 2000 && server_.requests(path).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal failure here leaves just this helper; the calling test continues.
    ASSERT_FALSE(server_.requests(path).empty());
  }

  // Shared with the services handed over in SetUp, so the test can read what the commands
  // recorded.
  std::shared_ptr<RecordingPages> pages_ = std::make_shared<RecordingPages>();
  std::shared_ptr<testing::RecordingFolderOpener> opener_ = std::make_shared<testing::RecordingFolderOpener>();
  AppHandle app_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Declared last and so destroyed first, before the runtime, registry and app handle it was built
  // with.
  std::optional<bridge::Dispatcher> dispatcher_;
};

// Unknown arguments are ignored. The answers are compared as text, so key order counts as well.
TEST_F(RuntimeCommandsTest, PlatformIsTheRunningSystemWhateverTheArguments) {
  const Json expected = {{"arch", engine_bridge::current_runtime_arch()},
                         {"platform", engine_bridge::current_runtime_platform()}};
  EXPECT_EQ(call("get_runtime_platform").json, to_compact(expected));
  EXPECT_EQ(call("get_runtime_platform", Json{{"x", 1}}).json, to_compact(expected));
  EXPECT_EQ(expected["platform"], "linux");
}

// The four cases share one runtime folder, so the second and fourth install over the result of the
// first and third. Each runtime is installed once with a digest and once without.
TEST_F(RuntimeCommandsTest, InstallsBothRuntimesWithAndWithoutDigest) {
  // The record name is used twice: for the manifest packed into the archive and for the file the
  // install leaves in the runtime's folder.
  struct Case {
    const char* name;
    const char* command;
    const char* status_command;
    const char* path;
    std::vector<testing::ArchiveEntry> entries;
    bool with_digest;
    const char* folder;
    const char* record;
    const char* kind;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"python with digest", "install_ai_runtime", "get_ai_runtime_status", "/rt/Python-3.9.ZIP",
       testing::good_python(), true, "python39", "velarino-runtime.json", "python39", "下载 AI 运行环境"},
      {"python again without digest", "install_ai_runtime", "get_ai_runtime_status", "/rt/python-again.zip",
       testing::good_python(), false, "python39", "velarino-runtime.json", "python39", "下载 AI 运行环境"},
      {"ffmpeg without digest", "install_ffmpeg_runtime", "get_ffmpeg_runtime_status", "/rt/ffmpeg.zip",
       testing::good_ffmpeg(), false, "ffmpeg", "velarino-ffmpeg-runtime.json", "ffmpeg", "下载 FFmpeg 运行组件"},
      {"ffmpeg again with digest", "install_ffmpeg_runtime", "get_ffmpeg_runtime_status", "/rt/ffmpeg2.zip",
       testing::good_ffmpeg(), true, "ffmpeg", "velarino-ffmpeg-runtime.json", "ffmpeg", "下载 FFmpeg 运行组件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the events of the case before, so that the checks on the first and last event concern
    // this install.
    pages_->clear();
    auto entries = c.entries;
    // The packed manifest uses " Linux " and "AMD64" to show that the installed record holds the
    // normalised names. The extra "v" must survive under the record's "package" key. Doubled
    // braces are fmt's escape for single ones.
    entries.push_back({c.record, fmt::format(R"({{"runtime":"{}","platform":" Linux ","arch":"AMD64","v":2}})", c.kind)});
    const std::string url = serve(c.path, entries);
    // The blanks around the address must be trimmed, while the query stays in source_url. The
    // archive name leaves it out: "/rt/Python-3.9.ZIP?sig=1" is recorded as Python-3.9.ZIP.
    Json args = {{"downloadUrl", "  " + url + "?sig=1  "}};
    // An upper-case digest must match too. The record has the digest as digest_of spells it, even
    // when the caller gave none.
    if (c.with_digest) args["sha256"] = ascii_upper(digest_of(c.path));
    const Json status = resolved(start(c.command, args).get());

    // The answer is the status with the warnings last.
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["warnings"], Json::array());
    // The status command answers without warnings, so that key is removed before the two are
    // compared.
    Json without_warnings = status;
    without_warnings.erase("warnings");
    EXPECT_EQ(without_warnings, resolved(start(c.status_command, Json::object()).get()));

    const fs::path record_path = runtime() / c.folder / c.record;
    const std::string record_text = testing::read_file(record_path);
    EXPECT_FALSE(record_text.ends_with("\n"));
    const Json record = *parse_json(record_text);
    EXPECT_EQ(record_text, to_pretty(record));  // pretty, keys in ascending order
    EXPECT_EQ(record["runtime"], c.kind);
    EXPECT_EQ(record["platform"], "linux");
    EXPECT_EQ(record["arch"], engine_bridge::current_runtime_arch());
    EXPECT_EQ(record["archive_name"], fs::path(c.path).filename().string());
    EXPECT_EQ(record["source_url"], url + "?sig=1");
    EXPECT_EQ(record["sha256"], digest_of(c.path));
    EXPECT_EQ(record["package"]["v"], 2);
    // Both times must come from the same instant: integer division cuts the microseconds, so
    // 1700000000123456 becomes 1700000000.
    EXPECT_EQ(record["installed_at_micros"].get<std::uint64_t>() / 1'000'000, record["installed_at"].get<std::uint64_t>());
    EXPECT_EQ(status["manifest"], record);

    // The archive is gone, and neither staging nor backup folders remain.
    EXPECT_TRUE(fs::is_empty(downloads()));
    // Both runtime folders are allowed in each case because earlier cases leave theirs installed.
    for (const auto& name : runtime_entries()) {
      EXPECT_TRUE(name == "downloads" || name == "python39" || name == "ffmpeg") << name;
    }

    // Progress: downloading records, then verifying, then completed.
    const auto events = pages_->events();
    // One event for each of the three stages is the minimum; it also makes the size() - 2 index
    // below valid.
    ASSERT_GE(events.size(), 3u);
    // The id is computed from the trimmed address including its query.
    const std::string id = engine_bridge::download_id(url + "?sig=1");
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "resource-download-progress");
      const std::string prefix = fmt::format(R"({{"download_id":"{}","label":"{}",)", id, c.label);
      EXPECT_TRUE(payload.starts_with(prefix)) << payload;
    }
    EXPECT_NE(events.front().second.find(R"("stage":"downloading")"), std::string::npos);
    EXPECT_NE(events[events.size() - 2].second.find(R"("stage":"verifying")"), std::string::npos);
    // The closing brace in the pattern makes "message" the last key of the payload.
    EXPECT_NE(events.back().second.find(R"("stage":"completed","message":null})"), std::string::npos);
  }
}

// A null is refused for the required address, though the update test below passes null for the
// optional digest. The server must see no request and the pages no event.
TEST_F(RuntimeCommandsTest, ArgumentsAreDecodedBeforeAnyWork) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
  };
  // The last two cases carry a working server address, so a command that started its download too
  // early would show up as a request.
  const std::vector<Case> cases = {
      {"missing address", "install_ai_runtime", Json::object()},
      {"null address", "install_ffmpeg_runtime", Json{{"downloadUrl", nullptr}}},
      {"address not text", "install_ai_runtime", Json{{"downloadUrl", 5}}},
      {"digest not text", "install_ffmpeg_runtime", Json{{"downloadUrl", server_.url("/x.zip")}, {"sha256", 1}}},
      {"update without file name", "download_and_open_update", Json{{"url", server_.url("/app/a.zip")}}},
  };
  for (const auto& c : cases) {
    const Answer answer = start(c.command, c.args).get();
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_NE(answer.message.find("invalid args"), std::string::npos) << c.name << ": " << answer.message;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(pages_->events().empty());
}

// The second install must replace the first completely. The third unpacks but fails its trial run,
// and the second must then remain in place.
TEST_F(RuntimeCommandsTest, ReinstallReplacesTheRuntimeAndAFailingCheckKeepsIt) {
  ASSERT_TRUE(start("install_ffmpeg_runtime", {{"downloadUrl", serve("/one.zip", testing::good_ffmpeg())}}).get().resolved);
  const std::string first = testing::read_file(runtime() / "ffmpeg" / "velarino-ffmpeg-runtime.json");

  auto again = testing::good_ffmpeg();
  again.push_back({"NOTES.txt", "second"});
  const Json status = resolved(start("install_ffmpeg_runtime", {{"downloadUrl", serve("/two.zip", again)}}).get());
  EXPECT_EQ(status["warnings"], Json::array());
  EXPECT_EQ(testing::read_file(runtime() / "ffmpeg" / "NOTES.txt"), "second");
  const std::string second = testing::read_file(runtime() / "ffmpeg" / "velarino-ffmpeg-runtime.json");
  // The records differ at least in archive name and source address.
  EXPECT_NE(first, second);

  auto failing = testing::good_ffmpeg();
  // This extra file tells the stub ffmpeg to fail when run; the end of the expected message is the
  // stub's own output.
  failing.push_back({"ffmpeg-6.1/bin/ffmpeg.mode", "fail"});
  const Answer refused = start("install_ffmpeg_runtime", {{"downloadUrl", serve("/three.zip", failing)}}).get();
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.message, "FFmpeg 无法在当前电脑正常运行：ffmpeg: stub told to fail");
  EXPECT_EQ(testing::read_file(runtime() / "ffmpeg" / "velarino-ffmpeg-runtime.json"), second);
  EXPECT_EQ(resolved(start("get_ffmpeg_runtime_status", Json::object()).get())["installed"], true);
  // With nothing but these two entries, the refused install has left no staging or backup folder
  // behind.
  EXPECT_EQ(runtime_entries(), (std::vector<std::string>{"downloads", "ffmpeg"}));
}

// The server holds back the first archive until release is set, which keeps that install running
// while the others are tried.
TEST_F(RuntimeCommandsTest, WhileAnInstallRunsEveryOtherResourceOperationIsRefused) {
  std::promise<void> release;
  const std::string url = serve("/slow.zip", testing::good_python());
  server_.inject("/slow.zip", {testing::faults::wait_for(release.get_future().share())});
  // Gives clear_ffmpeg_runtime something to delete, so a refusal that came too late would be
  // noticed.
  testing::write_file(runtime() / "ffmpeg" / "ffmpeg", "old");

  auto first = start("install_ai_runtime", {{"downloadUrl", url}});
  // Once the request has arrived, the first install holds the guard. Without this wait the second
  // install could take it first.
  await_request("/slow.zip");

  const Answer second = start("install_ffmpeg_runtime", {{"downloadUrl", serve("/ff.zip", testing::good_ffmpeg())}}).get();
  EXPECT_FALSE(second.resolved);
  EXPECT_EQ(second.message, kBusy);
  // The refusal comes before the download, so the second archive is not even requested.
  EXPECT_TRUE(server_.requests("/ff.zip").empty());
  for (const char* clear : {"clear_ai_runtime", "clear_ffmpeg_runtime"}) {
    const Answer answer = call(clear);
    EXPECT_FALSE(answer.resolved) << clear;
    EXPECT_EQ(answer.message, kBusy) << clear;
  }
  EXPECT_TRUE(fs::exists(runtime() / "ffmpeg" / "ffmpeg"));
  EXPECT_TRUE(fs::exists(downloads()));  // the running download's folder is untouched

  // This has to precede first.get(), which would otherwise wait for a download that can't finish.
  release.set_value();
  const Answer done = first.get();
  ASSERT_TRUE(done.resolved) << done.message;
  EXPECT_EQ(resolved(call("get_ai_runtime_status"))["installed"], true);

  // With the install finished the guard is free again, and the same command that was refused above
  // now succeeds.
  const Json cleared = resolved(call("clear_ffmpeg_runtime"));
  EXPECT_EQ(cleared["runtime_dir_exists"], false);
  EXPECT_FALSE(fs::exists(runtime() / "ffmpeg"));
}

// Blanks around the address and the file name are trimmed, and a null digest counts as none given.
// The page receives a plain path, whereas the opener is given a file URI, exactly once.
TEST_F(RuntimeCommandsTest, UpdatePackageIsStoredAndOpened) {
  server_.serve_file("/app/kanvo-1.2.dmg", {.body = "disk image"});
  const Json path = resolved(call("download_and_open_update",
                                  {{"url", " " + server_.url("/app/kanvo-1.2.dmg") + " "},
                                   {"fileName", " Kanvo.dmg "},
                                   {"sha256", nullptr}}));
  const fs::path stored = app_data() / "updates" / "Kanvo.dmg";
  EXPECT_EQ(path, stored.string());
  EXPECT_EQ(testing::read_file(stored), "disk image");
  EXPECT_EQ(opener_->uris(), std::vector<std::string>{file_uri(stored)});
}

}  // namespace
}  // namespace kanvo
