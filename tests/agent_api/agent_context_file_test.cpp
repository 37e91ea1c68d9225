// The agent context file against a fixture kit, stub tools on PATH and in the portable runtime
// folder, and seams for the layout rescan and the cover refresh: the whole document, the input
// forms, the service list, the material selection, the default cover, and the file's safety.
#include "agent_api/agent_context_file.h"

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_api/commands.h"
#include "base/atomic_file.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/inline_json.h"
#include "support/temp_app_dir.h"

namespace kanvo::agent_api {
namespace {

namespace fs = std::filesystem;
using testing::inline_json;

const fs::path kContextFixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "agent_api" / "fixtures";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

unsigned file_mode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 0777u;
}

class AgentContextFileTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    fs::create_directories(bin());
    for (const char* tool : {"ffmpeg", "ffprobe"}) fs::copy_file(KANVO_RUNTIME_STUB, bin() / tool);
    path_env_.emplace("PATH", bin().string());
    app_.resource_dir = kContextFixtures;

    services_.ark_origin = "https://ark.test";
    services_.rescan_layout_templates = [this]() -> Status {
      ++layout_calls_;
      return layout_outcome_;
    };
    services_.ensure_cover_template_library = [this](const AppHandle* app) -> Result<Json> {
      ++cover_calls_;
      EXPECT_EQ(app, &app_);
      return cover_outcome_;
    };
    AgentApiCommandServices commands;
    commands.ai_services.hosts.ark = "https://ark.test";
    commands.context_file = services_;
    register_agent_api_commands(registry_, std::move(commands));
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, nullptr});
  }

  void TearDown() override {
    path_env_.reset();
    TempAppDirTest::TearDown();
  }

  fs::path bin() const { return root() / "bin"; }
  fs::path file() const { return app_data() / "agent-context.json"; }

  void install_portable_python() {
    const fs::path python = app_data() / "runtime" / "python39" / "bin" / "python3";
    fs::create_directories(python.parent_path());
    fs::copy_file(KANVO_RUNTIME_STUB, python);
  }

  // Saves through the command table and answers the document read back.
  Json save(const Json& input) {
    const bridge::Answer answer = dispatcher_->call("save_agent_context_file", Json{{"input", input}});
    EXPECT_TRUE(answer.resolved) << answer.message;
    if (!answer.resolved) return Json();
    EXPECT_EQ(*parse_json(answer.json),
              (Json{{"agent_context_file", display_path(file())}, {"ok", true}}));
    return *parse_json(testing::read_file(file()));
  }

  AppHandle app_;
  AgentContextFileServices services_;
  Status layout_outcome_ = ok();
  Result<Json> cover_outcome_ = Json{{"default_template_id", nullptr}, {"templates", Json::array()}};
  int layout_calls_ = 0;
  int cover_calls_ = 0;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  std::optional<bridge::Dispatcher> dispatcher_;
  std::optional<testing::ScopedEnv> path_env_;
};

TEST_F(AgentContextFileTest, AnEmptyInputWritesTheCompleteDocument) {
  install_portable_python();
  save(Json::object());
  const std::string text = testing::read_file(file());
  std::string expected = testing::read_file(kContextFixtures / "agent-context.empty.json");
  expected = replace_all(expected, "{DATA}", app_data().string());
  expected = replace_all(expected, "{KIT}", (kContextFixtures / "kanvo-agent-kit").string());
  expected = replace_all(expected, "{BIN}", bin().string());
  EXPECT_EQ(text, expected);
  EXPECT_EQ(layout_calls_, 1);
  EXPECT_EQ(cover_calls_, 1);
}

TEST_F(AgentContextFileTest, TakesTheSevenValuesAsAnArrayToo) {
  const Json document = save(inline_json(R"([" /presets ", "/drafts", " 3.1 ", " 2.0 ",
    {"source_trim":{"video_head_ms":1000}}, [{"name":"tts","parameters":[{"key":"voice_id","value":"v"}]}],
    {"library_id":"lib_001"}])"));
  EXPECT_EQ(document["paths"]["preset_dir"], "/presets");
  EXPECT_EQ(document["paths"]["draft_output_dir"], "/drafts");
  // The fixture's hot-template SKILL.md has no version, its video-template one has.
  EXPECT_EQ(document["skills"]["kanvo-hot-template-skill"]["version"], "3.1");
  EXPECT_EQ(document["skills"]["kanvo-video-template-skill"]["version"], "2.3.0");
  EXPECT_EQ(document["video_editing_settings"]["source_trim"]["video_head_ms"], 1000);
  EXPECT_EQ(document["speech"]["tts"]["default_voice_id"], "v");
  EXPECT_EQ(document["sucai"]["library_id"], "lib_001");

  // Missing trailing elements take their defaults; eight elements are refused.
  EXPECT_EQ(save(inline_json(R"(["/p"])"))["paths"]["draft_output_dir"], "");
  const bridge::Answer eight =
      dispatcher_->call("save_agent_context_file", inline_json(R"({"input":["","","","",null,null,null,null]})"));
  EXPECT_FALSE(eight.resolved);
  for (const char* bad : {R"({"input":{"preset_dir":5}})", R"({"input":{"preset_dir":null}})", R"({"input":"x"})",
                          R"({})"}) {
    EXPECT_FALSE(dispatcher_->call("save_agent_context_file", inline_json(bad)).resolved) << bad;
  }
}

TEST_F(AgentContextFileTest, NormalisesTheServiceList) {
  const Json document = save(inline_json(R"({"third_party_apis":[
    " not an object ",
    {"name":"  "},
    {"type":"tts"},
    {"name":5},
    {"name":" TTS ","parameters":[{"key":"  voice_id  ","value":"  v1  "},{"key":" ","value":"x"},
                                  {"key":"voice_id","value":5}],"extra":true},
    {"name":"图片","type":"pexels","parameters":{"api_key":"an object is no list"}},
    {"name":"豆包语音","type":"  doubao_speech ","parameters":[{"key":"resource_id","value":"r-1"}]},
    {"name":"配音","type":"tts","parameters":[{"key":"voice_id","value":"v-2"},{"key":"tts_resource_id","value":"t-2"},
                                          {"key":"api_key","value":"密钥-SECRET"},{"value":"no key"},{"key":7}]}
  ]})"));
  EXPECT_EQ(document["third_party_apis"], inline_json(R"([
    {"name":"TTS","parameters":{"voice_id":""},"type":"custom"},
    {"name":"图片","parameters":{},"type":"pexels"},
    {"name":"豆包语音","parameters":{"resource_id":"r-1"},"type":"doubao_speech"},
    {"name":"配音","parameters":{"api_key":"密钥-SECRET","tts_resource_id":"t-2","voice_id":"v-2"},"type":"tts"}])"));
  // Voice from the second speech entry that has one, both resources from the first.
  EXPECT_EQ(document["speech"], inline_json(R"({"asr":{"configured":true,"resource_id":"r-1"},
    "tts":{"configured":true,"default_voice_id":"v-2","resource_id":"r-1"}})"));
  EXPECT_EQ(document["ai_services"]["doubao_speech"]["configured"], true);
  EXPECT_EQ(document["ai_services"]["pexels"]["configured"], false);
  // The keys stay in the service list for the agent tools, unescaped, and nowhere else.
  const std::string text = testing::read_file(file());
  EXPECT_NE(text.find("\"api_key\": \"密钥-SECRET\""), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), text.rfind("SECRET"));
}

TEST_F(AgentContextFileTest, WritesOnlyTheUsableMaterialSelection) {
  struct Case {
    std::string name;
    std::string selection;
    std::string expected;  // beside db_path and library_base_dir
  };
  const std::vector<Case> cases = {
      {"not an object", R"(["lib_001"])", "{}"},
      {"blank current id falls back, padded id trimmed",
       R"({"current_library_id":"  ","library_id":"  lib_002 ","matching_policy":"strict"})",
       R"({"library_id":"lib_002"})"},
      {"current names win", R"({"current_library_id":"a","library_id":"b","current_library_name":"素材",
          "library_root":"/r","collection_id":" c1 ","collection_name":5,"matching_policy":{"mode":"tags"},"other":1})",
       R"({"library_id":"a","library_name":"素材","library_root":"/r","collection_id":"c1",
          "matching_policy":{"mode":"tags"}})"},
  };
  for (const auto& c : cases) {
    Json expected = inline_json(c.expected);
    expected["db_path"] = display_path(app_data() / "sucai" / "kanvo-sucai.db");
    expected["library_base_dir"] = display_path(app_data() / "sucai" / "libraries");
    EXPECT_EQ(save(Json{{"sucai_context", inline_json(c.selection)}})["sucai"], expected) << c.name;
  }
}

TEST_F(AgentContextFileTest, SummarisesTheDefaultCoverTemplate) {
  struct Case {
    std::string name;
    std::string library;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"null id", R"({"default_template_id":null,"templates":[{"template_id":"a"}]})", "null"},
      {"no match", R"({"default_template_id":"z","templates":[{"template_id":"a"},{"template_id":"Z"}]})", "null"},
      {"no templates", R"({"default_template_id":"a","templates":[]})", "null"},
      {"first match", R"({"default_template_id":"b","templates":[{"template_id":"a"},
          {"template_id":"b","name":"封面","has_background":"yes","groups":[{"g":1},{"g":2}],"x":1},
          {"template_id":"b","name":"second"}]})",
       R"({"first_group":{"g":1},"has_background":"yes","name":"封面","template_id":"b"})"},
      {"missing members and empty groups", R"({"default_template_id":"b","templates":[{"template_id":"b","groups":[]}]})",
       R"({"first_group":null,"has_background":null,"name":null,"template_id":"b"})"},
  };
  for (const auto& c : cases) {
    cover_outcome_ = inline_json(c.library);
    const Json cover = save(Json::object())["cover_templates"];
    EXPECT_EQ(cover["default_template"], inline_json(c.expected)) << c.name;
    EXPECT_EQ(cover["sync_error"], nullptr) << c.name;
  }
}

TEST_F(AgentContextFileTest, FailingRefreshesStillWriteTheFile) {
  layout_outcome_ = fail("创建布局模板目录失败：x，y");
  cover_outcome_ = fail("封面模板库失败");
  testing::write_file(file(), R"({"foreign":{"kept":false},"paths":{"preset_dir":"/old"}})");
  const Json document = save(Json::object());
  EXPECT_EQ(document["layout_templates"], (Json{{"sync_error", "创建布局模板目录失败：x，y"}}));
  EXPECT_EQ(document["cover_templates"]["sync_error"], "封面模板库失败");
  EXPECT_EQ(document["cover_templates"]["default_template"], nullptr);
  EXPECT_FALSE(document.contains("foreign"));
  EXPECT_EQ(document["paths"]["preset_dir"], "");
}

TEST_F(AgentContextFileTest, TheFileIsOwnerOnlyAndReplacedWhole) {
  save(Json::object());
  EXPECT_EQ(file_mode(file()), 0600u);
  fs::permissions(file(), fs::perms(0644));
  save(Json::object());
  EXPECT_EQ(file_mode(file()), 0600u);

  // A failed write leaves the old file whole.
  const std::string before = testing::read_file(file());
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  const bridge::Answer failed =
      dispatcher_->call("save_agent_context_file", Json{{"input", {{"preset_dir", "/changed"}}}});
  set_atomic_write_fault_for_testing(nullptr);
  ASSERT_FALSE(failed.resolved);
  EXPECT_TRUE(failed.message.starts_with("写入 Agent 索引失败：")) << failed.message;
  EXPECT_EQ(testing::read_file(file()), before);
}

TEST_F(AgentContextFileTest, AFolderThatCannotBeMadeStopsBeforeAnything) {
  fs::remove_all(app_data());
  testing::write_file(app_data(), "a file where the data folder belongs");
  const bridge::Answer failed = dispatcher_->call("save_agent_context_file", Json{{"input", Json::object()}});
  ASSERT_FALSE(failed.resolved);
  EXPECT_TRUE(failed.message.starts_with("创建 Agent 索引目录失败：")) << failed.message;
  EXPECT_EQ(layout_calls_, 0);
  EXPECT_EQ(cover_calls_, 0);
  EXPECT_TRUE(fs::is_regular_file(app_data()));
}

TEST_F(AgentContextFileTest, SetsOneIndexPathKeepingTheRest) {
  const fs::path bgm = bgm_root_dir() / "bgm-library.json";
  EXPECT_EQ(bgm, app_data() / "ai-resources" / "bgm" / "bgm-library.json");
  EXPECT_EQ(packaging_root_dir(), app_data() / "ai-resources" / "packaging");

  // No file yet: it holds only `paths` with the one member.
  ASSERT_TRUE(set_agent_context_index_path("user_bgm_index_file", bgm));
  EXPECT_EQ(*parse_json(testing::read_file(file())), (Json{{"paths", {{"user_bgm_index_file", display_path(bgm)}}}}));
  EXPECT_EQ(file_mode(file()), 0600u);

  for (const char* before : {R"({"paths":"text","other":[1]})", "[1,2]", "not json"}) {
    testing::write_file(file(), before);
    ASSERT_TRUE(set_agent_context_index_path("packaging_resource_index_file", "/p/index.json")) << before;
    const Json after = *parse_json(testing::read_file(file()));
    EXPECT_EQ(after["paths"], (Json{{"packaging_resource_index_file", "/p/index.json"}})) << before;
    EXPECT_EQ(after.contains("other"), std::string(before).find("other") != std::string::npos) << before;
  }

  set_atomic_write_fault_for_testing([](AtomicWriteStep) { return std::make_error_code(std::errc::io_error); });
  const Status failed = set_agent_context_index_path("user_bgm_index_file", bgm);
  set_atomic_write_fault_for_testing(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入 Agent 索引失败：")) << failed.error();

  fs::remove_all(app_data());
  testing::write_file(app_data(), "x");
  const Status blocked = set_agent_context_index_path("user_bgm_index_file", bgm);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建 Agent 索引目录失败：")) << blocked.error();
}

TEST_F(AgentContextFileTest, SaveAndIndexWritersNeverTearTheFile) {
  save(Json::object());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (!parse_json(testing::read_file(file()))) ++torn;
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < 200; ++i) {
      if (!save_agent_context_file(&app_, AgentContextFileInput{}, services_)) ++torn;
    }
  });
  std::thread indexer([&] {
    for (int i = 0; i < 200; ++i) {
      const char* key = i % 2 == 0 ? "user_bgm_index_file" : "packaging_resource_index_file";
      if (!set_agent_context_index_path(key, "/index-" + std::to_string(i))) ++torn;
    }
  });
  saver.join();
  indexer.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const Json last = *parse_json(testing::read_file(file()));
  EXPECT_TRUE(last["paths"].contains("user_bgm_index_file"));
  EXPECT_TRUE(last["paths"].contains("packaging_resource_index_file"));
}

}  // namespace
}  // namespace kanvo::agent_api
