#include "material_store/sucai_organize.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class SucaiOrganizeTest : public StoreCommandTest {
 protected:
  fs::path plan(const std::string& text) {
    const fs::path path = root() / "计划/plan.json";
    write_file(path, text);
    return path;
  }
};

TEST_F(SucaiOrganizeTest, ReadingRefusesWhatIsNotAPlan) {
  fs::create_directories(root() / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: the path is a folder
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a folder", std::nullopt, "整理计划文件不存在。"},
      {"not UTF-8", "{\"purpose\": \"kanvo_sucai_organize_plan\", \"x\": \"\xff\"}",
       "读取整理计划失败：文件不是有效的 UTF-8 文本"},
      {"a JSON array", R"(["kanvo_sucai_organize_plan"])", "不是有效的素材整理计划。"},
      {"a trailing blank", R"({"purpose": "kanvo_sucai_organize_plan "})", "不是有效的素材整理计划。"},
      {"another type", R"({"purpose": 1})", "不是有效的素材整理计划。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.text ? plan(*c.text) : root() / "folder";
    const auto answer = call("preview_sucai_organize_plan", Json{{"planPath", display_path(path)}});
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  const auto broken = call("preview_sucai_organize_plan", Json{{"planPath", display_path(plan("{oops"))}});
  ASSERT_FALSE(broken.resolved);
  EXPECT_TRUE(broken.message.starts_with("解析整理计划失败：")) << broken.message;
}

TEST_F(SucaiOrganizeTest, PreviewCountsExactActionsAndSamplesTwenty) {
  const fs::path empty = plan(R"({"purpose": "kanvo_sucai_organize_plan", "items": {"a": 1}})");
  const Json none = dispatched("preview_sucai_organize_plan", Json{{"planPath", "  " + display_path(empty) + " "}});
  EXPECT_EQ(none, (Json{{"clip_count", 0},
                        {"copy_count", 0},
                        {"item_count", 0},
                        {"ok", true},
                        {"output_dir", ""},
                        {"plan_path", display_path(empty)},
                        {"requires_client_confirmation", true},
                        {"sample_items", Json::array()},
                        {"skip_count", 0}}));

  Json items = Json::array({{{"action", "copy"}}, {{"action", " clip"}}, {{"action", "skip"}}, {{"x", 1}}});
  Json four{{"purpose", "kanvo_sucai_organize_plan"}, {"output_dir", "  /out  "},
            {"requires_client_confirmation", false}, {"items", items}};
  const Json counted = dispatched("preview_sucai_organize_plan", Json{{"planPath", display_path(plan(four.dump()))}});
  EXPECT_EQ(counted["copy_count"], 1);
  EXPECT_EQ(counted["clip_count"], 0);
  EXPECT_EQ(counted["skip_count"], 1);
  EXPECT_EQ(counted["item_count"], 4);
  EXPECT_EQ(counted["output_dir"], "/out");
  EXPECT_EQ(counted["requires_client_confirmation"], false);
  EXPECT_EQ(counted["sample_items"], items);

  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back({{"material_id", std::to_string(i)}, {"action", "copy"}});
  const Json big = dispatched("preview_sucai_organize_plan",
                              Json{{"planPath", display_path(plan(Json{{"purpose", "kanvo_sucai_organize_plan"},
                                                                       {"items", many}}
                                                                      .dump()))}});
  EXPECT_EQ(big["item_count"], 25);
  EXPECT_EQ(big["copy_count"], 25);
  ASSERT_EQ(big["sample_items"].size(), 20u);
  EXPECT_EQ(big["sample_items"][19], many[19]);
}

}  // namespace
}  // namespace kanvo::material_store
