// The two context commands through the registry and dispatcher the window uses: what an
// update stores and answers, what the report shows, what the bridge refuses, a broken lock,
// and the start-up value of the context.
#include "agent_api/agent_context_commands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_api/agent_api_types.h"
#include "agent_api/commands.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "engine_bridge/runtime_status.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_import.h"
#include "material_store/sucai_storage.h"
#include "shell/agent_context.h"
#include "shell/ai_preset_index.h"
#include "support/inline_json.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"
#include "video_template_library/template_folders.h"

namespace kanvo::agent_api {
namespace {

// A test build's loopback origins pass as they are; other plain http stays out.
TEST(CleanApiBaseUrls, KeepsHttpsAndTheListedLoopbackOrigins) {
  const std::vector<std::string> loopback = {"http://127.0.0.1:5"};
  // White space and the closing slash go before the comparison, so the listed origin with a slash
  // still matches. Another port, an added path or an upper-case scheme does not, even though the
  // host is the same.
  const std::vector<std::string> urls = {" https://a.example/ ", "http://127.0.0.1:5/", "http://127.0.0.1:6",
                                         "http://127.0.0.1:5/api", "HTTP://127.0.0.1:5"};
  EXPECT_EQ(clean_api_base_urls(urls, loopback), (std::vector<std::string>{"https://a.example", "http://127.0.0.1:5"}));
  EXPECT_EQ(clean_api_base_urls(urls), (std::vector<std::string>{"https://a.example"}));
}


namespace fs = std::filesystem;
using testing::inline_json;

// A text that turns up nowhere else, so a plain search of a raw answer is enough to show that the
// token leaked.
constexpr std::string_view kToken = "tok-SECRET-41d7";

// One enabled preset with a name outside ASCII, so the tests that write and read it also cover
// UTF-8 text.
const Json kStoredIndex = Json{{"enabled_preset_ids", {"s1"}}, {"presets", {{{"preset_id", "s1"}, {"name", "存"}}}}};

// Runs the commands against a temporary application folder. The dispatcher and the tests share one
// context, so a test can look at what a command stored, including what no answer shows, and can
// change it behind the commands' back.
class AgentContextCommandsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because the start-up context reads the stored index from the
    // application folder. The index a test stores later is therefore not in the context until an
    // update picks it up.
    TempAppDirTest::SetUp();
    register_agent_api_commands(registry_);
    context_ = shell::make_startup_agent_context();
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, context_});
  }

  bridge::Answer call(std::string_view name, const Json& args) { return dispatcher_->call(name, args); }

  // Wraps the input as the command expects it. A refused call is recorded as a failure without
  // ending the test, and the null value returned then makes later comparisons fail as well.
  Json update_ok(const Json& input) {
    const bridge::Answer answer = call("update_agent_api_context", Json{{"input", input}});
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? *parse_json(answer.json) : Json();
  }

  Json get_ok() {
    const bridge::Answer answer = call("get_agent_api_context", Json::object());
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? *parse_json(answer.json) : Json();
  }

  // Copies the context while the lock is held and lets go of it at the end of the statement, so
  // the next command can take it. The lock must not be broken: the result is used unchecked.
  shell::AgentApiRuntimeContext snapshot() { return **context_->lock("test"); }

  void store_index(const Json& index) {
    testing::write_file(app_data() / "ai-presets" / "index.json", to_compact(index));
  }

  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  AppHandle app_;
  AgentContextHandle context_;
  // Optional because it can be built only in SetUp, once the registry is filled and the context
  // exists. Declared last, so it is destroyed before the members it was built from.
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(AgentContextCommandsTest, EmptyInputResetsEverythingAndRewritesTheStoredIndex) {
  store_index(kStoredIndex);
  testing::write_file(app_data() / "ai-presets" / "subtitle-preset-index.json", "{}");
  // Gives the fields values other than their defaults, so that the empty update below shows that a
  // missing key resets its field instead of keeping the old value.
  update_ok(Json{{"ai_editing_enabled", true},
                 {"draft_output_dir", "/drafts"},
                 {"auth_token", kToken},
                 {"api_base_urls", {"https://a.example"}},
                 {"video_editing_settings", {{"source_trim", {{"video_head_ms", 2000}}}}},
                 {"ai_preset_index", {{"enabled_preset_ids", {"p"}}}}});

  const Json answer = update_ok(Json::object());
  Json expected_api = Json::object();
  expected_api["ai_editing_enabled"] = false;
  // True although the second input carries no index: the one on disk is used.
  expected_api["ai_preset_index_available"] = true;
  expected_api["ai_preset_index_file"] = display_path(app_data() / "ai-presets" / "ai-preset-index.json");
  expected_api["authenticated"] = false;
  expected_api["draft_output_dir"] = "";
  expected_api["url"] = "http://127.0.0.1:17651";
  expected_api["video_editing_settings"] = shell::default_video_editing_settings();
  // Compares the whole answer, so an additional key fails the test just as a wrong value does.
  EXPECT_EQ(answer, (Json{{"agent_api", expected_api}, {"ok", true}}));

  const shell::AgentApiRuntimeContext now = snapshot();
  EXPECT_FALSE(now.ai_editing_enabled);
  EXPECT_EQ(now.draft_output_dir, "");
  EXPECT_EQ(now.auth_token, "");
  EXPECT_TRUE(now.api_base_urls.empty());
  EXPECT_EQ(now.video_editing_settings, shell::default_video_editing_settings());
  // The first update wrote the pushed index; the empty one read that back and wrote it again.
  const Json pushed = Json{{"enabled_preset_ids", {"p"}}};
  EXPECT_EQ(now.ai_preset_index, shell::build_ai_preset_agent_index(pushed));
  EXPECT_EQ(shell::read_local_ai_preset_index(), pushed);
  EXPECT_EQ(*parse_json(testing::read_file(shell::local_ai_preset_agent_index_path())),
            shell::build_ai_preset_agent_index(pushed));
  // The file written at the start of the test under its other name must be gone after the updates.
  EXPECT_FALSE(fs::exists(app_data() / "ai-presets" / "subtitle-preset-index.json"));
}

TEST_F(AgentContextCommandsTest, AnIndexThatIsNotAnObjectLeavesTheStoredOneInUse) {
  // Null, an array and a string are not refused. They count as no index at all, so the stored one
  // must end up both in the context and, rewritten, on disk.
  for (const Json& ignored : {Json(nullptr), Json::array({1}), Json("index")}) {
    store_index(kStoredIndex);  // compact: a rewrite makes it pretty again
    const Json answer = update_ok(Json{{"ai_preset_index", ignored}});
    EXPECT_TRUE(answer["agent_api"]["ai_preset_index_available"].get<bool>());
    EXPECT_EQ(snapshot().ai_preset_index, shell::build_ai_preset_agent_index(kStoredIndex)) << ignored;
    EXPECT_EQ(testing::read_file(shell::local_ai_preset_index_path()), to_pretty(kStoredIndex) + "\n") << ignored;
    EXPECT_EQ(*parse_json(testing::read_file(shell::local_ai_preset_agent_index_path())),
              shell::build_ai_preset_agent_index(kStoredIndex));
  }
  // Nothing stored at all: the empty object is written.
  fs::remove_all(app_data() / "ai-presets");
  update_ok(Json::object());
  EXPECT_EQ(shell::read_local_ai_preset_index(), Json::object());
  EXPECT_EQ(snapshot().ai_preset_index, shell::build_ai_preset_agent_index(Json::object()));
}

TEST_F(AgentContextCommandsTest, APushWithoutAnIndexKeepsAStoredFileThatIsNotJsonAside) {
  // Cut off before its closing brackets, so it does not parse. The update has to go on without it
  // and still must not lose the user's bytes.
  const std::string broken = "{\"enabled_preset_ids\": [\"a\"";
  testing::write_file(shell::local_ai_preset_index_path(), broken);
  update_ok(Json{{"ai_preset_index", nullptr}});
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(app_data() / "ai-presets")) {
    // Matches the start of the name only; what follows the hyphen is left open by this test.
    if (entry.path().filename().string().starts_with("index.json.invalid-")) kept.push_back(entry.path());
  }
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_file(kept[0]), broken);
  EXPECT_EQ(shell::read_local_ai_preset_index(), Json::object());

  // The file now reads: the next push replaces it with nothing more kept.
  update_ok(Json{{"ai_preset_index", nullptr}});
  size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(app_data() / "ai-presets")) {
    if (entry.path().filename().string().starts_with("index.json.invalid-")) ++aside;
  }
  // Still the one copy from the first update, which left a valid empty object behind; a second
  // copy would mean that readable files are set aside too.
  EXPECT_EQ(aside, 1u);
}

TEST_F(AgentContextCommandsTest, CleansTheServiceAddresses) {
  struct UrlCase {
    std::string name;
    std::vector<std::string> input;
    std::vector<std::string> expected;
  };
  // Dropped addresses do not make the call fail: update_ok expects success in every case, and the
  // list just gets shorter or empty. Duplicates created by trimming stay, as with the first and
  // last address in the order case.
  const std::vector<UrlCase> cases = {
      {"spaces and trailing slashes go", {"  https://api.example.com//  "}, {"https://api.example.com"}},
      {"plain http is dropped", {"http://api.example.com"}, {}},
      {"upper-case scheme is dropped", {"HTTPS://api.example.com", "Https://x"}, {}},
      {"the bare scheme is dropped", {"https://"}, {}},
      {"empty and blank entries are dropped", {"", "   "}, {}},
      {"order and duplicates stay", {"https://b/", "https://a", "https://b"}, {"https://b", "https://a", "https://b"}},
      {"full-width white space is trimmed too", {"\u3000https://c/\u3000"}, {"https://c"}},
  };
  for (const auto& c : cases) {
    update_ok(Json{{"api_base_urls", c.input}});
    // Checks the stored list and the reported one, as the report could otherwise hide or add a
    // cleaning step of its own.
    EXPECT_EQ(snapshot().api_base_urls, c.expected) << c.name;
    EXPECT_EQ(get_ok()["api_base_urls"], Json(c.expected)) << c.name;
  }
}

TEST_F(AgentContextCommandsTest, NormalisesTheVideoEditingSettings) {
  struct SettingsCase {
    std::string name;
    std::string input;
    std::uint64_t head_ms;
  };
  // The numbers 0, 1000, 2000 and 3000 stand. 750 falls back to the default of 500, and so does
  // the text "1000", because text is not converted. With both keys present the newer one decides,
  // even when it is 0.
  const std::vector<SettingsCase> cases = {
      {"another import mode becomes compound", R"({"fragment_import_mode":"flat"})", 500},
      {"2000 stays", R"({"source_trim":{"video_head_ms":2000}})", 2000},
      {"750 becomes 500", R"({"source_trim":{"video_head_ms":750}})", 500},
      {"text 1000 becomes 500", R"({"source_trim":{"video_head_ms":"1000"}})", 500},
      {"the older key alone", R"({"source_trim":{"video_head_trim_ms":1000}})", 1000},
      {"the newer key wins", R"({"source_trim":{"video_head_ms":0,"video_head_trim_ms":3000}})", 0},
      {"other keys go", R"({"extra":1,"source_trim":{"video_head_ms":3000,"apply_to":"all","x":2}})", 3000},
      {"not an object", R"([1,2])", 500},
  };
  for (const auto& c : cases) {
    const Json answer = update_ok(Json{{"video_editing_settings", inline_json(c.input)}});
    // Starts from the defaults and changes one number, so comparing the whole value also proves
    // that foreign keys are gone and that the import mode, apply_to and note have their standard
    // values.
    Json expected = shell::default_video_editing_settings();
    expected["source_trim"]["video_head_ms"] = c.head_ms;
    EXPECT_EQ(answer["agent_api"]["video_editing_settings"], expected) << c.name;
    EXPECT_EQ(snapshot().video_editing_settings, expected) << c.name;
  }
}

TEST_F(AgentContextCommandsTest, TheDefaultSettingsAreTheNormalisedAbsentValue) {
  // The default can be reached three ways: by the function, by normalising null and by a fresh
  // context. They must agree, or the settings would depend on whether an update had run yet.
  EXPECT_EQ(shell::default_video_editing_settings(), shell::normalized_video_editing_settings(nullptr));
  EXPECT_EQ(shell::AgentApiRuntimeContext{}.video_editing_settings, shell::normalized_video_editing_settings(nullptr));
  // Written out in full so that a change to the defaults shows up here; the comparisons above
  // would still pass if all three changed together.
  EXPECT_EQ(shell::default_video_editing_settings(), inline_json(R"({"fragment_import_mode":"compound","source_trim":{
    "apply_to":"matched_broll_video","note":"仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。",
    "video_head_ms":500}})"));
}

TEST_F(AgentContextCommandsTest, StoresAndReportsTheDraftFolderTrimmed) {
  const fs::path drafts = root() / "drafts";
  fs::create_directories(drafts);
  // Two spaces in front, a space and a tab behind: the answer, the context and the report must all
  // show the bare path.
  const Json answer = update_ok(Json{{"draft_output_dir", "  " + drafts.string() + " \t"}});
  EXPECT_EQ(answer["agent_api"]["draft_output_dir"], drafts.string());
  EXPECT_EQ(snapshot().draft_output_dir, drafts.string());
  const Json report = get_ok();
  EXPECT_EQ(report["draft_output_dir"], drafts.string());
  EXPECT_TRUE(report["draft_output_dir_exists"].get<bool>());
}

TEST_F(AgentContextCommandsTest, TellsWhetherTheDraftFolderExists) {
  // A path that exists but is a file, to show that the check asks for a folder and not merely for
  // something at that path.
  testing::write_file(root() / "a-file", "x");
  fs::create_directories(root() / "folder");
  struct ExistsCase {
    std::string dir;
    bool exists;
  };
  const std::vector<ExistsCase> cases = {
      {"", false}, {"   ", false}, {(root() / "missing").string(), false}, {(root() / "a-file").string(), false},
      {(root() / "folder").string(), true},
  };
  for (const auto& c : cases) {
    update_ok(Json{{"draft_output_dir", c.dir}});
    EXPECT_EQ(get_ok()["draft_output_dir_exists"], c.exists) << c.dir;
    // The helper is called with the untrimmed text, so it has to handle blanks by itself and agree
    // with the report.
    EXPECT_EQ(draft_output_dir_exists(c.dir), c.exists) << c.dir;
  }
  // A stored text with white space around it is tested trimmed.
  (*context_->lock("test"))->draft_output_dir = " " + (root() / "folder").string() + " ";
  EXPECT_TRUE(get_ok()["draft_output_dir_exists"].get<bool>());
}

TEST_F(AgentContextCommandsTest, TheReportHasExactlyItsKeysAndNeverTheToken) {
  const fs::path path_dir = root() / "bin";
  fs::create_directories(path_dir);
  for (const char* tool : {"ffmpeg", "ffprobe"}) fs::copy_file(KANVO_RUNTIME_STUB, path_dir / tool);
  // The search path holds just the folder with the two stubs, so the ffmpeg path in the report can
  // be predicted. It must stay set until the last comparison, which asks for the runtime status
  // again.
  testing::ScopedEnv path("PATH", path_dir.string());

  update_ok(Json{{"ai_editing_enabled", true}, {"auth_token", std::string("  ") + std::string(kToken)},
                 {"api_base_urls", {"https://svc.example/"}},
                 {"ai_preset_index", {{"enabled_preset_ids", {"a"}}, {"presets", {{{"preset_id", "a"}}}}}}});
  const bridge::Answer raw = call("get_agent_api_context", Json::object());
  ASSERT_TRUE(raw.resolved) << raw.message;
  // Searches the raw text before parsing, so the token would be found under any key and at any
  // depth.
  EXPECT_EQ(raw.json.find(kToken), std::string::npos);
  const Json report = *parse_json(raw.json);

  // The full list of keys: one added to or dropped from the report has to be changed here too.
  EXPECT_EQ(testing::json_keys(report), (std::vector<std::string>{
                                 "agent_context_file", "agent_kit_dir", "ai_editing_enabled", "ai_preset_index",
                                 "ai_preset_index_file", "api_base_urls", "authenticated", "draft_output_dir",
                                 "draft_output_dir_exists", "ffmpeg", "hot_template_skill_dir", "ok", "port",
                                 "service", "sucai_db_path", "sucai_library_base_dir", "sucai_skill_dir",
                                 "template_designer_skill_dir", "video_template_skill_dir"}));
  EXPECT_EQ(report["agent_context_file"], display_path(app_data() / "agent-context.json"));
  // Built with the same function the test calls, so this checks that the right folder stands under
  // the right key, not where that folder is. The paths under app_data() are spelled out and do fix
  // the place.
  EXPECT_EQ(report["agent_kit_dir"], display_path(kanvo_agent_kit_dir(nullptr)));
  EXPECT_EQ(report["ai_editing_enabled"], true);
  EXPECT_EQ(report["ai_preset_index"], snapshot().ai_preset_index);
  EXPECT_EQ(report["ai_preset_index"]["presets"].size(), 1u);
  EXPECT_EQ(report["ai_preset_index_file"], display_path(app_data() / "ai-presets" / "ai-preset-index.json"));
  EXPECT_EQ(report["api_base_urls"], Json::array({"https://svc.example"}));
  EXPECT_EQ(report["authenticated"], true);
  EXPECT_EQ(report["hot_template_skill_dir"], display_path(video_template_library::hot_template_skill_dir(nullptr)));
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["port"], 17651);
  EXPECT_EQ(report["service"], "molan-agent-api");
  EXPECT_EQ(report["sucai_db_path"], display_path(app_data() / "sucai" / "kanvo-sucai.db"));
  EXPECT_EQ(report["sucai_library_base_dir"], display_path(app_data() / "sucai" / "libraries"));
  EXPECT_EQ(report["sucai_skill_dir"], display_path(material_store::sucai_skill_dir(nullptr)));
  EXPECT_EQ(report["template_designer_skill_dir"],
            display_path(video_template_library::template_designer_skill_dir(nullptr)));
  EXPECT_EQ(report["video_template_skill_dir"], display_path(video_template_library::video_template_skill_dir(nullptr)));
  // Asks for the status anew under the same search path; the next line then ties it to the stub,
  // so two equal but wrong answers would not pass.
  EXPECT_EQ(report["ffmpeg"], engine_bridge::ffmpeg_runtime_status_value());
  EXPECT_EQ(report["ffmpeg"]["ffmpeg_path"], display_path(path_dir / "ffmpeg"));
}

TEST_F(AgentContextCommandsTest, TheReportAndUpdateAnswerPublishTheChosenPort) {
  // The chosen port outlives this test's fixture. Both answers are therefore taken first and the
  // default is put back before the checks, since other tests expect the usual port.
  choose_agent_api_port(20123);
  const Json report = get_ok();
  const Json answer = update_ok(Json::object());
  choose_agent_api_port(AGENT_API_PORT);
  EXPECT_EQ(report["port"], 20123);
  EXPECT_EQ(answer["agent_api"]["url"], "http://127.0.0.1:20123");
}

TEST(AgentApiPortTest, OnlyDigitsNamingAPortFrom1024To65535AreAccepted) {
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"1024", 1024},  {"17651", 17651}, {"65535", 65535}, {"01024", 1024}, {"1023", std::nullopt},
      {"0", std::nullopt},   {"65536", std::nullopt}, {"99999", std::nullopt}, {"100000", std::nullopt},
      {"", std::nullopt},    {"-2000", std::nullopt}, {"+2000", std::nullopt}, {" 2000", std::nullopt},
      {"2000 ", std::nullopt}, {"20x0", std::nullopt}, {"0x2000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_api_port(c.text), c.port) << c.text;
}

TEST_F(AgentContextCommandsTest, TheUpdateAnswerHasExactlyItsKeysAndNeverTheToken) {
  // Calls the command directly instead of through update_ok, because the search for the token
  // needs the unparsed text.
  const bridge::Answer raw = call("update_agent_api_context", Json{{"input", {{"auth_token", kToken}}}});
  ASSERT_TRUE(raw.resolved) << raw.message;
  EXPECT_EQ(raw.json.find(kToken), std::string::npos);
  const Json answer = *parse_json(raw.json);
  EXPECT_EQ(testing::json_keys(answer), (std::vector<std::string>{"agent_api", "ok"}));
  EXPECT_EQ(testing::json_keys(answer["agent_api"]),
            (std::vector<std::string>{"ai_editing_enabled", "ai_preset_index_available", "ai_preset_index_file",
                                      "authenticated", "draft_output_dir", "url", "video_editing_settings"}));
  EXPECT_EQ(answer["agent_api"]["authenticated"], true);
  // The answers tell only whether a token is there, so its value has to be checked in the context.
  EXPECT_EQ(snapshot().auth_token, kToken);
  // The next update without a token signs out.
  update_ok(Json::object());
  EXPECT_EQ(snapshot().auth_token, "");
}

TEST_F(AgentContextCommandsTest, AFailedIndexWriteKeepsTheNewFieldsAndTheFormerAgentIndex) {
  update_ok(Json{{"ai_preset_index", kStoredIndex}});
  const Json former = snapshot().ai_preset_index;
  // Makes sure that the former index is not empty. The failing update below pushes an index
  // without presets, so the final comparison can tell the two apart.
  ASSERT_EQ(former["presets"].size(), 1u);

  fs::remove_all(app_data() / "ai-presets");
  // A file in the folder's place makes creating the folder fail whatever rights the test runs
  // with.
  testing::write_file(app_data() / "ai-presets", "a file where the folder belongs");
  const bridge::Answer failed = call(
      "update_agent_api_context",
      Json{{"input", {{"ai_editing_enabled", true}, {"draft_output_dir", " /new "}, {"auth_token", kToken},
                      {"ai_preset_index", {{"enabled_preset_ids", Json::array()}}}}}});
  ASSERT_FALSE(failed.resolved);
  EXPECT_TRUE(failed.message.starts_with("创建 AI 重点预设目录失败：")) << failed.message;
  // Something has to follow the fixed prefix, so that the message also carries a reason.
  EXPECT_GT(failed.message.size(), std::string("创建 AI 重点预设目录失败：").size());

  // The failed call is not undone: its plain fields are already in the context, with the folder
  // trimmed to "/new", while the index of the earlier update stays.
  const Json report = get_ok();
  EXPECT_EQ(report["ai_editing_enabled"], true);
  EXPECT_EQ(report["draft_output_dir"], "/new");
  EXPECT_EQ(report["authenticated"], true);
  EXPECT_EQ(report["ai_preset_index"], former);
}

TEST_F(AgentContextCommandsTest, RefusesInputOfTheWrongShapeAndChangesNothing) {
  // Values that differ from the defaults, so a refused call that reset the context would be
  // noticed as much as one that stored its input.
  update_ok(Json{{"ai_editing_enabled", true}, {"draft_output_dir", "/kept"}, {"api_base_urls", {"https://kept"}}});
  // Removed so that its return would give away a refused call that still wrote the index.
  fs::remove(shell::local_ai_preset_agent_index_path());

  // A missing key inside the input is fine, but null in a typed field is not. One wrong element
  // refuses the whole address list, and the input itself has to be present and an object.
  const std::vector<std::string> refused = {
      R"({"input":{"api_base_urls":null}})",
      R"({"input":{"draft_output_dir":5}})",
      R"({"input":{"ai_editing_enabled":"yes"}})",
      R"({"input":{"ai_editing_enabled":null}})",
      R"({"input":{"auth_token":1}})",
      R"({"input":{"api_base_urls":["https://a",2]}})",
      R"({"input":{"api_base_urls":"https://a"}})",
      R"({})",
      R"({"input":null})",
      R"({"input":3})",
      R"({"input":"x"})",
      R"({"input":true})",
  };
  for (const auto& args : refused) {
    const bridge::Answer answer = call("update_agent_api_context", inline_json(args));
    EXPECT_FALSE(answer.resolved) << args;
    // Looks for the fixed part of the message; the detail that goes with it differs from case to
    // case and is left open.
    EXPECT_NE(answer.message.find("invalid args `input` for command `update_agent_api_context`"), std::string::npos)
        << args << " -> " << answer.message;
  }
  const Json report = get_ok();
  EXPECT_EQ(report["ai_editing_enabled"], true);
  EXPECT_EQ(report["draft_output_dir"], "/kept");
  EXPECT_EQ(report["api_base_urls"], Json::array({"https://kept"}));
  // A refused call never reached the writer.
  EXPECT_FALSE(fs::exists(shell::local_ai_preset_agent_index_path()));

  // The two keys that take any value take null and keys outside the record are ignored.
  update_ok(inline_json(R"({"video_editing_settings":null,"ai_preset_index":null,"unknown":[1]})"));
}

TEST_F(AgentContextCommandsTest, ABrokenLockFailsBothCommands) {
  try {
    // The guard is destroyed while the exception passes through, which is what marks the lock as
    // broken. Taking and releasing it normally would leave it usable.
    auto locked = context_->lock("test");
    ASSERT_TRUE(locked);
    throw std::runtime_error("a holder fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Both commands get the same arguments; the report has no use for the input and must still fail
  // on the lock, with the same message.
  for (const char* name : {"update_agent_api_context", "get_agent_api_context"}) {
    const bridge::Answer answer = call(name, Json{{"input", Json::object()}});
    EXPECT_FALSE(answer.resolved) << name;
    EXPECT_EQ(answer.message, "AI 剪辑本地 API 状态锁定失败。") << name;
  }
  // Shows that the update gave up at the lock, before it wrote any index.
  EXPECT_FALSE(fs::exists(shell::local_ai_preset_index_path()));
}

// Has no dispatcher and no ready context: these tests must put their files in place first and
// create the context afterwards, which the other fixture does in SetUp.
class AgentContextStartupTest : public testing::TempAppDirTest {};

TEST_F(AgentContextStartupTest, StartsWithTheAgentIndexOfTheStoredIndexWritingNothing) {
  testing::write_file(app_data() / "ai-presets" / "index.json", to_compact(kStoredIndex));
  const shell::AgentApiRuntimeContext context = shell::startup_agent_api_context();
  EXPECT_EQ(context.ai_preset_index, shell::build_ai_preset_agent_index(kStoredIndex));
  EXPECT_EQ(context.ai_preset_index["presets"][0]["name"], "存");
  EXPECT_FALSE(context.ai_editing_enabled);
  EXPECT_EQ(context.draft_output_dir, "");
  EXPECT_EQ(context.auth_token, "");
  EXPECT_TRUE(context.api_base_urls.empty());
  EXPECT_EQ(context.video_editing_settings, shell::default_video_editing_settings());
  // Start-up builds the agent index in memory only; the file appears with the first update.
  EXPECT_FALSE(fs::exists(shell::local_ai_preset_agent_index_path()));
  // Still the compact text, byte for byte. A rewrite would have made it pretty, even with the same
  // content.
  EXPECT_EQ(testing::read_file(shell::local_ai_preset_index_path()), to_compact(kStoredIndex));

  // Nothing stored, or something unreadable: the empty agent index.
  testing::write_file(shell::local_ai_preset_index_path(), "{broken");
  // Goes through the function the application's context comes from, where a file that does not
  // parse must give the same result as null and must not stop the start.
  EXPECT_EQ((**shell::make_startup_agent_context()->lock("test")).ai_preset_index,
            shell::build_ai_preset_agent_index(nullptr));
}

TEST_F(AgentContextStartupTest, RunsThroughKanvoInvoke) {
  testing::write_file(app_data() / "ai-presets" / "index.json", to_compact(kStoredIndex));
  // The tool starts like the application: the stored index is in its context before any command.
  const auto got = testing::run_tool(KANVO_INVOKE_PATH, {"get_agent_api_context", "{}"});
  ASSERT_EQ(got.exit_code, 0) << got.output;
  const Json report = *parse_json(got.output);
  EXPECT_EQ(report["ai_preset_index"], shell::build_ai_preset_agent_index(kStoredIndex));
  EXPECT_EQ(report["service"], "molan-agent-api");

  // A new process with a context of its own, so what carries over from the test is on disk. The
  // input has no index, and the agent index written must therefore come from the stored one.
  const auto updated = testing::run_tool(
      KANVO_INVOKE_PATH, {"update_agent_api_context", R"({"input":{"ai_editing_enabled":true,"draft_output_dir":" /d "}})"});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  const Json answer = *parse_json(updated.output);
  EXPECT_EQ(answer["agent_api"]["draft_output_dir"], "/d");
  EXPECT_EQ(*parse_json(testing::read_file(shell::local_ai_preset_agent_index_path())),
            shell::build_ai_preset_agent_index(kStoredIndex));

  const auto refused = testing::run_tool(KANVO_INVOKE_PATH, {"update_agent_api_context", R"({"input":null})"});
  // A refused command has to show in the exit code, so that scripts can notice it without reading
  // the output.
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
}

}  // namespace
}  // namespace kanvo::agent_api
