// The base draft locator: four shipped candidates, then the agent kit.
#include "engine_bridge/ai_draft.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;

struct BaseDraftCase {
  std::string name;
  std::vector<std::string> folders;  // below the resource folder
  std::vector<std::string> files;
  std::optional<std::string> expected;  // below the resource folder; none: the agent kit's
};

// The rows fix the order of the candidates: where a row creates two of them, the earlier one has
// to win. Existing is enough, so a plain file named KanvoDrafts is taken too. The old kit name
// counts directly below the resource folder but not under resources.
TEST(ResolveBaseDraftDir, TakesTheFirstExistingCandidate) {
  const std::vector<BaseDraftCase> cases = {
      {"ResourcesFirst", {"resources/KanvoDrafts", "KanvoDrafts"}, {}, "resources/KanvoDrafts"},
      {"Plain", {"KanvoDrafts", "kanvo-agent-kit/KanvoDrafts"}, {}, "KanvoDrafts"},
      {"AgentKit", {"kanvo-agent-kit/KanvoDrafts", "zod-iruvuvod-avuzavere/KanvoDrafts"}, {},
       "kanvo-agent-kit/KanvoDrafts"},
      {"OldKitName", {"zod-iruvuvod-avuzavere/KanvoDrafts"}, {}, "zod-iruvuvod-avuzavere/KanvoDrafts"},
      {"FileCounts", {}, {"KanvoDrafts"}, "KanvoDrafts"},
      {"NestedOldKitIsNoCandidate", {"resources/zod-iruvuvod-avuzavere/KanvoDrafts"}, {}, std::nullopt},
      {"NothingShipped", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so folders from one row cannot satisfy the next.
    kanvo::testing::TempDir dir;
    AppHandle app{dir.path(), dir.path() / "bin" / "kanvo"};
    for (const auto& f : c.folders) fs::create_directories(dir.path() / f);
    for (const auto& f : c.files) kanvo::testing::write_file(dir.path() / f, "");
    // The fallback is asked from the same handle, so the test does not fix where the kit folder
    // lies.
    const fs::path expected = c.expected ? dir.path() / *c.expected : kanvo_agent_kit_dir(&app) / "KanvoDrafts";
    EXPECT_EQ(resolve_base_draft_dir(&app), expected);
  }
}

// A handle without a resource folder and a null handle both go straight to the agent kit.
TEST(ResolveBaseDraftDir, WithoutResourceFolderUsesTheAgentKit) {
  AppHandle app;
  EXPECT_EQ(resolve_base_draft_dir(&app), kanvo_agent_kit_dir(&app) / "KanvoDrafts");
  EXPECT_EQ(resolve_base_draft_dir(nullptr), kanvo_agent_kit_dir(nullptr) / "KanvoDrafts");
}

}  // namespace
}  // namespace kanvo::engine_bridge
