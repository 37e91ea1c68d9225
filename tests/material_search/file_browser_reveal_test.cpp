// The real file-browser port on a session bus of its own: the probe reveals a file twenty
// times, with and without a file manager on the bus.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/skip.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace {

constexpr const char* kSessionRunner = "/usr/bin/dbus-run-session";

TEST(FileBrowserReveal, FileManagerOnTheBusReceivesTheFilesUriAndNoChildIsLeft) {
  if (!std::filesystem::exists(kSessionRunner)) KANVO_SKIP_UNLESS_CI("dbus-run-session is not installed");
  for (const std::string mode : {"file-manager", "no-file-manager"}) {
    SCOPED_TRACE(mode);
    testing::TempDir dir;
    const auto run = testing::run_tool(kSessionRunner, {"--", KANVO_REVEAL_PROBE, mode, dir.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
}

}  // namespace
}  // namespace kanvo::material_search
