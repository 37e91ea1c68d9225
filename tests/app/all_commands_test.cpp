// The application's command table as the executable builds it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "engine_bridge/install_guard.h"
#include "bridge/app_handle.h"
#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;

// Fills a registry with the full command table and calls commands by name through a dispatcher, as
// a front end would, inside a temporary app folder. The tests look at whether a call resolved, at
// its message and at the files left on disk. The refusals they expect come before any deletion or
// download, so no test installs anything.
class AllCommandsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    register_all_commands(registry_);
    // Comes last because the dispatcher is built from the filled registry and from the address of
    // app_.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, {}});
  }

  AppHandle app_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Optional because it can only be built in SetUp(). Declared last, so it is destroyed before the
  // registry, runtime and app handle it was given.
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(AllCommandsTest, HoldsTheRuntimeCommands) {
  for (const char* name : {"download_and_open_update", "get_runtime_platform", "get_ai_runtime_status",
                           "install_ai_runtime", "clear_ai_runtime", "get_ffmpeg_runtime_status",
                           "install_ffmpeg_runtime", "clear_ffmpeg_runtime"}) {
    // Only looks the command up; calling it could start a real installation.
    EXPECT_NE(registry_.find(name), nullptr) << name;
  }
}

// The cleanup and the runtime installations share one guard, so a cleanup never removes
// files that an installation is writing.
TEST_F(AllCommandsTest, CacheCleanupOfRuntimeFoldersWaitsForNoInstallation) {
  testing::write_file(app_data() / "runtime" / "downloads" / "x.part", "partial");
  // Only runtime_downloads is on, so both the refusal and the later deletion come from that one
  // choice.
  Json options = {{"update_packages", false},     {"preset_temp_files", false}, {"runtime_downloads", true},
                  {"template_tests", false},      {"ai_editing_requests", false}, {"agent_context", false},
                  {"workbench_records", false},   {"backups", false}};
  {
    // Stands in for a running installation; the guard is given back at the end of this block.
    auto guard = engine_bridge::resource_install_guard();
    ASSERT_TRUE(guard.has_value());
    const auto answer = dispatcher_->call("clear_cache", Json{{"options", options}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, "另一个资源包正在下载或安装，请等待完成后重试。");
    // The partial file must survive, which shows that the refusal came before anything was
    // deleted.
    EXPECT_TRUE(fs::exists(app_data() / "runtime" / "downloads" / "x.part"));
    EXPECT_EQ(dispatcher_->call("clear_ffmpeg_runtime", Json::object()).message,
              "另一个资源包正在下载或安装，请等待完成后重试。");
  }
  // The same options succeed once the guard is free, and the whole downloads folder goes, not just
  // the file in it.
  EXPECT_TRUE(dispatcher_->call("clear_cache", Json{{"options", options}}).resolved);
  EXPECT_FALSE(fs::exists(app_data() / "runtime" / "downloads"));
}

TEST_F(AllCommandsTest, RuntimeDownloadsComeOnlyFromTheMakersServer) {
  for (const char* name : {"install_ai_runtime", "install_ffmpeg_runtime"}) {
    const auto answer = dispatcher_->call(name, Json{{"downloadUrl", "http://127.0.0.1:1/rt.zip"}});
    EXPECT_FALSE(answer.resolved) << name;
    // The text matters as well as the rejection: a failed connection to port 1 would also reject,
    // but only the address check gives this message.
    EXPECT_NE(answer.message.find("不在官方下载服务器上"), std::string::npos) << answer.message;
  }
  const auto update = dispatcher_->call("download_and_open_update",
                                        Json{{"url", "http://127.0.0.1:1/app/k.dmg"}, {"fileName", "k.dmg"}});
  EXPECT_EQ(update.message, "更新包地址不在允许的官方下载目录中。");
}

}  // namespace
}  // namespace kanvo
