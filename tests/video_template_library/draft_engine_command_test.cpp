// The generic draft-engine command and the template designer, run on the stub Python core.
#include "video_template_library/draft_engine_command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "base/guarded.h"
#include "bridge/bridge.h"
#include "base/hashing.h"
#include "support/engine_fixture.h"
#include "support/run_tool.h"
#include "shell/agent_context.h"
#include "video_template_library/generation_steps.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

// One call of the usage recorder, kept so that tests can check its arguments, or that it was never
// called.
struct UsageCall {
  std::string task_id;
  fs::path draft_output_dir;
};

// Runs the draft engine command against a stub core that takes its orders from the plan itself.
// plan_text() tells the stub what to print and where to record its call; recorded_argv() then
// shows how the command started it, and usage_ shows what was reported after a successful run.
class DraftEngineCommandTest : public kanvo::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    install_stub_core();
    // The command refuses an output folder that does not exist, so it has to be there before a
    // test can reach the engine.
    fs::create_directories(drafts());
    // The recorder may change the answer. The key it adds here is why the expected results contain
    // material_usage_recorded even though the stub never prints it.
    set_material_usage_recorder([this](Json& result, const Json&, std::string_view task_id, const fs::path& dir) {
      usage_.push_back({std::string(task_id), dir});
      result["material_usage_recorded"] = 0;
    });
  }
  void TearDown() override {
    // The recorder lives outside the fixture and captures this, so it is cleared before the
    // fixture goes away.
    set_material_usage_recorder({});
    EngineTest::TearDown();
  }
  fs::path drafts() const { return root() / "drafts"; }
  fs::path record() const { return root() / "record.json"; }
  // Reads what the stub wrote, so it is valid once a run with a record path has happened; tests
  // with several runs call it after each one they check.
  Json recorded_argv() const { return Json::parse(read_file(record()))["argv"]; }
  static bool has_arg(const Json& argv, const std::string& arg) {
    return std::find(argv.begin(), argv.end(), Json(arg)) != argv.end();
  }
  // Returns the argument that follows the flag, or an empty string if the flag is absent or comes
  // last. Use has_arg() to tell a missing flag from an empty value. Writing the bound as i + 1
  // keeps an empty list from wrapping below zero.
  std::string arg_after(const Json& argv, const std::string& flag) const {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1].get<std::string>();
    }
    return "";
  }
  // A plan that has the stub record its call and answer `answer`.
  std::string plan_text(const Json& answer, const std::string& stderr_text = "") const {
    // The answer is dumped to text first, so it sits in the plan as a string that the stub prints
    // as it is.
    return Json{{"record", record().string()}, {"stdout", answer.dump()}, {"stderr", stderr_text}}.dump();
  }

  std::vector<UsageCall> usage_;
};

TEST_F(DraftEngineCommandTest, StoresThePlanAsReceivedAndRunsTheEngine) {
  // The padding matters: the stored file and the hash below both use the plan with its spaces and
  // newline, not a trimmed copy.
  const std::string plan = "  " + plan_text({{"ok", true}, {"draft_name", "d"}}) + "\n";
  // Spaces and one pair of quotes are stripped from the folder. A resource root of blanks and a
  // manifest of two bare quotes are both empty after that, so neither flag is passed on.
  const auto result = generate_draft_with_new_engine(&app_, plan, "  \"" + drafts().string() + "\"  ", "  ",
                                                     std::string("\"\""), true, true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"ok", true}, {"draft_name", "d"}, {"material_usage_recorded", 0}}));

  // The first 24 hex digits of the plan's hash name the request file, and the recorder gets the
  // same stem as its task id.
  const std::string stem = "draft-engine-" + sha256_hex(plan).substr(0, 24);
  const fs::path file = app_data() / "ai-editing-requests" / (stem + ".json");
  // One newline is added even though the plan already ends in one, so the file ends in two.
  EXPECT_EQ(read_file(file), plan + "\n");
  const Json argv = recorded_argv();
  EXPECT_EQ(arg_after(argv, "--plan"), file.string());
  EXPECT_EQ(arg_after(argv, "--draft-output-dir"), drafts().string());
  EXPECT_FALSE(has_arg(argv, "--resource-root"));
  EXPECT_FALSE(has_arg(argv, "--template-manifest"));
  ASSERT_TRUE(has_arg(argv, "--legacy-plan") && has_arg(argv, "--overwrite"));
  EXPECT_LT(std::find(argv.begin(), argv.end(), Json("--legacy-plan")),
            std::find(argv.begin(), argv.end(), Json("--overwrite")));
  ASSERT_EQ(usage_.size(), 1u);
  EXPECT_EQ(usage_[0].task_id, stem);
  EXPECT_EQ(usage_[0].draft_output_dir, drafts());
}

TEST_F(DraftEngineCommandTest, OptionsAndFlags) {
  const std::string plan = plan_text({{"ok", true}});
  // The quoted, padded root arrives as plain /res. A flag that is not given and one that is false
  // are treated alike: neither reaches the engine.
  ASSERT_TRUE(generate_draft_with_new_engine(&app_, plan, drafts().string(), " \"/res\" ", "/m.json", std::nullopt,
                                             false));
  const Json argv = recorded_argv();
  EXPECT_EQ(arg_after(argv, "--resource-root"), "/res");
  EXPECT_EQ(arg_after(argv, "--template-manifest"), "/m.json");
  EXPECT_FALSE(has_arg(argv, "--legacy-plan"));
  EXPECT_FALSE(has_arg(argv, "--overwrite"));
}

TEST_F(DraftEngineCommandTest, RefusedBeforeTheEngineRuns) {
  struct Case {
    const char* name;
    std::string plan;
    std::string output;
    std::string error;  // a prefix
  };
  // For the parse failure just the start is fixed, because the parser's own text follows it.
  const std::vector<Case> cases = {
      {"not JSON", "{", drafts().string(), "解析 generation_plan_json 失败："},
      {"array", "[]", drafts().string(), "generation_plan_json 必须是 JSON object。"},
      {"missing folder", "{}", (root() / "nowhere").string(), "剪映草稿目录不存在：" + (root() / "nowhere").string()},
      {"empty folder text", "{}", "", "剪映草稿目录不存在："},
  };
  for (const auto& c : cases) {
    const auto result = generate_draft_with_new_engine(&app_, c.plan, c.output, std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
  }
  // The table compares prefixes, which cannot show that nothing follows the colon; this exact
  // comparison does.
  EXPECT_EQ(generate_draft_with_new_engine(&app_, "{}", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                .error(),
            "剪映草稿目录不存在：");
  // The checks come before the plan is stored, so a refused call leaves no request folder behind.
  EXPECT_FALSE(fs::exists(app_data() / "ai-editing-requests"));
  EXPECT_TRUE(usage_.empty());
}

TEST_F(DraftEngineCommandTest, AnswerWithOkFalseFailsAndRecordsNothing) {
  struct Case {
    const char* name;
    std::string plan;
    std::string error;
  };
  // The error starts with the answer's message, else its error field, else a general sentence;
  // trimmed stderr text follows on a new line. The process's own stderr is used when the output is
  // not JSON, so " boom " ends up as the second line there, while "noise" beside a proper answer
  // is dropped.
  const std::vector<Case> cases = {
      {"message and the answer's stderr", plan_text({{"ok", false}, {"message", "模板缺失"}, {"stderr", " trace line\n"}}),
       "模板缺失\ntrace line"},
      {"process stderr is not the answer's", plan_text({{"ok", false}, {"message", "模板缺失"}}, "noise"), "模板缺失"},
      {"error only", plan_text({{"ok", false}, {"error", "E1"}}), "E1"},
      {"output that is not JSON",
       Json{{"stdout", "progress 50%"}, {"stderr", " boom "}}.dump(), "新草稿引擎生成失败。\nboom"},
  };
  for (const auto& c : cases) {
    const auto result = generate_draft_with_new_engine(&app_, c.plan, drafts().string(), std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_TRUE(usage_.empty());
}

TEST_F(DraftEngineCommandTest, AnswersThroughTheDispatcher) {
  bridge::CommandRegistry registry;
  register_all_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app_, {}});
  // A null resourceRoot or legacyPlan counts as not given, and templateManifest may be left out
  // altogether.
  const auto answer = dispatcher.call(
      "generate_draft_with_new_engine",
      Json{{"generationPlanJson", plan_text({{"ok", true}})}, {"draftOutputDir", drafts().string()},
           {"resourceRoot", nullptr}, {"legacyPlan", nullptr}, {"overwrite", true}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  // The keys come out in alphabetical order, with the recorder's key ahead of the engine's.
  EXPECT_EQ(answer.json, "{\"material_usage_recorded\":0,\"ok\":true}");
  EXPECT_TRUE(has_arg(recorded_argv(), "--overwrite"));
  EXPECT_FALSE(has_arg(recorded_argv(), "--legacy-plan"));
  const auto refused = dispatcher.call("generate_draft_with_new_engine", Json{{"generationPlanJson", "{}"}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.message.find("draftOutputDir"), std::string::npos) << refused.message;
}

// Drives the template designer with the same stub and recorder. It also owns the shared context
// from which the designer reads the AI editing switch and the default draft folder, and
// set_context() changes these between runs.
class TemplateDesignerTest : public DraftEngineCommandTest {
 protected:
  void SetUp() override {
    DraftEngineCommandTest::SetUp();
    context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
    set_context(true, drafts().string());
  }
  void set_context(bool enabled, const std::string& folder) {
    // The lock is held until the function returns, so a run that follows can take it.
    auto locked = context_->lock("x");
    (*locked)->ai_editing_enabled = enabled;
    (*locked)->draft_output_dir = folder;
  }
  // A design that has the runner record its call and answer.
  Json design() const { return Json{{"record", record().string()}, {"stdout", "{\"ok\":true,\"draft_dir\":\"/d\"}"}}; }
  // The body goes in as compact text, the same text from which the request id is computed when the
  // body names none.
  Result<OrderedJson> run(const Json& body) {
    return generate_template_designer_from_agent_api(&app_, context_, body.dump());
  }
  Json stored_design(const OrderedJson& result) const {
    return Json::parse(read_file(result["layout_design_file"].get<std::string>()));
  }
  AgentContextHandle context_;
};

TEST_F(TemplateDesignerTest, StoresTheDesignAndRunsTheRunner) {
  // The design and the body disagree on draft_name on purpose, while cover_path and audio_path are
  // given in the body alone.
  Json d = design();
  d["zeta"] = 1;
  d["draft_name"] = "own";
  const Json body = {{"layout_design", d}, {"draft_name", "body"}, {"cover_path", nullptr}, {"audio_path", "/a.mp3"}};
  const auto result = run(body);
  ASSERT_TRUE(result) << result.error();
  // The id hashes the whole body and not just the design, so a change to any other field gives
  // another request.
  const std::string id = "template-designer-" + sha256_hex(body.dump()).substr(0, 24);
  const fs::path file = app_data() / "ai-editing-requests" / (id + ".layout_design.json");
  // Inside draft the keys are sorted: the runner prints ok before draft_dir, and the answer has
  // them the other way round.
  EXPECT_EQ(to_compact(*result), "{\"draft\":{\"draft_dir\":\"/d\",\"ok\":true},\"layout_design_file\":\"" +
                                     file.string() + "\",\"ok\":true,\"request_id\":\"" + id +
                                     "\",\"source_layout_design_file\":null}");
  // Body fields fill what the design lacks, a null included, but do not replace what it has:
  // draft_name stays "own".
  Json expected = d;
  expected["cover_path"] = nullptr;
  expected["audio_path"] = "/a.mp3";
  EXPECT_EQ(read_file(file), to_pretty(expected) + "\n");

  const Json argv = recorded_argv();
  EXPECT_EQ(arg_after(argv, "--mode"), "template_designer");
  // One stored file serves as both plan and template config, and its folder is passed as the
  // template folder.
  EXPECT_EQ(arg_after(argv, "--plan"), file.string());
  EXPECT_EQ(arg_after(argv, "--template-config"), file.string());
  EXPECT_EQ(arg_after(argv, "--template-dir"), file.parent_path().string());
  EXPECT_EQ(arg_after(argv, "--draft-output-dir"), drafts().string());
  EXPECT_FALSE(arg_after(argv, "--base-draft-dir").empty());
  // Unlike the draft engine command, a successful designer run does not call the usage recorder.
  EXPECT_TRUE(usage_.empty());

  // The same body gives the same id and replaces the file.
  ASSERT_TRUE(run(body));
  // Counts the whole folder, so a leftover temporary file would fail the test just as a second
  // request file would.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(TemplateDesignerTest, WhereTheDesignComesFrom) {
  const fs::path named = root() / "designs" / "layout.json";
  Json from_file = design();
  // The marker survives into the stored design and so tells which source was used.
  from_file["from"] = "file";
  write_file(named, from_file.dump());
  Json inline_design = design();
  inline_design["from"] = "inline";
  write_file(root() / "designs" / "array.json", "[]");

  struct Case {
    const char* name;
    Json body;
    std::string from;     // "" when the call fails
    Json source;          // source_layout_design_file
    std::string error;
  };
  // A file beats an inline design. Whether layout_design_path is looked at depends on the presence
  // of layout_design_file, not on its text: a blank file key still hides it. The reported source
  // is trimmed but keeps its quotes, though the file is opened without them.
  const std::vector<Case> cases = {
      {"file wins", {{"layout_design_file", named.string()}, {"layout_design", inline_design}}, "file", named.string(), ""},
      {"quoted and padded file", {{"layout_design_file", "  \"" + named.string() + "\" "}}, "file",
       "\"" + named.string() + "\"", ""},
      {"path key when the file key is absent", {{"layout_design_path", named.string()}}, "file", named.string(), ""},
      {"blank file key hides the path key", {{"layout_design_file", " "}, {"layout_design_path", named.string()},
                                             {"layout_design", inline_design}}, "inline", nullptr, ""},
      {"blank file key and no inline design", {{"layout_design_file", " "}, {"layout_design_path", named.string()}}, "",
       nullptr, "缺少 layout_design_file 或 layout_design。"},
      {"inline text", {{"layout_design", " " + inline_design.dump()}}, "inline", nullptr, ""},
      {"inline text of an array", {{"layout_design", "[]"}}, "", nullptr, "layout_design.json 必须是 JSON object。"},
      {"inline text not JSON", {{"layout_design", "{"}}, "", nullptr, "解析 layout_design 失败："},
      {"inline number", {{"layout_design", 5}}, "", nullptr, "layout_design 必须是 JSON object 或 JSON 字符串。"},
      {"file of an array", {{"layout_design_file", (root() / "designs" / "array.json").string()}}, "", nullptr,
       "layout_design.json 必须是 JSON object。"},
      {"missing file", {{"layout_design_file", (root() / "none.json").string()}}, "", nullptr, "读取 layout_design.json 失败："},
  };
  for (const auto& c : cases) {
    const auto result = run(c.body);
    // An empty marker means the call has to fail, and source is not compared.
    if (c.from.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(stored_design(*result)["from"], c.from) << c.name;
    EXPECT_EQ(Json((*result)["source_layout_design_file"]), c.source) << c.name;
  }
  // Fields are filled in on the stored copy, never in the file the caller named.
  EXPECT_EQ(Json::parse(read_file(named)), from_file) << "the named file is left as it was";
}

TEST_F(TemplateDesignerTest, ContextAndDraftFolder) {
  const fs::path other = root() / "other-drafts";
  fs::create_directories(other);
  // A folder in the body overrides the one in the context. The space in the request id is turned
  // into an underscore, giving r_1.
  auto result = run({{"layout_design", design()}, {"draft_output_dir", " " + other.string() + " "}, {"request_id", "r 1"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(arg_after(recorded_argv(), "--draft-output-dir"), other.string());
  EXPECT_EQ((*result)["request_id"], "r_1");

  // A blank folder counts as none, and the context's folder is used again.
  result = run({{"layout_design", design()}, {"draft_output_dir", "   "}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(arg_after(recorded_argv(), "--draft-output-dir"), drafts().string());

  set_context(true, (root() / "gone").string());
  EXPECT_EQ(run({{"layout_design", design()}}).error(), "剪映草稿目录不存在: " + (root() / "gone").string());
  set_context(true, "  ");
  EXPECT_EQ(run({{"layout_design", design()}}).error(), "请先在墨岚 Kanvo 设置页填写剪映草稿目录。");
  // The body names a usable folder here, yet the switch decides first and the call is refused.
  set_context(false, drafts().string());
  EXPECT_EQ(run({{"layout_design", design()}, {"draft_output_dir", other.string()}}).error(),
            "请先在墨岚 Kanvo 设置页开启 AI 剪辑。");

  // AI editing is still off at this point, so getting the parse error shows that the body is
  // parsed before the switch is looked at. The depth of 100000 open brackets must end in an error
  // and not in an exhausted stack.
  EXPECT_TRUE(generate_template_designer_from_agent_api(&app_, context_, std::string(100000, '['))
                  .error()
                  .starts_with("解析 Agent JSON 失败："));
  // An exception thrown while the lock is held marks the context as failed, and later runs report
  // that instead of using its data. This step comes last because the tests above need a working
  // context; SetUp makes a new one for the next test.
  try {
    auto locked = context_->lock("x");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(run({{"layout_design", design()}}).error(), "AI 剪辑本地 API 状态锁定失败。");
}

// The runner may take long: the context stays free meanwhile.
TEST_F(TemplateDesignerTest, RunnerRunsWithoutTheContextLock) {
  Json d = design();
  // The stub waits for this file, which keeps the runner busy for as long as the test needs.
  d["wait_for"] = (root() / "go").string();
  // Starts as a failure, so the last check passes only if the worker has stored a real answer.
  Result<OrderedJson> result = fail("not run");
  std::thread worker([&] { result = run({{"layout_design", d}}); });
  // The record file shows that the runner has started. The wait is at most 1500 times 20 ms, about
  // 30 seconds, for slow machines.
  for (int i = 0; i < 1500 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(record()));
  // The file "go" is written after this measurement, so the runner is still waiting. If the
  // designer held the lock through the run, taking it here would stall well past the limit.
  const auto start = std::chrono::steady_clock::now();
  { auto locked = context_->lock("x"); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  write_file(root() / "go", "");
  // The join comes before result is read, since the worker thread writes it.
  worker.join();
  ASSERT_TRUE(result) << result.error();
}

TEST_F(TemplateDesignerTest, RunnerAnswerWithOkFalseFails) {
  Json d = design();
  // With neither a message nor an error in the answer, the general sentence is all that is left to
  // report.
  d["stdout"] = "{\"ok\":false}";
  EXPECT_EQ(run({{"layout_design", d}}).error(), "内部 Python 核心生成失败。");
}

TEST_F(DraftEngineCommandTest, EngineDraftFoldersNeverOverwriteWithoutTheFlag) {
  const std::string plan = Json{{"write_draft", true}, {"draft_name", "口播"}}.dump();
  const auto run = [&](std::optional<bool> overwrite) {
    return generate_draft_with_new_engine(&app_, plan, drafts().string(), std::nullopt, std::nullopt, std::nullopt,
                                          overwrite);
  };
  struct Step {
    std::optional<bool> overwrite;
    std::string name;
  };
  // The steps build on each other and must stay in this order. The first finds the name free, the
  // next two find it taken and get _2 and _3, and the last may overwrite and so gets the plain
  // name back.
  for (const Step& step : {Step{std::nullopt, "口播"}, Step{false, "口播_2"}, Step{std::nullopt, "口播_3"},
                           Step{true, "口播"}}) {
    SCOPED_TRACE(step.name);
    const auto result = run(step.overwrite);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["draft_name"], step.name);
    EXPECT_EQ((*result)["draft_dir"], (drafts() / step.name).string());
    EXPECT_TRUE(fs::is_regular_file(drafts() / step.name / "draft_content.json"));
  }
  // Without a name the engine writes to a folder called draft but does not say so, and the command
  // passes that answer on without inventing draft_name or draft_dir.
  const auto bare = generate_draft_with_new_engine(
      &app_, Json{{"write_draft", true}, {"omit_draft_name", true}}.dump(), drafts().string(), std::nullopt,
      std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, (Json{{"ok", true}, {"material_usage_recorded", 0}}));
  EXPECT_TRUE(fs::is_directory(drafts() / "draft"));
}

TEST_F(DraftEngineCommandTest, QualityWarningsPassUnchangedUntilAllowed) {
  Json plan = {{"quality_warning", "第 3 句超出标题字数"}, {"write_draft", true}, {"draft_name", "q"}};
  const auto refused = generate_draft_with_new_engine(&app_, plan.dump(), drafts().string(), std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  // The warning arrives with its marker at the start and no sentence of the command's own around
  // it, so a caller can recognise it.
  EXPECT_EQ(refused.error(), "QUALITY_WARNING: 第 3 句超出标题字数");
  EXPECT_TRUE(usage_.empty());
  EXPECT_FALSE(fs::exists(drafts() / "q"));

  // The permission travels inside the plan; the command has no argument for it.
  plan["allow_quality_warnings"] = true;
  const auto allowed = generate_draft_with_new_engine(&app_, plan.dump(), drafts().string(), std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ((*allowed)["draft_name"], "q");
  EXPECT_EQ(usage_.size(), 1u);
}

// Descriptors the client holds open without close-on-exec (a listening socket, a file) must
// not reach the engine.
TEST_F(DraftEngineCommandTest, TheEngineInheritsOnlyTheStandardStreams) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  // The port stays zero, which lets the system pick a free one, and loopback keeps the socket on
  // this machine.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  write_file(root() / "held.txt", "x");
  // Opened without O_CLOEXEC, so an ordinary exec would pass it on.
  const int held = ::open((root() / "held.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  const auto result = generate_draft_with_new_engine(&app_, plan_text({{"ok", true}}), drafts().string(),
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ::close(held);
  ::close(listener);
  ASSERT_TRUE(result) << result.error();
  const Json recorded = Json::parse(read_file(record()));
  // Both descriptors are open during the run, so either one would show up here next to 0, 1 and 2.
  EXPECT_EQ(recorded["fds"], Json::array({0, 1, 2}));
  EXPECT_EQ(recorded["sockets"], 0);
}

// A copy of kanvo-invoke finds the Python core shipped beside it.
TEST_F(DraftEngineCommandTest, KanvoInvokeCopyFindsTheCoreBesideIt) {
  const fs::path invoke_copy = install_beside_stub_core(KANVO_INVOKE_PATH);
  // The stub's orders travel in the plan as before, but now through the command line of a separate
  // process.
  const std::string plan = Json{{"write_draft", true}, {"draft_name", "invoked"}, {"record", record().string()}}.dump();
  const auto run = kanvo::testing::run_tool(
      invoke_copy.string(),
      {"generate_draft_with_new_engine",
       Json{{"generationPlanJson", plan}, {"draftOutputDir", drafts().string()}}.dump()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Json answer = Json::parse(run.output);
  EXPECT_EQ(answer["draft_name"], "invoked");
  EXPECT_TRUE(fs::is_directory(drafts() / "invoked"));
  const Json recorded = Json::parse(read_file(record()));
  // The engine reads the plan with the added newline, the same as when the command runs in
  // process.
  EXPECT_EQ(recorded["plan_bytes"], plan + "\n");
  EXPECT_EQ(arg_after(recorded["argv"], "--draft-output-dir"), drafts().string());
}

}  // namespace
}  // namespace kanvo::video_template_library
