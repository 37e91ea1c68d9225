// The video-template generation job on the stub Python core: the order of its checks, the plan
// file's bytes and id, the engine's options, the draft lookup, engine failures, the context
// lock, the workbench export seam and one whole road from a task folder.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/hashing.h"
#include "cover_layout_templates/layout_paths.h"
#include "engine_bridge/ai_draft.h"
#include "material_store/sucai_db.h"
#include "shell/agent_context.h"
#include "support/engine_fixture.h"
#include "support/run_tool.h"
#include "support/sucai_skill.h"
#include "video_template_library/generation_steps.h"
#include "video_template_library/video_template_job.h"
#include "video_template_library/video_template_request.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

// The message ends right before the path, so a test appends the trimmed path to get the full text.
constexpr std::string_view kMissingConfig =
    "视频模板配置文件不存在，可能这个模板已经被删除或移动。请在墨岚 Kanvo 重新选择/下载模板后再生成。\n缺失文件: ";

// Runs the whole job with the stub core in place of the engine, for a template folder with an
// empty configuration and a context that allows editing. A test builds a body with request(),
// hands it to run(), and checks the answer, the plan file in requests() and the arguments the stub
// noted in record().
class VideoGenerationTest : public kanvo::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    install_stub_core();
    // The draft folder has to exist, or the job refuses the request before it writes a plan.
    fs::create_directories(drafts());
    write_file(config(), "{}");
    context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
    set_context(true, drafts().string());
  }
  void TearDown() override {
    // Both hooks live outside the fixture, and the functions set by the tests hold references to
    // it or to a test's locals. They are cleared here so that a later test cannot call into
    // destroyed objects.
    set_material_usage_recorder({});
    set_video_template_workbench_export({});
    EngineTest::TearDown();
  }

  void set_context(bool enabled, const std::string& folder,
                   Json settings = shell::normalized_video_editing_settings(Json())) {
    // The lock lasts to the end of this function, so the three fields change together and the job
    // cannot see a half-set context.
    auto locked = context_->lock("x");
    (*locked)->ai_editing_enabled = enabled;
    (*locked)->draft_output_dir = folder;
    (*locked)->video_editing_settings = std::move(settings);
  }
  // Records the calls of the usage recording instead of writing the material database.
  void watch_usage() {
    // An empty usage_task_ later means that the recording was not reached, since it is filled
    // nowhere else.
    set_material_usage_recorder([this](Json& result, const Json& plan, std::string_view task_id, const fs::path& dir) {
      usage_task_ = std::string(task_id);
      usage_plan_ = plan;
      usage_dir_ = dir;
      // An answer may be an array, and setting a text key on an array throws, so the count is
      // added to objects alone.
      if (result.is_object()) result["material_usage_recorded"] = 0;
    });
  }

  fs::path drafts() const { return root() / "drafts"; }
  fs::path templ() const { return app_data() / "video-templates-local" / "tpl"; }
  fs::path config() const { return templ() / "tpl.template.json"; }
  fs::path requests() const { return app_data() / "ai-editing-requests"; }
  fs::path record() const { return root() / "record.json"; }
  Json recorded() const { return Json::parse(read_file(record())); }
  fs::path plan_file(const std::string& id) const { return requests() / (id + ".generation_plan.json"); }

  // A request for the template folder with the given plan.
  Json request(Json plan) const {
    // The folder is wrapped in blanks and the file ends in a newline, so the tests that use this
    // body also go through the trimming.
    return {{"template_dir", " " + templ().string() + " "}, {"template_config_file", config().string() + "\n"},
            {"generation_plan", std::move(plan)}};
  }
  Json drafting_plan(std::string_view name = "成片") const {
    // These keys steer the stub: where to note its arguments, whether to write a draft folder, and
    // under which name.
    return {{"record", record().string()}, {"write_draft", true}, {"draft_name", name}};
  }
  Result<Json> run(Json body) { return generate_video_template_from_agent_api(&app_, context_, std::move(body)); }

  static std::string arg_after(const Json& argv, const std::string& flag) {
    // The bound stops one short of the end because a flag in last place has no value. Such a flag
    // and a missing one both give an empty text, so absence is checked with has_arg.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1].get<std::string>();
    }
    return "";
  }
  static bool has_arg(const Json& argv, const std::string& flag) {
    return std::find(argv.begin(), argv.end(), Json(flag)) != argv.end();
  }

  AgentContextHandle context_;
  std::string usage_task_;
  Json usage_plan_;
  fs::path usage_dir_;
};

// Most rows leave the switch off and the folder empty as well, so a check that moved behind them
// would answer with a different text. That is how the table pins the order and not just the
// messages.
TEST_F(VideoGenerationTest, ChecksRunInOrderAndWriteNothingBeforeThePlan) {
  struct Case {
    std::string name;
    Json body;
    bool enabled;
    std::string folder;
    std::string error;
  };
  const Json good = request(drafting_plan());
  // The helpers change a copy of the good body, so a row differs from a working request in one
  // key.
  auto without = [&](const char* key) {
    Json body = good;
    body.erase(key);
    return body;
  };
  auto with = [&](const char* key, Json value) {
    Json body = good;
    body[key] = std::move(value);
    return body;
  };
  // The object form is dropped so that the broken text is the plan the job has to read.
  Json plan_text_only = without("generation_plan");
  plan_text_only["generation_plan_json"] = "{oops";
  const std::string missing = (root() / "gone" / "x.template.json").string();
  const std::vector<Case> cases = {
      {"the analysis is read first", with("analysis_file", (root() / "none.json").string()), false, "",
       "读取 video_template_analysis.json 失败："},
      {"no template folder", without("template_dir"), false, "", "缺少 template_dir。"},
      {"template folder not text", with("template_dir", 3), false, "", "缺少 template_dir。"},
      {"blank configuration file", with("template_config_file", " \t"), false, "", "缺少 template_config_file。"},
      {"configuration file missing before the switch", with("template_config_file", " " + missing + " "), false, "",
       std::string(kMissingConfig) + missing},
      {"configuration file is a folder", with("template_config_file", templ().string()), false, "",
       std::string(kMissingConfig) + templ().string()},
      {"no plan before the switch", without("generation_plan"), false, "", "缺少 generation_plan_json 或 generation_plan。"},
      {"plan not JSON before the switch", plan_text_only, false, "", "解析 generation_plan_json 失败："},
      {"switched off before the folder", good, false, "", "请先在墨岚 Kanvo 设置页开启 AI 剪辑。"},
      {"folder of blanks", good, true, "  \t", "请先在墨岚 Kanvo 设置页填写剪映草稿目录。"},
      {"folder missing", good, true, " " + (root() / "nowhere").string() + " ",
       "剪映草稿目录不存在: " + (root() / "nowhere").string()},
      {"folder is a file", good, true, config().string(), "剪映草稿目录不存在: " + config().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The context is set anew for each row because the switch and the folder are read from it, not
    // from the body.
    set_context(c.enabled, c.folder);
    const auto result = run(c.body);
    ASSERT_FALSE(result);
    // A text ending in "：" is followed by the lower layer's message.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The good plan names a record file, so an engine run would have left a trace there; a refusal
  // must leave neither a plan folder nor that trace.
  EXPECT_FALSE(fs::exists(requests()));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(VideoGenerationTest, PlanFileIsSortedCompactJsonAsPythonWritesIt) {
  watch_usage();
  // The quotes in the name check the escaping, and the name is kept in the plan as it is.
  Json plan = drafting_plan("标题 \"一\"");
  // The plan and the body name different modes; the plan's own one must still be in the file.
  plan["mode"] = "agent-mode";
  // This folder is wrong on purpose of the check below, where the request's folder has to replace
  // it.
  plan["template_dir"] = "/the/agent's";
  // The nested value mixes what JSON writers tend to treat differently: keys out of order, with B
  // sorting before é, a fraction, a null, and control characters that need escapes.
  plan["nested"] = {{"é", {{"z", 1}, {"a", Json::array({"x", 2.5, nullptr})}}}, {"B", "line\nfeed\x01"}};
  // This is 2^64 - 1, the largest unsigned 64-bit number. It would change if it passed through a
  // signed integer or a double.
  plan["big"] = 18446744073709551615ull;
  plan["material_plan"] = {{"items", Json::array()}};
  Json body = request(plan);
  // The id becomes a file name, so the blanks are trimmed and the slash is replaced: " a/b " gives
  // a_b.
  body["request_id"] = " a/b ";
  body["mode"] = "video_template";
  const auto result = run(body);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["request_id"], "a_b");
  EXPECT_EQ((*result)["generation_plan_file"], plan_file("a_b").string());
  EXPECT_EQ((*result)["template_slug"], "video_template");
  EXPECT_EQ((*result)["ok"], true);

  // The expected value, built here: the agent's plan with the editing settings and the
  // folder keys; no layout index file exists yet.
  Json expected = plan;
  const Json settings = shell::normalized_video_editing_settings(Json());
  expected["video_editing_settings"] = settings;
  // The plan brings a material_plan, and the trim settings are repeated inside it as well as under
  // video_editing_settings.
  expected["material_plan"]["source_trim"] = settings["source_trim"];
  expected["draft_output_dir"] = drafts().string();
  expected["template_dir"] = templ().string();
  expected["template_config_file"] = config().string();
  expected["base_draft_dir"] = engine_bridge::resolve_base_draft_dir(&app_).string();
  const Json written = Json::parse(read_file(plan_file("a_b")));
  EXPECT_FALSE(written.contains("layout_template_index_file"));
  EXPECT_EQ(written["mode"], "agent-mode");

  // The expected value is written in another layout on purpose of independence: Python parses it
  // and writes the sorted, compact form itself, so the comparison does not rest on the job's own
  // writer.
  const fs::path expected_file = root() / "expected.json";
  write_file(expected_file, to_pretty(expected));
  const fs::path python_file = root() / "python.json";
  // ensure_ascii=False keeps Chinese text as UTF-8, and newline='' stops Python from translating
  // the final line feed. Both would otherwise alter the bytes being compared.
  const auto python = kanvo::testing::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys; v=json.load(open(sys.argv[1],encoding='utf-8')); "
       "open(sys.argv[2],'w',encoding='utf-8',newline='').write("
       "json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False)+'\\n')",
       expected_file.string(), python_file.string()});
  ASSERT_EQ(python.exit_code, 0) << python.output;
  EXPECT_EQ(read_file(plan_file("a_b")), read_file(python_file));
  // The usage recording receives the completed plan that is on disk, not the shorter one the agent
  // sent.
  EXPECT_EQ(usage_plan_, written);
  EXPECT_EQ(usage_task_, "a_b");
  EXPECT_EQ(usage_dir_, drafts());

  // The layout index is named once the file exists.
  write_file(cover_layout_templates::user_layout_template_index_path(), "{}");
  // The request id is the same, so this run writes a_b again and the file read below is the new
  // one.
  ASSERT_TRUE(run(body));
  EXPECT_EQ(Json::parse(read_file(plan_file("a_b")))["layout_template_index_file"],
            cover_layout_templates::user_layout_template_index_path().string());
}

TEST_F(VideoGenerationTest, DefaultPlanIdFollowsTheFolderTheFileAndThePlan) {
  watch_usage();
  const Json body = request({{"stdout", "{\"ok\":true}"}});
  auto id_of = [&](const Result<Json>& result) { return (*result)["request_id"].get<std::string>(); };
  const auto first = run(body);
  ASSERT_TRUE(first) << first.error();
  const std::string id = id_of(first);
  ASSERT_TRUE(id.starts_with("video-template-")) << id;
  EXPECT_EQ(id.size(), std::string("video-template-").size() + 24);
  std::string bytes = read_file(plan_file(id));
  ASSERT_TRUE(bytes.ends_with("\n"));
  // The final newline belongs to the file but not to the hashed text, so it is taken off before
  // the id is computed.
  bytes.pop_back();
  // The id hashes the trimmed folder, the trimmed file path and the plan text, joined by newlines,
  // and keeps 24 of the 64 hex digits. The same request therefore lands on the same plan file.
  EXPECT_EQ(id, "video-template-" +
                    sha256_hex(templ().string() + "\n" + config().string() + "\n" + bytes).substr(0, 24));

  // The file is removed so that its return proves the second run wrote it again under the same id.
  fs::remove(plan_file(id));
  const auto again = run(body);
  ASSERT_TRUE(again);
  EXPECT_EQ(id_of(again), id);
  EXPECT_TRUE(fs::exists(plan_file(id)));

  // The context's editing settings become part of the plan, so the id follows them.
  set_context(true, drafts().string(),
              shell::normalized_video_editing_settings({{"source_trim", {{"video_head_ms", 1000}}}}));
  const auto changed = run(body);
  ASSERT_TRUE(changed);
  EXPECT_NE(id_of(changed), id);
  EXPECT_EQ(Json::parse(read_file(plan_file(id_of(changed))))["video_editing_settings"]["source_trim"]["video_head_ms"],
            1000);

  // A request id of blanks falls back to the hashed id.
  Json blank_id = body;
  blank_id["request_id"] = "   ";
  // The default settings have to be restored first, or the blank id would lead to the changed
  // plan's hash and not to the first one.
  set_context(true, drafts().string());
  EXPECT_EQ(id_of(run(blank_id)), id);
}

TEST_F(VideoGenerationTest, APlanThatIsNoObjectIsWrittenAndRunUnchanged) {
  watch_usage();
  Json body = request(nullptr);
  body.erase("generation_plan");
  // The object form is erased above so that this text is used. It is parsed and written out again,
  // so the blanks around the brackets appear neither in the file nor in the hash.
  body["generation_plan_json"] = " [] ";
  const auto result = run(body);
  const std::string id = "video-template-" +
                         sha256_hex(templ().string() + "\n" + config().string() + "\n[]").substr(0, 24);
  // The file is examined before the result because this run is expected to fail after the plan has
  // been written.
  EXPECT_EQ(read_file(plan_file(id)), "[]\n");
  // The stub reads an array as a plan with no behaviour and answers nothing, which the engine
  // bridge reports as a failed run: the engine did run on the file.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "新草稿引擎生成失败。");
  EXPECT_TRUE(usage_task_.empty());
}

TEST_F(VideoGenerationTest, EngineOptionsWithAndWithoutAManifest) {
  watch_usage();
  // Without a manifest the engine gets the template folder as its resource root. With one it gets
  // the manifest's path instead, and the two options do not appear together.
  ASSERT_TRUE(run(request(drafting_plan())));
  Json argv = recorded()["argv"];
  EXPECT_EQ(arg_after(argv, "--draft-output-dir"), drafts().string());
  EXPECT_EQ(arg_after(argv, "--resource-root"), templ().string());
  EXPECT_FALSE(has_arg(argv, "--template-manifest"));
  EXPECT_TRUE(has_arg(argv, "--legacy-plan"));
  EXPECT_FALSE(has_arg(argv, "--overwrite"));
  EXPECT_TRUE(arg_after(argv, "--plan").ends_with(".generation_plan.json"));

  // An empty object is enough here, since the choice of option shows by the file being present.
  write_file(templ() / "draft_template_manifest.json", "{}");
  // The blanks around the draft folder must not reach the command line.
  set_context(true, "  " + drafts().string() + "  ");
  ASSERT_TRUE(run(request(drafting_plan())));
  argv = recorded()["argv"];
  EXPECT_EQ(arg_after(argv, "--template-manifest"), (templ() / "draft_template_manifest.json").string());
  EXPECT_FALSE(has_arg(argv, "--resource-root"));
  EXPECT_EQ(arg_after(argv, "--draft-output-dir"), drafts().string());
}

TEST_F(VideoGenerationTest, TheNewDraftFolderIsReported) {
  watch_usage();
  struct Case {
    std::string name;
    Json plan;
    std::optional<std::string> actual_name;  // nothing: no actual_* keys
    std::optional<fs::path> actual_dir;
  };
  fs::create_directories(drafts() / "N");
  // The older N is set back by an hour so that N_2 is newer by a wide margin, whatever the
  // resolution of the file system's times.
  fs::last_write_time(drafts() / "N", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The answer's name is trimmed and comes first, with its own folder if that is not blank and
  // otherwise a folder of that name in drafts(). Without a name in the answer, the plan's name is
  // searched among the draft folders; if that finds nothing, no folder is reported.
  const std::vector<Case> cases = {
      {"named with its folder", drafting_plan("成片"), "成片", drafts() / "成片"},
      {"named without a folder", {{"stdout", "{\"ok\":true,\"draft_name\":\" 外部 \",\"draft_dir\":\"  \"}"}},
       "外部", drafts() / "外部"},
      {"named with its own folder", {{"stdout", "{\"ok\":true,\"draft_name\":\"E\",\"draft_dir\":\" /else/E \"}"}},
       "E", fs::path("/else/E")},
      // The stub writes N_2 beside the older N; the newer one is reported.
      {"found by the plan's name", {{"write_draft", true}, {"omit_draft_name", true}, {"draft_name", "N"}}, "N_2",
       drafts() / "N_2"},
      {"blank name in the answer, none in the plan", {{"stdout", "{\"ok\":true,\"draft_name\":\" \"}"}}, std::nullopt,
       std::nullopt},
      {"nothing matches", {{"stdout", "{\"ok\":true}"}, {"draft_name", " Missing "}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(request(c.plan));
    ASSERT_TRUE(result) << result.error();
    const Json& draft = (*result)["draft"];
    // The count comes from the recorder set by watch_usage, so its presence shows that the
    // recording ran for this answer too.
    EXPECT_EQ(draft["material_usage_recorded"], 0);
    if (c.actual_name) {
      EXPECT_EQ(draft["actual_draft_name"], *c.actual_name);
      EXPECT_EQ(draft["actual_draft_dir"], c.actual_dir->string());
    } else {
      // The keys are left out altogether; a reader cannot mistake a null or an empty text for a
      // draft.
      EXPECT_FALSE(draft.contains("actual_draft_name"));
      EXPECT_FALSE(draft.contains("actual_draft_dir"));
    }
  }

  // An answer that is no object is returned under `draft` as it came.
  const auto array = run(request({{"stdout", "[1,\"二\"]"}}));
  ASSERT_TRUE(array) << array.error();
  // The recorder adds nothing to an array, so the answer can be compared whole.
  EXPECT_EQ((*array)["draft"], Json::array({1, "二"}));
}

TEST_F(VideoGenerationTest, EngineFailuresAreReturnedUnchangedAndRecordNothing) {
  watch_usage();
  Json plan = drafting_plan();
  plan["quality_warning"] = "标题超出 3 字";
  Json body = request(plan);
  body["request_id"] = "warned";
  auto result = run(body);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "QUALITY_WARNING: 标题超出 3 字");
  // The plan is written before the engine judges it, so it stays on disk after the refusal, while
  // no draft and no usage may be left.
  EXPECT_TRUE(fs::exists(plan_file("warned")));
  EXPECT_TRUE(usage_task_.empty());
  EXPECT_FALSE(fs::exists(drafts() / "成片"));

  // An exit with an answer of ok false is a failure too, and the answer's message is passed on
  // without a prefix.
  result = run(request({{"stdout", "{\"ok\":false,\"message\":\"坏了\"}"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "坏了");
  EXPECT_TRUE(usage_task_.empty());

  // Accepting the warning lets the same plan through.
  plan["allow_quality_warnings"] = true;
  body = request(plan);
  ASSERT_TRUE(run(body));
  EXPECT_TRUE(fs::exists(drafts() / "成片"));
}

TEST_F(VideoGenerationTest, TheContextLock) {
  watch_usage();
  // The stub notes its arguments in the record and then waits for the file "go", which holds the
  // engine in a known state while the lock is tried.
  Json plan = {{"record", record().string()}, {"stdout", "{\"ok\":true}"}, {"wait_for", (root() / "go").string()}};
  // Starting from a failure makes sure that a worker that never stored its answer cannot look like
  // a success.
  Result<Json> result = fail("not run");
  std::thread worker([&] { result = run(request(plan)); });
  // At 1500 rounds of 20 ms the wait is capped at 30 seconds, so an engine that does not start
  // fails the test and does not hang it.
  for (int i = 0; i < 1500 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool engine_started = fs::exists(record());
  // The test's own lock must be granted while the engine waits; a held lock would block it.
  auto taken = std::async(std::launch::async, [&] { auto locked = context_->lock("x"); });
  // If the job held the lock, this would give up after 10 seconds with free false. The blocked
  // attempt can then finish once the engine is released below.
  const bool free = taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The file has to come before the join, because the worker waits for an engine that waits for
  // this file.
  write_file(root() / "go", "");
  worker.join();
  // The checks are held back until after the join: an ASSERT that returned earlier would destroy a
  // running std::thread, which ends the whole process.
  EXPECT_TRUE(engine_started);
  EXPECT_TRUE(free);
  ASSERT_TRUE(result) << result.error();

  try {
    auto locked = context_->lock("x");
    // The exception leaves the block while the lock is held, and that marks the context as broken
    // for later callers. The next run has to report this instead of reading a state that may be
    // half changed.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The first run left its plan here, so the folder is cleared to show that the second one wrote
  // nothing.
  fs::remove_all(requests());
  const auto broken = run(request(plan));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "AI 剪辑本地 API 状态锁定失败。");
  EXPECT_FALSE(fs::exists(requests()));
}

// Adds a task folder in the layout the job reads when a request names an analysis file, so that
// the request itself can stay almost empty.
class VideoGenerationRoadTest : public VideoGenerationTest {
 protected:
  fs::path task() const { return app_data() / "ai-editing-workbench" / "tasks" / "T1"; }
  fs::path analysis_file() const { return task() / "output" / "video_template_analysis.json"; }

  // A task folder: the agent's analysis, the client body, the task's plan and its audio, for a
  // template folder with its configuration pair.
  void write_task(const Json& task_plan) {
    write_file(templ() / "tpl.assembly.json", R"({"schema_version": 2})");
    write_file(config(), R"({"schema_version": 2, "template_slug": "tpl"})");
    // The analysis carries a generation_plan of its own with a "from" mark. The mark must not
    // reach the written plan, because the plan file of the task is the one to be used.
    write_file(analysis_file(), to_pretty(Json{{"template_slug", "tpl"},
                                               {"template_name", "口播模板"},
                                               {"template_dir", templ().string()},
                                               {"template_config_file", config().string()},
                                               {"draft_name", "口播成片"},
                                               {"title", "三招学会剪辑"},
                                               {"subtitles", Json::array({{{"text", "第一句"}}})},
                                               {"generation_plan", {{"from", "analysis"}}}}));
    // The id task-T1 comes from this client body; the request does not carry one.
    write_file(task() / "output" / "video_template_client_body.json",
               to_pretty(Json{{"request_id", "task-T1"}, {"project_key", "T1"}}));
    write_file(task() / "output" / "video_template_plan.json", to_pretty(task_plan));
    write_file(task() / "input" / "source.wav", "RIFF");
  }
  Json road_request() const {
    // The blanks around the path must be trimmed for the task folder to be found from it.
    return {{"analysis_file", " " + analysis_file().string() + " "}, {"allow_quality_warnings", true}};
  }
};

TEST_F(VideoGenerationRoadTest, FromATaskFolderToADraftWithItsUsageRecorded) {
  // The database is opened once and released before the fixture rows are added through its path.
  ASSERT_TRUE(material_store::open_sucai_db().has_value());
  kanvo::testing::SucaiSkillStandIn skill(material_store::sucai_db_path());
  skill.add_library({.id = "lib_001", .name = "A", .root_path = "/a"});
  skill.add_material({.id = "m1", .library_id = "lib_001", .path = "/a/1.mp4", .file_name = "1.mp4"});
  // The warning would stop the engine, but the request accepts it. The single material item is the
  // one that has to appear as a usage event at the end.
  write_task({{"record", record().string()},
              {"write_draft", true},
              {"quality_warning", "字幕偏长"},
              {"material_plan",
               {{"items", Json::array({{{"source", "sucai_library"}, {"selected_material_id", "m1"}, {"slot_id", "s1"}}})}}}});
  Json seen_request;
  fs::path seen_analysis;
  // The hook stands in the middle of the road: it gets the plan after it is built and before it is
  // written, so its additions are found in the plan file below.
  set_video_template_workbench_export([&](Json& plan, const Json& submitted, const fs::path& analysis) -> Status {
    seen_request = submitted;
    seen_analysis = analysis;
    plan["clock"] = "continuous_clock";
    // The total of 2000 ms equals the end of the segment below, so the check that follows the hook
    // lets the plan pass.
    plan["timeline_duration_ms"] = 2000;
    plan["light_ip_plan"] = {{"segments", Json::array({{{"target_start_ms", 0}, {"target_end_ms", 2000},
                                                        {"file_path", "/a/1.mp4"}}})}};
    return ok();
  });

  const auto result = run(road_request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["request_id"], "task-T1");
  EXPECT_EQ((*result)["template_slug"], "tpl");
  const Json& draft = (*result)["draft"];
  EXPECT_EQ(draft["actual_draft_name"], "口播成片");
  EXPECT_EQ(draft["actual_draft_dir"], (drafts() / "口播成片").string());
  EXPECT_TRUE(fs::exists(drafts() / "口播成片" / "draft_content.json"));
  // watch_usage is not called in this test, so the 1 comes from the real recording into the
  // material database.
  EXPECT_EQ(draft["material_usage_recorded"], 1);
  EXPECT_EQ(seen_analysis, analysis_file());
  // The hook sees the request as it was submitted, with the blanks around the path, not the
  // version filled from the task folder.
  EXPECT_EQ(seen_request, road_request());

  const Json written = Json::parse(read_file(plan_file("task-T1")));
  // The task's plan has neither a title nor a draft name; both are filled in from the analysis.
  EXPECT_EQ(written["title"], "三招学会剪辑");
  EXPECT_EQ(written["draft_name"], "口播成片");
  EXPECT_EQ(written["allow_quality_warnings"], true);
  EXPECT_EQ(written["clock"], "continuous_clock");
  EXPECT_EQ(written["source_audio"]["file_path"], (task() / "input" / "source.wav").string());
  EXPECT_EQ(written["template_slug"], "tpl");
  EXPECT_FALSE(written.contains("from"));
  EXPECT_FALSE(written.contains("mode"));

  auto db = material_store::open_sucai_db();
  ASSERT_TRUE(db.has_value());
  auto select = db->prepare("SELECT material_id, task_id, slot_id, draft_path FROM material_usage_events");
  ASSERT_TRUE(select.has_value());
  // An error while reading counts as no row here, so it fails the assertion.
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->column_text(0), "m1");
  EXPECT_EQ(select->column_text(1), "task-T1");
  EXPECT_EQ(select->column_text(2), "s1");
  EXPECT_EQ(select->column_text(3), (drafts() / "口播成片").string());
  // The fallback is turned round for the last step: a second row and a read error both fail, so
  // the run recorded exactly one event.
  EXPECT_FALSE(select->step().value_or(true));
}

TEST_F(VideoGenerationRoadTest, TheWorkbenchExportSeam) {
  watch_usage();
  write_task({{"record", record().string()}, {"stdout", "{\"ok\":true}"}});

  // No export set: the plan is written as the normaliser built it.
  ASSERT_TRUE(run(road_request()));
  Json written = Json::parse(read_file(plan_file("task-T1")));
  EXPECT_FALSE(written.contains("clock"));
  EXPECT_FALSE(written.contains("light_ip_plan"));

  // The export's text comes back unchanged, before any plan file.
  fs::remove_all(requests());
  const std::string refusal = "生成请求中的 cut_plan_file 不属于当前任务目录，请重新打开当前任务后生成草稿";
  set_video_template_workbench_export([&](Json&, const Json&, const fs::path&) -> Status { return fail(refusal); });
  auto result = run(road_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), refusal);
  EXPECT_FALSE(fs::exists(requests()));

  // A light-IP plan it writes is checked after it.
  set_video_template_workbench_export([](Json& plan, const Json&, const fs::path&) -> Status {
    // The segment ends at 2500 ms against a total of 1000 ms. Both numbers are set by the hook, so
    // the refusal proves that the check runs on the hook's result.
    plan["timeline_duration_ms"] = 1000;
    plan["light_ip_plan"] = {{"segments", Json::array({{{"target_start_ms", 0}, {"target_end_ms", 2500},
                                                        {"path", "/a.mp4"}}})}};
    return ok();
  });
  result = run(road_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "轻 IP 计划版本不一致：最后片段结束于 2500ms，但草稿总时长只有 1000ms");
  // The check comes before the write as well, so a plan that contradicts itself leaves no file.
  EXPECT_FALSE(fs::exists(requests()));
}

}  // namespace
}  // namespace kanvo::video_template_library
