/*
 * Checks the order of the desktop setup steps, which failures end the setup, and the texts and
 * actions of the tray menu. The fake desktop supplies ports that note their name and fail on
 * request; run_setup_step drives them, and the test compares the noted names, the result and the
 * error output. No real window or tray is needed.
 */
#include "shell/window_setup.h"

#include <sstream>

#include <gtest/gtest.h>

namespace kanvo::shell {
namespace {

// Records the order of the steps; each step fails when its name is in `failing`.
struct FakeDesktop {
  std::vector<std::string> calls;
  std::vector<std::string> failing;
  bool window = true;

  std::function<Status()> step(const std::string& name) {
    // The name is noted before the failure, so a failing step still appears in the list. The
    // lambda points back at the fake desktop, which must outlive the ports.
    return [this, name]() -> Status {
      calls.push_back(name);
      if (std::find(failing.begin(), failing.end(), name) != failing.end()) return fail(name + " 坏了");
      return ok();
    };
  }

  // The window check is not noted in the calls. Starting the agent API returns no status, so it
  // cannot fail the setup.
  SetupPorts ports() {
    return SetupPorts{
        .has_main_window = [this] { return window; },
        .set_window_icon = step("icon"),
        .setup_system_tray = step("tray"),
        .allow_sucai_libraries_dir = step("libraries"),
        .allow_sucai_thumbnails_dir = step("thumbnails"),
        .seed_bgm_library = step("bgm"),
        .seed_packaging_resources = step("packaging"),
        .start_agent_api = [this] { calls.push_back("agent_api"); },
    };
  }
};

TEST(SetupStep, RunsInOrderStopsOnFatalStepsAndReportsSeedingFailures) {
  struct Case {
    std::string name;
    bool window;
    std::vector<std::string> failing;
    std::vector<std::string> calls;
    std::optional<std::string> error;
    std::string err;
  };
  const std::vector<std::string> all = {"icon", "tray", "libraries", "thumbnails", "bgm", "packaging", "agent_api"};
  // A failing icon, tray or folder permission ends the run with that step's error and prints
  // nothing. A failing seeding step only prints a line, and the agent API still starts: with both
  // failing there are two lines, in step order, and the setup succeeds. Without a window the icon
  // is skipped, which is not an error.
  const std::vector<Case> cases = {
      {"all succeed", true, {}, all, std::nullopt, ""},
      {"no window: no icon", false, {}, {"tray", "libraries", "thumbnails", "bgm", "packaging", "agent_api"},
       std::nullopt, ""},
      {"icon fails", true, {"icon"}, {"icon"}, "icon 坏了", ""},
      {"tray fails", true, {"tray"}, {"icon", "tray"}, "tray 坏了", ""},
      {"library scope fails", true, {"libraries"}, {"icon", "tray", "libraries"}, "libraries 坏了", ""},
      {"thumbnail scope fails", true, {"thumbnails"}, {"icon", "tray", "libraries", "thumbnails"}, "thumbnails 坏了",
       ""},
      {"music seeding fails", true, {"bgm"}, all, std::nullopt, "初始化默认 BGM 资源失败：bgm 坏了\n"},
      {"both seedings fail", true, {"bgm", "packaging"}, all, std::nullopt,
       "初始化默认 BGM 资源失败：bgm 坏了\n初始化默认音效花字资源失败：packaging 坏了\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.window = c.window;
    desktop.failing = c.failing;
    std::ostringstream err;
    auto done = run_setup_step(desktop.ports(), err);
    EXPECT_EQ(desktop.calls, c.calls);
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error);
    } else {
      EXPECT_TRUE(done);
    }
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(Tray, MenuTextsAndActions) {
  EXPECT_EQ(kTrayId, "main-tray");
  // The trailing space is part of the expected text, here and in the quit entry.
  EXPECT_EQ(kTrayTooltip, "墨岚 Kanvo ");
  ASSERT_EQ(kTrayMenu.size(), 2U);
  EXPECT_EQ(kTrayMenu[0].id, "show_main_window");
  EXPECT_EQ(kTrayMenu[0].text, "显示窗口");
  EXPECT_EQ(kTrayMenu[1].id, "quit_app");
  EXPECT_EQ(kTrayMenu[1].text, "退出墨岚 Kanvo ");
  // Ids must match exactly, including case. Anything unknown is ignored, even the id of the tray
  // itself, so a stray event cannot quit the application.
  const std::vector<std::pair<std::string, TrayAction>> cases = {
      {"show_main_window", TrayAction::ShowWindow},
      {"quit_app", TrayAction::Quit},
      {"Quit_app", TrayAction::Ignore},
      {"", TrayAction::Ignore},
      {"main-tray", TrayAction::Ignore},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(tray_menu_action(id), action) << id;
}

}  // namespace
}  // namespace kanvo::shell
