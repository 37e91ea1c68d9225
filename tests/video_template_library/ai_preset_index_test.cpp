#include "shell/ai_preset_index.h"

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

class AiPresetIndexTest : public testing::TempAppDirTest {};

TEST_F(AiPresetIndexTest, ReadsTheIndexOrAnEmptyObject) {
  EXPECT_EQ(local_ai_preset_index_path(), app_data() / "ai-presets" / "index.json");
  EXPECT_EQ(ai_preset_data_dir(), app_data() / "ai-presets");
  struct Case {
    const char* name;
    std::optional<std::string> content;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, Json::object()},
      {"broken", "{\"presets\":", Json::object()},
      {"empty", "", Json::object()},
      {"object", "{\"presets\":[{\"preset_id\":\"a\"}]}", Json{{"presets", {{{"preset_id", "a"}}}}}},
      {"any JSON value", "[1]", Json::array({1})},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_data());
    if (c.content) testing::write_file(local_ai_preset_index_path(), *c.content);
    EXPECT_EQ(read_local_ai_preset_index(), c.expected) << c.name;
  }
  // Reading creates nothing.
  std::filesystem::remove_all(app_data());
  read_local_ai_preset_index();
  EXPECT_FALSE(std::filesystem::exists(app_data() / "ai-presets"));
}

}  // namespace
}  // namespace kanvo
