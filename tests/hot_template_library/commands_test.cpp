// The hot-template commands through the application's dispatcher, and a new user's round
// trip through kanvo-invoke on a fresh data folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "base/json.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"

namespace kanvo::hot_template_library {
namespace {

namespace fs = std::filesystem;

const fs::path kHitPreset = fs::path(KANVO_SOURCE_DIR) / "tests" / "hot_template_library" / "fixtures" / "hit_preset";

// A copy of the fixture preset at `dir`, its manifest named after the folder.
void copy_hit_preset(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy(kHitPreset / "preset_draft", dir / "preset_draft", fs::copy_options::recursive);
  // For a folder P the fixture's hit_preset.json arrives as P.json. The name comes from the last
  // path component, so `dir` must not end in a slash.
  fs::copy_file(kHitPreset / "hit_preset.json", dir / (dir.filename().string() + ".json"));
}

class HotTemplateCommandsTest : public kanvo::testing::TempAppDirTest {};

// Runs the commands in this process to check how arguments are decoded: a null templateName is
// accepted, while a missing or mistyped argument leaves the call unresolved with a message that
// names the key.
TEST_F(HotTemplateCommandsTest, DispatcherDecodesTheArguments) {
  AppHandle app;
  bridge::CommandRegistry registry;
  register_all_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  copy_hit_preset(root() / "P");

  auto saved = dispatcher.call("save_hot_template_config",
                               Json{{"slug", "h"}, {"templateName", nullptr}, {"templateDir", (root() / "P").string()},
                                    {"templateConfigJson", "{}"}});
  ASSERT_TRUE(saved.resolved) << saved.message;
  const Json answer = Json::parse(saved.json);
  EXPECT_EQ(answer["config_path"], (app_data() / "hot-templates" / "h" / "h.template.json").string());
  EXPECT_TRUE(answer.contains("tool_dir"));
  EXPECT_TRUE(answer.contains("skill_dir"));

  auto missing = dispatcher.call("save_local_preset_as_hot_template", Json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.message.find("presetDir"), std::string::npos) << missing.message;
  // templateConfigJson has to be a string that holds JSON text. Passing the object itself is
  // refused, although "{}" as text was accepted above.
  auto mistyped = dispatcher.call("save_hot_template_config",
                                  Json{{"slug", "h"}, {"templateDir", "x"}, {"templateConfigJson", Json::object()}});
  EXPECT_FALSE(mistyped.resolved);
  EXPECT_NE(mistyped.message.find("templateConfigJson"), std::string::npos) << mistyped.message;
}

// Each step starts the tool again, so what one command leaves for the next has to be on disk in
// the data folder. The order matters: the listing needs the import before it, and the cache scan
// needs the saved configuration.
TEST_F(HotTemplateCommandsTest, ANewUserImportsListsSavesAndDeletes) {
  const auto invoke = [](const std::string& name, const Json& args) {
    return kanvo::testing::run_tool(KANVO_INVOKE_PATH, {name, to_compact(args)});
  };
  const fs::path preset = root() / "chosen" / "我的爆款";
  copy_hit_preset(preset);

  auto run = invoke("save_local_preset_as_hot_template", {{"presetDir", preset.string()}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Json record = Json::parse(run.output);
  // The slug is the chosen folder's name, while the name listed further down, 爆款示例, is a different
  // text. Deletion goes by the slug.
  EXPECT_EQ(record["slug"], "我的爆款");
  EXPECT_EQ(record["template_config"]["template_type"], "hot_template");

  run = invoke("list_local_hot_templates", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  Json listed = Json::parse(run.output);
  ASSERT_EQ(listed["templates"].size(), 1u);
  EXPECT_EQ(listed["templates"][0]["name"], "爆款示例");

  // The preset lies one level below its slug folder, at dl/dl, and the saved configuration is
  // expected beside it as dl/dl.template.json, where the scan then reports it under the key "dl".
  const fs::path installed = app_data() / "hot-templates" / "dl" / "dl";
  copy_hit_preset(installed);
  run = invoke("save_hot_template_config", {{"slug", "dl"}, {"templateDir", installed.string()},
                                            {"templateConfigJson", R"({"text_slots": []})"}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  run = invoke("scan_hot_template_cache", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["dl"]["config_path"],
            (app_data() / "hot-templates" / "dl" / "dl.template.json").string());

  run = invoke("delete_local_hot_template", {{"slug", "我的爆款"}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Imported presets live under hot-templates-local, apart from the hot-templates folder used for
  // saved configurations, so this deletion concerns only the first.
  EXPECT_FALSE(fs::exists(app_data() / "hot-templates-local" / "我的爆款"));
  run = invoke("list_local_hot_templates", Json::object());
  // Compares the raw output, so the compact form, the empty array and the final newline are all
  // part of what callers get.
  EXPECT_EQ(run.output, "{\"templates\":[]}\n");

  // As a path component "." would name the folder that holds the templates rather than one
  // template, so it must be refused as a name, with exit code 1 and the message alone as output.
  run = invoke("delete_local_hot_template", {{"slug", "."}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "模板名称无效。\n");
}

}  // namespace
}  // namespace kanvo::hot_template_library
