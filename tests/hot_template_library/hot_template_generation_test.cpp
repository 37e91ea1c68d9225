// Hot-template generation on the stub Python core: the plan file, the engine's options, the
// agent road's choices and its answer.
#include "hot_template_library/hot_template_generation.h"

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/hashing.h"
#include "shell/agent_context.h"
#include "support/engine_fixture.h"
#include "support/run_tool.h"
#include "video_template_library/generation_steps.h"

namespace kanvo::hot_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;

// Runs generation against a stub engine that the plan itself steers: "record" names a file where
// the stub writes its arguments, and members such as "stdout", "stderr", "signal" and "wait_for"
// set how it answers. The fixture also holds the settings context read by the agent road and a
// replacement usage recorder, so tests can see what each step was given.
class HotGenerationTest : public kanvo::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    install_stub_core();
    fs::create_directories(drafts());
    fs::create_directories(templ());
    context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
    set_context(true, drafts().string());
    // The recorder keeps its arguments for the tests and adds a count to the result, which shows
    // that its change reaches the caller. Since usage_task_ stays empty until it runs, an empty
    // value later proves that a failed generation recorded nothing.
    video_template_library::set_material_usage_recorder(
        [this](Json& result, const Json& plan, std::string_view task_id, const fs::path& dir) {
          usage_task_ = std::string(task_id);
          usage_plan_ = plan;
          usage_dir_ = dir;
          result["material_usage_recorded"] = 0;
        });
  }
  void TearDown() override {
    // The recorder captures this fixture, so it is cleared before the fixture is torn down.
    video_template_library::set_material_usage_recorder({});
    EngineTest::TearDown();
  }
  void set_context(bool enabled, const std::string& folder) {
    // The lock is released when this function returns, so the code under test can take it
    // afterwards.
    auto locked = context_->lock("x");
    (*locked)->ai_editing_enabled = enabled;
    (*locked)->draft_output_dir = folder;
  }
  fs::path drafts() const { return root() / "drafts"; }
  fs::path templ() const { return root() / "hot" / "tpl"; }
  fs::path record() const { return root() / "record.json"; }
  Json recorded() const { return Json::parse(read_file(record())); }
  static std::string arg_after(const Json& argv, const std::string& flag) {
    // Writing the bound as i + 1 < size avoids the unsigned wrap of size() - 1 on an empty list
    // and keeps the following element in range. A flag that is missing or comes last gives an
    // empty string.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1].get<std::string>();
    }
    return "";
  }
  static bool has_arg(const Json& argv, const std::string& flag) {
    return std::find(argv.begin(), argv.end(), Json(flag)) != argv.end();
  }
  // The mode and template_dir are wrong on purpose: generation has to overwrite both with its own
  // values.
  Json engine_plan() const {
    return {{"record", record().string()}, {"write_draft", true}, {"draft_name", "爆款"}, {"mode", "video_template"},
            {"template_dir", "/other"}, {"b", 1}, {"a", {{"z", 1}, {"y", 2}}}};
  }

  AgentContextHandle context_;
  std::string usage_task_;
  Json usage_plan_;
  fs::path usage_dir_;
};

// Follows one plan from the sent text to the plan file, then to the engine's arguments and the
// recorder. The output folder arrives in quotes and blanks and must reach the engine without them.
TEST_F(HotGenerationTest, CoreWritesThePlanAndRunsTheEngine) {
  const std::string config = (templ() / "tpl.template.json").string();
  const std::string plan_text = "  " + engine_plan().dump() + "\n";
  const auto result = generate_hot_template_draft_with_python_core(&app_, templ().string(), config,
                                                                   " \"" + drafts().string() + "\" ", plan_text,
                                                                   std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["draft_name"], "爆款");
  EXPECT_EQ((*result)["material_usage_recorded"], 0);

  // Without a request id, the name is built from the first 24 hex digits of a hash over the
  // folder, the configuration path and the plan text, joined by newlines. The plan text goes in
  // exactly as sent, including its outer white space.
  const std::string id =
      "hot-template-" + sha256_hex(templ().string() + "\n" + config + "\n" + plan_text).substr(0, 24);
  const fs::path file = app_data() / "ai-editing-requests" / (id + ".generation_plan.json");
  Json expected = engine_plan();
  expected["mode"] = "hot_template";
  expected["template_dir"] = templ().string();
  expected["template_config_file"] = config;
  const Json written = Json::parse(read_file(file));
  // The test requires just that base_draft_dir is a string, so the written value is copied into
  // the expectation before the bytes are compared.
  expected["base_draft_dir"] = written["base_draft_dir"];
  EXPECT_TRUE(written["base_draft_dir"].is_string());
  EXPECT_EQ(read_file(file), to_compact(expected) + "\n");

  const Json argv = recorded()["argv"];
  EXPECT_EQ(arg_after(argv, "--plan"), file.string());
  EXPECT_EQ(arg_after(argv, "--draft-output-dir"), drafts().string());
  EXPECT_EQ(arg_after(argv, "--resource-root"), templ().string());
  EXPECT_TRUE(has_arg(argv, "--legacy-plan"));
  EXPECT_FALSE(has_arg(argv, "--overwrite"));
  EXPECT_FALSE(has_arg(argv, "--template-manifest"));
  EXPECT_EQ(usage_task_, id);
  // The recorder gets the plan as written to the file, with the replaced members, not the one the
  // caller sent.
  EXPECT_EQ(usage_plan_, written);
  EXPECT_EQ(usage_dir_, drafts());
}

TEST_F(HotGenerationTest, CoreRefusals) {
  struct Case {
    std::string plan;
    std::string error;  // prefix
  };
  for (const Case& c : std::vector<Case>{{"[]", "generation_plan_json 必须是 JSON object。"},
                                         {"{", "解析 generation_plan_json 失败："}}) {
    const auto result = generate_hot_template_draft_with_python_core(&app_, templ().string(), "c.json",
                                                                     drafts().string(), c.plan, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
  // Checked before the next part, because that part does create the folder: a plan that cannot be
  // used must leave nothing on disk.
  EXPECT_FALSE(fs::exists(app_data() / "ai-editing-requests"));

  Json plan = engine_plan();
  // Here the plan is valid and the engine refuses it. The plan file has been written by then and
  // stays, while the recorder is not called.
  plan["quality_warning"] = "超出";
  const auto failed = generate_hot_template_draft_with_python_core(&app_, templ().string(), "c.json",
                                                                   drafts().string(), plan.dump(), "req");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "QUALITY_WARNING: 超出");
  EXPECT_TRUE(usage_task_.empty());
  EXPECT_TRUE(fs::exists(app_data() / "ai-editing-requests" / "req.generation_plan.json"));
}

// The request id appears in two forms: the answer returns the trimmed "a/b", while the file and
// the recorded task use "a_b". The draft folder in the body is a sentence saying that none is set,
// so the folder from the context has to be used instead.
TEST_F(HotGenerationTest, AgentRoadAnswersDraftOkAndRequestId) {
  const Json body = {{"template_dir", " " + templ().string() + " "}, {"template_config_file", " c.json "},
                     {"generation_plan", engine_plan()}, {"request_id", " a/b "},
                     {"draft_output_dir", "未设置，请先在墨岚 Kanvo 设置页开启 AI 剪辑并填写剪映草稿目录。"}};
  const auto result = generate_hot_template_from_agent_api(&app_, context_, body.dump());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["request_id"], "a/b");
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_EQ((*result)["draft"]["draft_name"], "爆款");
  std::vector<std::string> keys;
  for (const auto& [key, value] : result->items()) keys.push_back(key);
  // Comparing the whole list also rules out any extra member in the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"draft", "ok", "request_id"}));
  EXPECT_TRUE(fs::exists(app_data() / "ai-editing-requests" / "a_b.generation_plan.json"));
  EXPECT_EQ(usage_task_, "a_b");
  EXPECT_EQ(arg_after(recorded()["argv"], "--draft-output-dir"), drafts().string());

  // Without a request id the default id over the trimmed folder, file and plan text.
  Json bare = body;
  bare.erase("request_id");
  const auto unnamed = generate_hot_template_from_agent_api(&app_, context_, bare.dump());
  ASSERT_TRUE(unnamed) << unnamed.error();
  // The hash covers the trimmed folder and file and the plan as sent, before mode and template_dir
  // are replaced.
  const std::string id = "hot-template-" +
                         sha256_hex(templ().string() + "\nc.json\n" + to_compact(engine_plan())).substr(0, 24);
  EXPECT_EQ((*unnamed)["request_id"], id);
}

// The table fixes the order of the checks as well as their texts. A broken plan is reported even
// while the feature is switched off, so parsing precedes the switch.
TEST_F(HotGenerationTest, AgentRoadRefusals) {
  const Json good = {{"template_dir", templ().string()}, {"template_config_file", "c.json"},
                     {"generation_plan", engine_plan()}};
  struct Case {
    std::string name;
    std::string body;
    bool enabled;
    std::string context_folder;
    std::string error;  // prefix
  };
  Json no_dir = good;
  no_dir.erase("template_dir");
  Json blank_file = good;
  blank_file["template_config_file"] = "  ";
  Json no_plan = good;
  no_plan.erase("generation_plan");
  Json bad_plan = good;
  // The body still has a valid generation_plan, so the expected parse error shows that the text
  // form takes precedence over the object.
  bad_plan["generation_plan_json"] = "{oops";
  Json blank_folder = good;
  blank_folder["draft_output_dir"] = "  ";
  // The deep body opens 100000 lists and must come back as an ordinary parse error rather than
  // exhaust the stack.
  const std::vector<Case> cases = {
      {"body not JSON", "{", true, drafts().string(), "解析 Agent JSON 失败："},
      {"deep body", std::string(100000, '['), true, drafts().string(), "解析 Agent JSON 失败："},
      {"no folder", no_dir.dump(), true, drafts().string(), "缺少 template_dir。"},
      {"blank file", blank_file.dump(), true, drafts().string(), "缺少 template_config_file。"},
      {"no plan", no_plan.dump(), true, drafts().string(), "缺少 generation_plan_json 或 generation_plan。"},
      {"plan not JSON before the switch", bad_plan.dump(), false, drafts().string(), "解析 generation_plan_json 失败："},
      {"switched off", good.dump(), false, drafts().string(), "请先在墨岚 Kanvo 设置页开启 AI 剪辑。"},
      {"no folder anywhere", blank_folder.dump(), true, "  ", "请先在墨岚 Kanvo 设置页填写剪映草稿目录。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_context(c.enabled, c.context_folder);
    const auto result = generate_hot_template_from_agent_api(&app_, context_, c.body);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
  EXPECT_FALSE(fs::exists(app_data() / "ai-editing-requests"));

  // An exception thrown while the lock is held leaves the context marked as failed, and later
  // locks then report an error. This comes last because the context cannot be used afterwards.
  try {
    auto locked = context_->lock("x");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(generate_hot_template_from_agent_api(&app_, context_, good.dump()).error(),
            "AI 剪辑本地 API 状态锁定失败。");
}

// Compares the plan file byte for byte with Python's own output. The plan mixes upper case,
// accented and Chinese keys, nested objects and the largest unsigned 64-bit number. Sorting UTF-8
// by bytes gives the same order as Python's sorting by code point.
TEST_F(HotGenerationTest, PlanBytesMatchPythonsSortedCompactForm) {
  Json plan = {{"record", record().string()}, {"stdout", "{\"ok\":true}"}, {"标题", "三招学会剪辑"},
               {"n", -3}, {"big", 18446744073709551615ull}, {"nested", {{"é", {{"z", 1}, {"a", Json::array({"x", 2})}}}}},
               {"Zeta", true}, {"empty", Json::object()}};
  // The quotes stay in the plan's template_dir but are removed from the path handed to the engine.
  const std::string quoted = "\"" + templ().string() + "\"";
  ASSERT_TRUE(generate_hot_template_draft_with_python_core(&app_, quoted, "c.json", drafts().string(), plan.dump(),
                                                           "bytes"));
  const std::string file = (app_data() / "ai-editing-requests" / "bytes.generation_plan.json").string();
  const auto python = kanvo::testing::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys; v=json.load(open(sys.argv[1],encoding='utf-8')); "
       "sys.stdout.write(json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False)+'\\n')",
       file});
  ASSERT_EQ(python.exit_code, 0) << python.output;
  EXPECT_EQ(read_file(file), python.output);
  const Json written = Json::parse(read_file(file));
  EXPECT_EQ(written["template_dir"], quoted);
  EXPECT_EQ(arg_after(recorded()["argv"], "--resource-root"), templ().string());
}

// The slash and the inner space each become an underscore, so "a/b c" gives a_b_c. "///" has no
// usable character left, so its file is named "request-" plus 16 hex digits of its hash. The
// answer returns the trimmed id in both cases.
TEST_F(HotGenerationTest, RequestIdsAndWriteFailures) {
  Json body = {{"template_dir", templ().string()}, {"template_config_file", "c.json"},
               {"generation_plan", {{"stdout", "{\"ok\":true}"}}}, {"request_id", " a/b c "}};
  auto result = generate_hot_template_from_agent_api(&app_, context_, body.dump());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["request_id"], "a/b c");
  EXPECT_TRUE(fs::exists(app_data() / "ai-editing-requests" / "a_b_c.generation_plan.json"));
  body["request_id"] = "///";
  result = generate_hot_template_from_agent_api(&app_, context_, body.dump());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["request_id"], "///");
  EXPECT_TRUE(fs::exists(app_data() / "ai-editing-requests" /
                         ("request-" + sha256_hex("///").substr(0, 16) + ".generation_plan.json")));

  // A folder at the plan file's path makes the write fail although the request folder itself is
  // fine.
  fs::create_directories(app_data() / "ai-editing-requests" / "folder.generation_plan.json");
  body["request_id"] = "folder";
  result = generate_hot_template_from_agent_api(&app_, context_, body.dump());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入 AI 剪辑计划失败：")) << result.error();

  // The folder is removed first so that a plain file can take its name, which then makes creating
  // the folder fail.
  fs::remove_all(app_data() / "ai-editing-requests");
  kanvo::testing::write_file(app_data() / "ai-editing-requests", "a file");
  result = generate_hot_template_from_agent_api(&app_, context_, body.dump());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("创建 AI 剪辑请求目录失败：")) << result.error();
}

TEST_F(HotGenerationTest, EngineOutcomes) {
  struct Case {
    std::string name;
    Json plan;
    std::string error;  // empty: success
  };
  // Success needs both a normal exit and output that is JSON as a whole. The first case joins the
  // answer's message and its trimmed log. The second has a progress line before the JSON, so the
  // general text is used with the process's error output. The third prints a good answer but dies
  // by a signal, which still counts as failure.
  const std::vector<Case> cases = {
      {"ok false with exit 0", {{"stdout", "{\"ok\":false,\"message\":\"坏了\",\"stderr\":\" log \"}"}}, "坏了\nlog"},
      {"noisy answer", {{"stdout", "progress\n{\"ok\":true}"}, {"stderr", "e"}}, "新草稿引擎生成失败。\ne"},
      {"signal death", {{"stdout", "{\"ok\":true}"}, {"signal", 9}}, "新草稿引擎生成失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usage_task_.clear();
    const auto result = generate_hot_template_draft_with_python_core(&app_, templ().string(), "c.json",
                                                                     drafts().string(), c.plan.dump(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(usage_task_.empty());
  }
}

// The engine waits for the file "go", which is written only after the lock has been taken here. If
// generation held the context during the run, the lock attempt would wait on it and miss the two
// second limit.
TEST_F(HotGenerationTest, TheContextIsFreeWhileTheEngineRuns) {
  const Json body = {{"template_dir", templ().string()}, {"template_config_file", "c.json"},
                     {"generation_plan", {{"record", record().string()}, {"stdout", "{\"ok\":true}"},
                                          {"wait_for", (root() / "go").string()}}}};
  Result<OrderedJson> result = fail("not run");
  std::thread worker([&] { result = generate_hot_template_from_agent_api(&app_, context_, body.dump()); });
  // The record file shows that the engine has started. The loop waits up to 1500 times 20 ms,
  // about 30 seconds.
  for (int i = 0; i < 1500 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(record()));
  const auto start = std::chrono::steady_clock::now();
  { auto locked = context_->lock("x"); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  kanvo::testing::write_file(root() / "go", "");
  // The worker writes result, so it has to be joined before the value is read.
  worker.join();
  ASSERT_TRUE(result) << result.error();
}

// Runs the command line program from a copy placed with the stub core. On success its output must
// parse as one JSON document; a refused plan gives exit code 1 and the error text with a newline.
TEST_F(HotGenerationTest, KanvoInvokeCopyRunsTheCommand) {
  const fs::path invoke_copy = install_beside_stub_core(KANVO_INVOKE_PATH);
  const auto invoke = [&](const std::string& plan) {
    return kanvo::testing::run_tool(invoke_copy.string(),
                                    {"generate_hot_template_draft",
                                     Json{{"templateDir", templ().string()}, {"templateConfigFile", "c.json"},
                                          {"draftOutputDir", drafts().string()}, {"generationPlanJson", plan}}
                                         .dump()});
  };
  auto run = invoke(Json{{"write_draft", true}, {"draft_name", "命令"}}.dump());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["draft_name"], "命令");
  run = invoke("[1]");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "generation_plan_json 必须是 JSON object。\n");
}

}  // namespace
}  // namespace kanvo::hot_template_library
