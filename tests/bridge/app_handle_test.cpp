#include "bridge/app_handle.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---- kanvo_agent_kit_dir ----

TEST(AgentKitDir, SearchesResourceFolderThenExecutableFolderThenDevelopmentLocation) {
  TempDir dir;
  const fs::path res = dir.path() / "res";
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(res);
  fs::create_directories(bin);
  AppHandle app{res, bin / "kanvo"};

  // Nothing shipped: the development location, untested.
  EXPECT_EQ(kanvo_agent_kit_dir(&app), fs::path(KANVO_DEV_AGENT_KIT_DIR));

  // Names are tried in order within one base; later names only when earlier ones are absent.
  fs::create_directories(bin / "zod-iruvuvod-avuzavere");
  EXPECT_EQ(kanvo_agent_kit_dir(&app), bin / "zod-iruvuvod-avuzavere");
  testing::write_file(bin / "kanvo-agent-kit", "a file counts");
  EXPECT_EQ(kanvo_agent_kit_dir(&app), bin / "kanvo-agent-kit");
  fs::create_directories(res / "resources" / "zod-iruvuvod-avuzavere");
  EXPECT_EQ(kanvo_agent_kit_dir(&app), res / "resources" / "zod-iruvuvod-avuzavere");
  fs::create_directories(res / "kanvo-agent-kit");
  EXPECT_EQ(kanvo_agent_kit_dir(&app), res / "kanvo-agent-kit");
  fs::create_directories(res / "resources" / "kanvo-agent-kit");
  EXPECT_EQ(kanvo_agent_kit_dir(&app), res / "resources" / "kanvo-agent-kit");

  // Without a resource folder the executable's folder decides.
  AppHandle no_resources{std::nullopt, bin / "kanvo"};
  EXPECT_EQ(kanvo_agent_kit_dir(&no_resources), bin / "kanvo-agent-kit");
}

TEST(AgentKitDir, WithoutAHandleUsesTheRunningExecutable) {
  // The test binary's folder holds no kit.
  EXPECT_EQ(kanvo_agent_kit_dir(nullptr), fs::path(KANVO_DEV_AGENT_KIT_DIR));
}
}  // namespace
}  // namespace kanvo
