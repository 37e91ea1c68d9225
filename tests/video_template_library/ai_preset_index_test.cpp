/*
 * Checks how the local AI preset index is read, saved and protected when its text cannot be
 * parsed. The table tests wipe the app data folder before each case, so one case's index cannot
 * leak into the next. Reading turns missing or unparsable text into an empty object, while a save
 * first keeps unparsable text in a sibling file whose name starts with index.json.invalid-. The
 * kept_aside() helper lists those siblings, which lets the save tests compare the kept bytes with
 * what was there before.
 */
#include "shell/ai_preset_index.h"

#include <gtest/gtest.h>

#include "preset_library/ai_presets.h"
#include "support/temp_app_dir.h"
#include "support/unprivileged.h"

namespace kanvo {
namespace {

class AiPresetIndexTest : public testing::TempAppDirTest {};

TEST_F(AiPresetIndexTest, ReadsTheIndexOrAnEmptyObject) {
  EXPECT_EQ(shell::local_ai_preset_index_path(), app_data() / "ai-presets" / "index.json");
  EXPECT_EQ(shell::ai_preset_data_dir(), app_data() / "ai-presets");
  struct Case {
    const char* name;
    std::optional<std::string> content;
    Json expected;
  };
  // Text that parses is returned whatever its type: [1] comes back as an array, so a caller cannot
  // count on getting an object.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, Json::object()},
      {"broken", "{\"presets\":", Json::object()},
      {"empty", "", Json::object()},
      {"object", "{\"presets\":[{\"preset_id\":\"a\"}]}", Json{{"presets", {{{"preset_id", "a"}}}}}},
      {"any JSON value", "[1]", Json::array({1})},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_data());
    if (c.content) testing::write_file(shell::local_ai_preset_index_path(), *c.content);
    EXPECT_EQ(shell::read_local_ai_preset_index(), c.expected) << c.name;
  }
  // Reading creates nothing.
  std::filesystem::remove_all(app_data());
  shell::read_local_ai_preset_index();
  EXPECT_FALSE(std::filesystem::exists(app_data() / "ai-presets"));
}

// The files beside index.json whose names start with "index.json.invalid-".
std::vector<std::filesystem::path> kept_aside() {
  std::vector<std::filesystem::path> kept;
  std::error_code ec;
  // With the error_code overload a folder that cannot be opened gives an empty range, so it counts
  // as nothing kept.
  for (const auto& entry : std::filesystem::directory_iterator(shell::ai_preset_data_dir(), ec)) {
    if (entry.path().filename().string().starts_with("index.json.invalid-")) kept.push_back(entry.path());
  }
  return kept;
}

TEST_F(AiPresetIndexTest, TheSaveKeepsAnIndexThatIsNotJsonAside) {
  const Json saved = Json{{"enabled_preset_ids", {"a"}}, {"presets", {{{"preset_id", "a"}}}}};
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool kept;
  };
  // What decides is whether the text parses, not its shape: an empty file is kept aside, while [1]
  // is replaced without a copy.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},
      {"not JSON", "{\"presets\": [ \xff", true},
      {"empty", "", true},
      {"readable", "{\"presets\":[]}", false},
      {"readable but no object", "[1]", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_data());
    if (c.content) testing::write_file(shell::local_ai_preset_index_path(), *c.content);
    ASSERT_TRUE(preset_library::save_local_ai_preset_index(saved).has_value()) << c.name;
    EXPECT_EQ(shell::read_local_ai_preset_index(), saved) << c.name;
    const auto kept = kept_aside();
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
      EXPECT_EQ(testing::read_file(kept[0]), *c.content) << c.name;
    }
  }
}

TEST_F(AiPresetIndexTest, AFailedKeepFailsTheWriteAndReplacesNothing) {
  // A folder that may not be written refuses both the link and the copy; root may write anywhere.
  testing::run_unprivileged([](const std::filesystem::path& folder) {
    testing::ScopedEnv local("LOCALAPPDATA", folder.string());
    const std::string broken = "{\"presets\": [";
    testing::write_file(shell::local_ai_preset_index_path(), broken);
    // Read and execute still let the index be opened, but no new name can be made beside it.
    std::filesystem::permissions(shell::ai_preset_data_dir(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto written = shell::write_local_ai_preset_index(Json{{"presets", Json::array()}});
    // Write access comes back before the first assertion, since a failing ASSERT returns from the
    // lambda at once.
    std::filesystem::permissions(shell::ai_preset_data_dir(), std::filesystem::perms::owner_all);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("写入 AI 重点预设索引失败：")) << written.error();
    // The message must go on after the prefix, so the cause of the failure is not lost.
    EXPECT_GT(written.error().size(), std::string("写入 AI 重点预设索引失败：").size());
    EXPECT_EQ(testing::read_file(shell::local_ai_preset_index_path()), broken);
    EXPECT_TRUE(kept_aside().empty());
  });
}

}  // namespace
}  // namespace kanvo
