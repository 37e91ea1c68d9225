// The agents' cut of the AI-preset index, and the writer that keeps both index files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "shell/ai_preset_index.h"
#include "support/inline_json.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::inline_json;

// A full agent entry: every field null or its default, then the given members.
Json agent_entry(std::string_view members) {
  Json entry = inline_json(R"({"ai_editing_ready":null,"category_ids":["default"],"cover_path":null,
    "duration_ms":null,"name":null,"orientation":null,"preset_id":null,"preset_path":null,"preview_path":null,
    "slot_count":null,"slot_max_chars":null,"style_level":null,"subtitle_position":"unspecified",
    "subtitle_style_type":"unspecified","tags":null})");
  entry.update(inline_json(members));
  return entry;
}

Json agent_index(std::string_view ids, std::vector<Json> presets) {
  Json out = {{"kind", "ai_preset_index"}, {"schema_version", 2}};
  out["enabled_preset_ids"] = inline_json(ids);
  out["presets"] = Json(std::move(presets));
  return out;
}

struct AgentIndexCase {
  std::string name;
  std::string source;
  Json expected;
};

TEST(AiPresetAgentIndexTest, KeepsOnlyEnabledPresetsCutToTheAgentFields) {
  const std::vector<AgentIndexCase> cases = {
      {"duplicate ids and a number make one id; letter case counts",
       R"({"enabled_preset_ids":["p1","p1",7],"presets":[{"preset_id":"p1","name":"一"},{"preset_id":"P1"}]})",
       agent_index(R"(["p1"])", {agent_entry(R"({"preset_id":"p1","name":"一"})")})},
      {"missing classification fields get their defaults",
       R"({"enabled_preset_ids":["a"],"presets":[{"preset_id":"a"}]})",
       agent_index(R"(["a"])", {agent_entry(R"({"preset_id":"a"})")})},
      {"present nulls stay null",
       R"({"enabled_preset_ids":["a"],"presets":[{"preset_id":"a","category_ids":null,"subtitle_position":null}]})",
       agent_index(R"(["a"])", {agent_entry(R"({"preset_id":"a","category_ids":null,"subtitle_position":null})")})},
      {"every agent field is copied whatever its type, extra keys go",
       R"({"enabled_preset_ids":["a"],"presets":[{"preset_id":"a","name":"N","preset_path":"/p","cover_path":"/c.jpg",
          "preview_path":"/v.mp4","style_level":"02","slot_count":3,"slot_max_chars":[8,12],"duration_ms":"1500",
          "orientation":"portrait","tags":["t"],"ai_editing_ready":true,"category_ids":["x"],
          "subtitle_position":"bottom","subtitle_style_type":"title","favorite_group_ids":["g"],"extra":1}]})",
       agent_index(R"(["a"])", {inline_json(R"({"preset_id":"a","name":"N","preset_path":"/p","cover_path":"/c.jpg",
          "preview_path":"/v.mp4","style_level":"02","slot_count":3,"slot_max_chars":[8,12],"duration_ms":"1500",
          "orientation":"portrait","tags":["t"],"ai_editing_ready":true,"category_ids":["x"],
          "subtitle_position":"bottom","subtitle_style_type":"title"})")})},
      {"an enabled id without preset is still listed",
       R"({"enabled_preset_ids":["gone"],"presets":[{"preset_id":"other"}]})", agent_index(R"(["gone"])", {})},
      {"ids in ascending byte order, presets in source order, empty id counts",
       R"({"enabled_preset_ids":["b","a","B",""],"presets":[{"preset_id":"b"},{"preset_id":""},{"preset_id":"a"}]})",
       agent_index(R"(["","B","a","b"])", {agent_entry(R"({"preset_id":"b"})"), agent_entry(R"({"preset_id":""})"),
                                          agent_entry(R"({"preset_id":"a"})")})},
      {"ids are not trimmed", R"({"enabled_preset_ids":[" a"],"presets":[{"preset_id":"a"}]})",
       agent_index(R"([" a"])", {})},
      {"elements that are not presets with a string id are dropped",
       R"({"enabled_preset_ids":["1"],"presets":[1,"1",null,{"preset_id":1},{"name":"x"},{"preset_id":"1"}]})",
       agent_index(R"(["1"])", {agent_entry(R"({"preset_id":"1"})")})},
      {"enabled_preset_ids missing", R"({"presets":[{"preset_id":"a"}]})", agent_index("[]", {})},
      {"enabled_preset_ids not an array", R"({"enabled_preset_ids":"a","presets":[{"preset_id":"a"}]})",
       agent_index("[]", {})},
      {"presets not an array", R"({"enabled_preset_ids":["a"],"presets":{"preset_id":"a"}})",
       agent_index(R"(["a"])", {})},
      {"empty object", "{}", agent_index("[]", {})},
      {"null source", "null", agent_index("[]", {})},
      {"array source", R"([{"enabled_preset_ids":["a"]}])", agent_index("[]", {})},
      {"text source", R"("index")", agent_index("[]", {})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::build_ai_preset_agent_index(inline_json(c.source)), c.expected) << c.name;
  }
}

class AiPresetIndexWriterTest : public testing::TempAppDirTest {};

// Python's own pretty form of the file (sorted keys, two spaces, raw UTF-8, one line feed).
std::string python_pretty(const fs::path& file) {
  const auto run = testing::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
       "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False)+'\\n')",
       file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output;
}

TEST_F(AiPresetIndexWriterTest, WritesBothFilesPrettyAndRemovesTheOlderIndex) {
  const fs::path folder = app_data() / "ai-presets";
  EXPECT_EQ(shell::ai_preset_data_dir(), folder);
  EXPECT_EQ(shell::local_ai_preset_index_path(), folder / "index.json");
  EXPECT_EQ(shell::local_ai_preset_agent_index_path(), folder / "ai-preset-index.json");
  testing::write_file(folder / "subtitle-preset-index.json", "{}");

  const Json index = inline_json(R"({"schema_version":2,"zeta":"kept","enabled_preset_ids":["p"],
    "presets":[{"preset_id":"p","name":"标题 一","note":"only in the full index"}]})");
  ASSERT_TRUE(shell::write_local_ai_preset_index(index));

  EXPECT_EQ(shell::read_local_ai_preset_index(), index);
  EXPECT_EQ(*parse_json(testing::read_file(folder / "ai-preset-index.json")),
            shell::build_ai_preset_agent_index(index));
  for (const char* name : {"index.json", "ai-preset-index.json"}) {
    const std::string text = testing::read_file(folder / name);
    EXPECT_EQ(text, python_pretty(folder / name)) << name;
    EXPECT_NE(text.find("标题 一"), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(folder / "subtitle-preset-index.json"));

  // Nothing to remove is no failure either.
  EXPECT_TRUE(shell::write_local_ai_preset_index(Json::array()));
  EXPECT_EQ(shell::read_local_ai_preset_index(), Json::array());
  EXPECT_EQ(*parse_json(testing::read_file(folder / "ai-preset-index.json")),
            shell::build_ai_preset_agent_index(nullptr));
}

TEST_F(AiPresetIndexWriterTest, StopsAtTheFirstFailingStepKeepingWhatWasWritten) {
  // A plain file where the folder belongs: nothing can be created below it.
  testing::write_file(app_data() / "ai-presets", "not a folder");
  const auto blocked = shell::write_local_ai_preset_index(Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建 AI 重点预设目录失败：")) << blocked.error();
  EXPECT_GT(blocked.error().size(), std::string("创建 AI 重点预设目录失败：").size());
  fs::remove(app_data() / "ai-presets");

  // A folder where the agent index belongs: the full index is written, the agent one fails,
  // and the older index is not removed.
  const fs::path folder = app_data() / "ai-presets";
  fs::create_directories(folder / "ai-preset-index.json" / "inside");
  testing::write_file(folder / "subtitle-preset-index.json", "{}");
  const auto failed = shell::write_local_ai_preset_index(Json{{"enabled_preset_ids", {"x"}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入 AI 字幕预设轻量索引失败：")) << failed.error();
  EXPECT_EQ(shell::read_local_ai_preset_index(), (Json{{"enabled_preset_ids", {"x"}}}));
  EXPECT_TRUE(fs::exists(folder / "subtitle-preset-index.json"));

  // The full index itself cannot be replaced.
  fs::remove_all(folder);
  fs::create_directories(folder / "index.json" / "inside");
  const auto full = shell::write_local_ai_preset_index(Json::object());
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("写入 AI 重点预设索引失败：")) << full.error();
  EXPECT_FALSE(fs::exists(folder / "ai-preset-index.json"));
}

}  // namespace
}  // namespace kanvo
