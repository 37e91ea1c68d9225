// The layout library as the application wires it: the agent API row over a real socket, the
// three commands through the dispatcher, and a new user's first steps with kanvo-invoke.
#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "app/all_routes.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

// Both the success and the failure tests request this one path, so they exercise the same row of
// the route table that build_all_agent_api_routes returns.
constexpr std::string_view kRoute = "/ai-editing/workbench/api/layout-templates";

class LayoutRouteTest : public kanvo::testing::AgentApiServerTest {};

// Nothing in this test creates the library, yet the answer is 200 and the index file exists
// afterwards. A new user's first request must therefore succeed on an untouched data folder, with
// both lists present as empty arrays and not left out.
TEST_F(LayoutRouteTest, AnEmptyLibraryAnswersOkWithNoTemplates) {
  start_server(build_all_agent_api_routes());
  const auto answer = request("GET", kRoute);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json body = answer.json();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["templates"], Json::array());
  EXPECT_EQ(body["warnings"], Json::array());
  EXPECT_EQ(body["layout_dir"], path_text(app_data() / "layout"));
  EXPECT_EQ(body["agent_index_file"], path_text(app_data() / "layout" / "layout-template-index.agent.json"));
  EXPECT_TRUE(fs::is_regular_file(app_data() / "layout" / "layout-template-index.json"));
}

TEST_F(LayoutRouteTest, ALibraryThatCannotBeCreatedAnswers500) {
  // A regular file at the folder's path makes creating the folder fail whatever rights the test
  // runs with, which a permission change would not guarantee.
  write_file(app_data() / "layout", "a file where the library belongs");
  start_server(build_all_agent_api_routes());
  const auto answer = request("GET", kRoute);
  ASSERT_EQ(answer.status, 500) << answer.body;
  const Json body = answer.json();
  EXPECT_EQ(body["ok"], false);
  // The error code is compared whole because callers can branch on it. Of the message just the
  // prefix is fixed, leaving the detail after it free to vary with the system.
  EXPECT_EQ(body["error"], "layout_templates_failed");
  EXPECT_TRUE(body["message"].get<std::string>().starts_with("创建布局模板目录失败：")) << body["message"];
}

TEST_F(LayoutRouteTest, TemplatesAreGenericObjects) {
  write_file(app_data() / "layout" / "one" / "preset_draft" / "draft_content.json",
             R"({"materials": {"videos": [{"id": "b", "name": "KANVO_BROLL"}]}, "tracks": []})");
  start_server(build_all_agent_api_routes());
  const auto answer = request("GET", kRoute);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The body as sent: the record's first key is the first in byte order.
  const OrderedJson body = OrderedJson::parse(answer.body);
  ASSERT_EQ(body["templates"].size(), 1u);
  // OrderedJson keeps members in the order received, so begin() shows what was really sent. The
  // command answers below differ: a template there starts with layout_id, not with ai_auto_use.
  EXPECT_EQ(body["templates"][0].begin().key(), "ai_auto_use");
  EXPECT_EQ(body["templates"][0]["layout_id"], "one");
}

class LayoutCommandsTest : public kanvo::testing::TempAppDirTest {};

TEST_F(LayoutCommandsTest, DispatcherDecodesTheArguments) {
  // The dispatcher is given a pointer to app and is built from registry and runtime. Locals are
  // destroyed in reverse order, so declaring it last means it goes away before the things it was
  // built from.
  AppHandle app;
  bridge::CommandRegistry registry;
  register_all_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  // The folder is spelled my-layout while the call names my_layout. The save has to resolve all
  // the same and still list a single template, so an id need not match the folder name letter for
  // letter.
  write_file(app_data() / "layout" / "my-layout" / "preset_draft" / "draft_content.json",
             R"({"materials": {}, "tracks": []})");

  // Arguments arrive in camelCase and come back in snake_case: slotCount 3 is read below as
  // slot_count 3. One override is sent as null and layoutTextOccupiedPositionsOverride is left
  // out, and both forms must be accepted.
  Json args = {{"layoutId", "my_layout"}, {"name", "N"}, {"templateMode", "visual_only"},
               {"standardSubtitleMode", "keep"}, {"sceneType", "with_aroll"}, {"orientation", "portrait"},
               {"layoutKind", "no_broll"}, {"slotCount", 3}, {"isDefault", true}, {"aiAutoUse", true},
               {"aiUsagePriority", "rare"}, {"materialFitNote", ""}, {"materialOrientationRequirement", "any"},
               {"aiDescription", ""}, {"recommendedSubtitlePosition", "top"}, {"fallbackSubtitlePosition", "middle"},
               {"arollOccupiedPositionsOverride", nullptr}, {"enabled", true}};
  auto saved = dispatcher.call("save_layout_template_metadata", args);
  ASSERT_TRUE(saved.resolved) << saved.message;
  const OrderedJson answer = OrderedJson::parse(saved.json);
  EXPECT_EQ(answer.begin().key(), "layout_dir");
  ASSERT_EQ(answer["templates"].size(), 1u);
  EXPECT_EQ(answer["templates"][0].begin().key(), "layout_id");
  EXPECT_EQ(answer["templates"][0]["slot_count"], 3);
  EXPECT_EQ(answer["templates"][0]["aroll_occupied_positions_override"], nullptr);

  // Sent as bottom, top and returned as top, bottom: positions come back in an order that is
  // neither the caller's nor alphabetical, so callers can't rely on their own order surviving.
  args["layoutTextOccupiedPositionsOverride"] = Json::array({"bottom", "top"});
  saved = dispatcher.call("save_layout_template_metadata", args);
  ASSERT_TRUE(saved.resolved) << saved.message;
  EXPECT_EQ(Json::parse(saved.json)["templates"][0]["layout_text_occupied_positions_override"],
            Json::array({"top", "bottom"}));

  // Each key is removed from a fresh copy of arguments that were just accepted, so the refusal can
  // come from that key alone. The three cover a string, a number and a boolean, and the message
  // must name the missing one.
  for (const char* key : {"layoutId", "slotCount", "enabled"}) {
    Json missing = args;
    missing.erase(key);
    auto refused = dispatcher.call("save_layout_template_metadata", missing);
    EXPECT_FALSE(refused.resolved) << key;
    EXPECT_NE(refused.message.find(key), std::string::npos) << refused.message;
  }
  // An override may be null, absent or a list, but a bare string is refused even when its text is
  // a position name.
  Json mistyped = args;
  mistyped["arollOccupiedPositionsOverride"] = "top";
  auto refused = dispatcher.call("save_layout_template_metadata", mistyped);
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.message.find("arollOccupiedPositionsOverride"), std::string::npos) << refused.message;

  // Both commands run with an empty argument object and still find one template, so the refused
  // calls above added nothing.
  for (const char* command : {"scan_layout_templates", "rebuild_layout_template_index"}) {
    auto scanned = dispatcher.call(command, Json::object());
    ASSERT_TRUE(scanned.resolved) << command << scanned.message;
    EXPECT_EQ(Json::parse(scanned.json)["templates"].size(), 1u) << command;
  }
}

TEST_F(LayoutCommandsTest, ANewUserScansSavesAndRebuilds) {
  // Each call runs the tool anew with a command name and compact JSON, so what one step leaves for
  // the next has to travel through the data folder.
  const auto invoke = [](const std::string& name, const Json& args) {
    return kanvo::testing::run_tool(KANVO_INVOKE_PATH, {name, to_compact(args)});
  };
  auto run = invoke("scan_layout_templates", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["templates"], Json::array());

  // fs::copy does not create missing parent folders, and this test makes no layout folder itself,
  // so the scan has to come before the copy.
  fs::copy(fs::path(KANVO_LAYOUT_FIXTURES) / "markers", app_data() / "layout" / "markers",
           fs::copy_options::recursive);
  // Neither occupied-position override is sent here, and sceneType and layoutKind are empty
  // strings; the save must accept both.
  run = invoke("save_layout_template_metadata",
               {{"layoutId", "markers"}, {"name", "标记模板"}, {"templateMode", "visual_with_text"},
                {"standardSubtitleMode", "hide"}, {"sceneType", ""}, {"orientation", "any"}, {"layoutKind", ""},
                {"slotCount", 2}, {"isDefault", false}, {"aiAutoUse", true}, {"aiUsagePriority", "common"},
                {"materialFitNote", "演示"}, {"materialOrientationRequirement", "any"}, {"aiDescription", "演示"},
                {"recommendedSubtitlePosition", "bottom"}, {"fallbackSubtitlePosition", "top"},
                {"enabled", true}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  Json answer = Json::parse(run.output);
  ASSERT_EQ(answer["templates"].size(), 1u);
  EXPECT_EQ(answer["templates"][0]["name"], "标记模板");

  run = invoke("rebuild_layout_template_index", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  answer = Json::parse(run.output);
  EXPECT_EQ(answer["warnings"], Json::array());
  // The agent index is read from disk instead of from the command's answer, which proves that the
  // saved "hide" survived the rebuild and reached the file.
  const auto agent = parse_json(kanvo::testing::read_file(app_data() / "layout" / "layout-template-index.agent.json"));
  ASSERT_TRUE(agent);
  ASSERT_EQ((*agent)["templates"].size(), 1u);
  EXPECT_EQ((*agent)["templates"][0]["standard_subtitle_mode"], "hide");
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
