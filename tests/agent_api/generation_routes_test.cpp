// The draft generators behind the agent API, end to end: the running server with the
// application's own routes, fixture templates and a workbench task, and the stub Python core,
// each request choosing the engine's behaviour through its own plan.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/all_routes.h"
#include "base/guarded.h"
#include "shell/agent_context.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/engine_fixture.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::RawAnswer;
using testing::read_file;
using testing::write_file;

// Exact text that a generator gives on both roads while AI editing is off in the context. The
// failure table compares it whole, so a change of wording in the application has to be made here
// too.
constexpr std::string_view kSwitchedOff = "请先在墨岚 Kanvo 设置页开启 AI 剪辑。";

// Each test gets its own folder tree, context and running server. The request bodies built here
// also write the template and task files they name, so a body has to be built before it is posted,
// and building it again puts those files back to their first state.
class GenerationRoutesTest : public testing::AgentApiServerTest {
 protected:
  // The order counts: the base class comes first because root(), app_ and context_ are used below,
  // and the server starts last, once the environment, the resource folder and the context are in
  // place.
  void SetUp() override {
    AgentApiServerTest::SetUp();
    // The stub core in the application's resource folder, run by Debian's python3 alone.
    fs::create_directories(root() / "bin");
    fs::create_symlink("/usr/bin/python3", root() / "bin" / "python3");
    // PATH holds this one folder, so a lookup by name finds the linked python3 and no other
    // program of the machine.
    path_env_.emplace("PATH", (root() / "bin").string());
    ffmpeg_env_.emplace("KANVO_FFMPEG", std::nullopt);
    app_.resource_dir = root() / "resources_root";
    app_.executable_path = root() / "install" / "kanvo";
    fs::create_directories(*app_.resource_dir);
    // The stub is copied under the name the application's resource folder uses for its core. The
    // recursive option brings the subfolders along, and whatever a run writes beside the scripts
    // stays out of the source tree.
    fs::copy(fs::path(KANVO_SOURCE_DIR) / "tests" / "support" / "engine_stub", *app_.resource_dir / "kanvo-python-core",
             fs::copy_options::recursive);
    // Both folders must exist from the start: fs::is_empty throws for a missing folder, and two
    // tests end by asking whether drafts() is still empty.
    fs::create_directories(drafts());
    fs::create_directories(other_drafts());
    set_context(true, drafts().string());
    start_server(build_all_agent_api_routes());
  }

  // Works before the server starts and between requests. The lock ends with this function, so it
  // is not held while a route handles the next request. The ASSERT leaves this helper only; a
  // caller goes on even when the lock was broken.
  void set_context(bool enabled, const std::string& folder) {
    auto locked = context_->lock(shell::kAgentContextLockBroken);
    ASSERT_TRUE(locked.has_value());
    (*locked)->ai_editing_enabled = enabled;
    (*locked)->draft_output_dir = folder;
  }

  fs::path drafts() const { return root() / "drafts"; }
  fs::path other_drafts() const { return root() / "other-drafts"; }
  fs::path hot_template() const { return app_data() / "hot-templates-local" / "hot"; }
  fs::path video_template() const { return app_data() / "video-templates-local" / "tpl"; }
  fs::path task(std::string_view id) const { return app_data() / "ai-editing-workbench" / "tasks" / id; }
  fs::path analysis_file(std::string_view id) const { return task(id) / "output" / "video_template_analysis.json"; }

  // A stub plan that writes a draft called `name`, after `wait_for` appears when given.
  static Json drafting(std::string_view name, std::optional<fs::path> wait_for = std::nullopt) {
    // The same object serves as the generation plan of a hot template and as the layout design of
    // the designer, so one helper steers the stub for both.
    Json plan{{"write_draft", true}, {"draft_name", name}};
    if (wait_for) plan["wait_for"] = wait_for->string();
    return plan;
  }

  // Writes the template's config file on each call, then names the folder and the file by absolute
  // path. No mode is set: the direct route needs none, and the tests of the job road add it
  // themselves.
  Json hot_body(Json plan) const {
    write_file(hot_template() / "hot.template.json", "{}");
    return {{"template_dir", hot_template().string()},
            {"template_config_file", (hot_template() / "hot.template.json").string()},
            {"generation_plan", std::move(plan)}};
  }

  // The task plan of a video job: the stub writes the draft the analysis names.
  static Json video_plan(std::optional<fs::path> wait_for = std::nullopt) {
    // No draft_name here: video_body puts it into the analysis, so id T1 gives the draft 成片-T1.
    Json plan{{"write_draft", true}};
    if (wait_for) plan["wait_for"] = wait_for->string();
    return plan;
  }

  // The design is sent inside the body and doubles as the stub's plan, which is why tests pass
  // drafting(...) or a quality warning as a layout design.
  static Json designer_body(Json design) { return {{"layout_design", std::move(design)}}; }

  // A workbench task with the agent's analysis of a fixture template, the client body and the
  // task's own plan (the stub's behaviour); the request names the analysis only.
  Json video_body(std::string_view id, const Json& task_plan) const {
    // The files are spread as the generator looks for them: the template in its own folder, then
    // analysis, client body and plan in the task's output folder, and the source sound in its
    // input folder. Of all these the returned body names the analysis file alone.
    write_file(video_template() / "tpl.assembly.json", R"({"schema_version": 2})");
    write_file(video_template() / "tpl.template.json", R"({"schema_version": 2, "template_slug": "tpl"})");
    write_file(analysis_file(id), to_pretty(Json{{"template_slug", "tpl"},
                                                 {"template_name", "口播模板"},
                                                 {"template_dir", video_template().string()},
                                                 {"template_config_file", (video_template() / "tpl.template.json").string()},
                                                 {"draft_name", fmt::format("成片-{}", id)},
                                                 {"title", "三招学会剪辑"},
                                                 {"subtitles", Json::array({{{"text", "第一句"}}})}}));
    // Supplies what the short request leaves out. Id T1 gives request_id task-T1 and project_key
    // T1, so bodies with different ids belong to different projects, and two posts of one body
    // share a project and have to queue.
    write_file(task(id) / "output" / "video_template_client_body.json",
               to_pretty(Json{{"request_id", fmt::format("task-{}", id)}, {"project_key", id}}));
    write_file(task(id) / "output" / "video_template_plan.json", to_pretty(task_plan));
    write_file(task(id) / "input" / "source.wav", "RIFF");
    return {{"analysis_file", analysis_file(id).string()}};
  }

  RawAnswer post(std::string_view path, const Json& body) const { return request("POST", path, body.dump()); }

  Json job(const std::string& id) const { return request("GET", "/ai-editing/jobs/" + id).json(); }

  // Polls the job until `done` holds (at most 60 s); the last job JSON.
  Json wait_job(const std::string& id, const std::function<bool(const Json&)>& done) const {
    // Declared outside the loop so that the last state seen is still there for the failure message
    // and the return value.
    Json last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      last = job(id);
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A function that returns a value can't use a fatal assertion, so a timeout is recorded and
    // the caller goes on with an unfinished job. Its own status check then fails as well.
    ADD_FAILURE() << "job " << id << " stayed " << last.dump();
    return last;
  }

  // Any status other than the two waiting ones ends the poll, a failure included, and so does an
  // answer without a status, which reads as an empty string. Callers therefore still have to check
  // for succeeded.
  static bool finished(const Json& job) {
    const std::string status = job.value("status", "");
    return status != "queued" && status != "running";
  }

 private:
  // Optional because the values depend on root(), which is ready only after the base class has set
  // up. They live as long as the fixture, so the settings hold for the whole test.
  std::optional<testing::ScopedEnv> path_env_;
  std::optional<testing::ScopedEnv> ffmpeg_env_;
};

// Covers the road that answers with the generator's value in the same response, then the queueing
// road, which answers at once with a job id and is polled for the value.
TEST_F(GenerationRoutesTest, TheJobRoadRunsTheGeneratorTheModeChooses) {
  // No mode and an analysis file: the video-template generator.
  const RawAnswer video = post("/ai-editing/generate", video_body("T1", video_plan()));
  ASSERT_EQ(video.status, 200) << video.body;
  const Json value = video.json();
  EXPECT_EQ(value["ok"], true);
  // The request carried no request_id, so this value can only come from the client body file
  // beside the analysis.
  EXPECT_EQ(value["request_id"], "task-T1");
  EXPECT_EQ(value["template_slug"], "tpl");
  EXPECT_TRUE(fs::exists(drafts() / "成片-T1" / "draft_content.json"));
  EXPECT_EQ(value["draft"]["actual_draft_dir"], (drafts() / "成片-T1").string());

  // The hyphen and the underscore spelling must choose the same generator. The mode is part of the
  // draft name, so each round checks a draft of its own.
  for (const std::string mode : {"hot-template", "hot_template"}) {
    SCOPED_TRACE(mode);
    Json body = hot_body(drafting("热门-" + mode));
    body["mode"] = mode;
    body["request_id"] = "hot-" + mode;
    const RawAnswer hot = post("/ai-editing/generate", body);
    ASSERT_EQ(hot.status, 200) << hot.body;
    // Here the request_id comes from the request itself, unlike in the video case above.
    EXPECT_EQ(hot.json()["request_id"], "hot-" + mode);
    EXPECT_EQ(hot.json()["draft"]["draft_name"], "热门-" + mode);
    EXPECT_TRUE(fs::exists(drafts() / ("热门-" + mode)));
  }

  for (const std::string mode : {"template_designer", "template-designer"}) {
    SCOPED_TRACE(mode);
    Json body = designer_body(drafting("设计-" + mode));
    body["mode"] = mode;
    const RawAnswer designed = post("/ai-editing/generate", body);
    ASSERT_EQ(designed.status, 200) << designed.body;
    const Json result = designed.json();
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["draft"]["draft_name"], "设计-" + mode);
    // The design was sent inline, yet the answer names a file for it, and that file must still
    // exist after the run.
    EXPECT_TRUE(fs::exists(fs::path(result["layout_design_file"].get<std::string>())));
    EXPECT_TRUE(fs::exists(drafts() / ("设计-" + mode)));
  }

  // The job keeps the value the generator gave, keys in ascending order.
  Json body = hot_body(drafting("入队"));
  body["mode"] = "hot_template";
  const RawAnswer queued = post("/ai-editing/jobs", body);
  // 202 says that the job was taken, not that it is done; the result is read from the job record
  // once polling ends.
  ASSERT_EQ(queued.status, 202) << queued.body;
  const std::string id = queued.json()["job_id"];
  const Json done = wait_job(id, finished);
  EXPECT_EQ(done["status"], "succeeded") << done.dump();
  EXPECT_EQ(done["result"]["draft"]["draft_name"], "入队");
}

// The direct routes skip the job road: success gives the generator's value itself, and failure
// gives ok, error and message, with the same text in the last two.
TEST_F(GenerationRoutesTest, DirectRoutesAnswerTheValueOrTheLongError) {
  const RawAnswer hot = post("/hot-template/generate", hot_body(drafting("直出")));
  ASSERT_EQ(hot.status, 200) << hot.body;
  EXPECT_EQ(hot.json()["ok"], true);
  EXPECT_EQ(hot.json()["draft"]["draft_name"], "直出");
  // Keys in ascending order on the wire.
  EXPECT_TRUE(hot.body.starts_with("{\"draft\":{")) << hot.body;

  Json no_template = hot_body(drafting("x"));
  no_template.erase("template_dir");
  const RawAnswer refused = post("/hot-template/generate", no_template);
  EXPECT_EQ(refused.status, 400);
  // The extra parentheses around the expected Json keep the commas inside its braces from
  // splitting the macro's arguments. Other comparisons in these tests need them for the same
  // reason.
  EXPECT_EQ(refused.json(), (Json{{"ok", false}, {"error", "缺少 template_dir。"}, {"message", "缺少 template_dir。"}}));

  for (const std::string path : {"/ai-editing/template-designer/generate", "/template-designer/generate"}) {
    SCOPED_TRACE(path);
    // The two paths are 38 and 27 characters long, so the drafts are called 设计38 and 设计27. With
    // one shared name the second draft would get a suffix and the comparison below would fail.
    const std::string name = "设计" + std::to_string(path.size());
    const RawAnswer designed = post(path, designer_body(drafting(name)));
    ASSERT_EQ(designed.status, 200) << designed.body;
    EXPECT_EQ(designed.json()["draft"]["draft_name"], name);
    const RawAnswer missing = post(path, Json::object());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json(), (Json{{"ok", false},
                                    {"error", "缺少 layout_design_file 或 layout_design。"},
                                    {"message", "缺少 layout_design_file 或 layout_design。"}}));
    // Sent through request() because post() takes a Json value and can't produce a cut-off body.
    // Only the start of the message is compared, since the parser's own text follows it.
    const RawAnswer broken = request("POST", path, "{");
    EXPECT_EQ(broken.status, 400);
    EXPECT_TRUE(broken.json()["error"].get<std::string>().starts_with("解析 Agent JSON 失败：")) << broken.body;
  }
}

TEST_F(GenerationRoutesTest, FailuresReachBothRoadsUnchanged) {
  // The plan gives only 字幕偏长; the prefix is added on the way and must reach the caller with it.
  const std::string warning = "QUALITY_WARNING: 字幕偏长";
  struct Case {
    std::string name;
    // A function rather than a finished body: the files are written when the row's turn comes, and
    // again for its direct request.
    std::function<Json()> body;  // a body for the job road (with its mode)
    std::string direct;          // its direct row, or empty
    bool switched_on;
    std::optional<std::string> error;  // exact text, or any text
  };
  // The plan is captured by value because the parameter is gone by the time the returned function
  // runs. The reference capture brings in the fixture, which hot_body needs and which outlives the
  // table.
  auto hot = [&](Json plan) {
    return [&, plan] {
      Json body = hot_body(plan);
      body["mode"] = "hot_template";
      return body;
    };
  };
  auto designer = [&](Json design) {
    return [design] {
      Json body = designer_body(design);
      body["mode"] = "template_designer";
      return body;
    };
  };
  // The three kinds of failure are a switched-off context, a quality warning from the engine, and
  // output that is no JSON or says ok false. One row asks for exit 0 with text that is no JSON, so
  // a normal exit alone must not count as success. Where the wording is left open, the row asks
  // only for some text.
  const std::vector<Case> cases = {
      {"hot, switched off", hot(drafting("a")), "/hot-template/generate", false, std::string(kSwitchedOff)},
      {"designer, switched off", designer(drafting("b")), "/template-designer/generate", false,
       std::string(kSwitchedOff)},
      {"video, switched off", [&] { return video_body("T9", video_plan()); }, "", false, std::string(kSwitchedOff)},
      {"hot, quality warning", hot(Json{{"quality_warning", "字幕偏长"}}), "/hot-template/generate", true, warning},
      {"designer, quality warning", designer(Json{{"quality_warning", "字幕偏长"}}),
       "/ai-editing/template-designer/generate", true, warning},
      {"video, quality warning", [&] { return video_body("T8", Json{{"quality_warning", "字幕偏长"}}); }, "", true,
       warning},
      {"hot, engine prints no JSON", hot(Json{{"stdout", "Traceback: boom"}}), "/hot-template/generate", true,
       std::nullopt},
      {"designer, engine prints no JSON", designer(Json{{"stdout", "not json"}, {"exit", 0}}),
       "/template-designer/generate", true, std::nullopt},
      {"hot, ok false", hot(Json{{"stdout", R"({"ok":false,"message":"模板缺少素材"})"}}), "/hot-template/generate",
       true, std::string("模板缺少素材")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so the switch of the row before does not carry over.
    set_context(c.switched_on, drafts().string());
    const RawAnswer answer = post("/ai-editing/generate", c.body());
    ASSERT_EQ(answer.status, 400) << answer.body;
    const Json value = answer.json();
    EXPECT_EQ(value["ok"], false);
    // The immediate road records a job even for a request that fails, and its id comes with the
    // error. The stored record must tell the same story as the answer.
    const std::string id = value["job_id"];
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(value["error"], value["message"]);
    const std::string error = value["error"];
    EXPECT_FALSE(error.empty());
    if (c.error) {
      EXPECT_EQ(error, *c.error);
    }
    const Json stored = job(id);
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["error"], error);
    EXPECT_EQ(stored["result"], nullptr);

    // The video rows have no direct route in the table.
    if (c.direct.empty()) continue;
    Json direct_body = c.body();
    // A direct route is chosen by its path, so the mode has no place in its body.
    direct_body.erase("mode");
    const RawAnswer direct = post(c.direct, direct_body);
    EXPECT_EQ(direct.status, 400);
    EXPECT_EQ(direct.json()["error"], direct.json()["message"]);
    // Exactly ok, error and message: the direct answer has no job_id, unlike the one from the job
    // road.
    EXPECT_EQ(direct.json().size(), 3u) << direct.body;
    if (c.error) {
      EXPECT_EQ(direct.json()["error"], *c.error);
    }
  }
  // Checked once after all rows. The switched-off rows carry plans that would write a draft, so an
  // empty folder shows that the engine did not act on them.
  EXPECT_TRUE(fs::is_empty(drafts()));
}

TEST_F(GenerationRoutesTest, ABodysDraftFolderIsWhereTheEngineWrites) {
  // The spaces around the path are deliberate: the folder from a body must be trimmed before use,
  // or the drafts would land under another name.
  const std::string other = " " + other_drafts().string() + " ";
  Json hot = hot_body(drafting("热门"));
  hot["draft_output_dir"] = other;
  // Keeps the draft name of the direct request, so the second run meets an existing draft.
  Json hot_job = hot;
  hot_job["mode"] = "hot-template";
  hot_job["request_id"] = "job";
  Json designer = designer_body(drafting("设计"));
  designer["draft_output_dir"] = other_drafts().string();
  Json designer_job = designer;
  designer_job["mode"] = "template-designer";
  designer_job["layout_design"]["draft_name"] = "设计-job";

  // The order decides the names: the direct request takes 热门 and the job after it gets 热门_2. The
  // designer job was given a name of its own and needs no suffix.
  EXPECT_EQ(post("/hot-template/generate", hot).status, 200);
  EXPECT_EQ(post("/ai-editing/generate", hot_job).status, 200);
  EXPECT_EQ(post("/ai-editing/template-designer/generate", designer).status, 200);
  EXPECT_EQ(post("/ai-editing/generate", designer_job).status, 200);
  EXPECT_TRUE(fs::exists(other_drafts() / "热门"));
  EXPECT_TRUE(fs::exists(other_drafts() / "热门_2"));
  EXPECT_TRUE(fs::exists(other_drafts() / "设计"));
  EXPECT_TRUE(fs::exists(other_drafts() / "设计-job"));
  EXPECT_TRUE(fs::is_empty(drafts()));
}

TEST_F(GenerationRoutesTest, JobsOfTwoProjectsRunSideBySideAndOfOneProjectInTurn) {
  // The stub holds each engine back until its go file exists, so the test and not the clock
  // decides when a job may finish.
  const fs::path go_a = root() / "go-a";
  const fs::path go_b = root() / "go-b";
  const Json first = video_body("A", video_plan(go_a));
  const Json second = video_body("B", video_plan(go_b));
  const std::string a = post("/ai-editing/jobs", first).json()["job_id"];
  const std::string b = post("/ai-editing/jobs", second).json()["job_id"];
  // Both run while neither engine may answer yet.
  wait_job(a, [](const Json& j) { return j["status"] == "running"; });
  wait_job(b, [](const Json& j) { return j["status"] == "running"; });
  // Job a was seen running first. Asking again after b has started shows that both run at the same
  // moment, not one after the other.
  EXPECT_EQ(job(a)["status"], "running");
  write_file(go_a, "");
  write_file(go_b, "");
  EXPECT_EQ(wait_job(a, finished)["status"], "succeeded");
  EXPECT_EQ(wait_job(b, finished)["status"], "succeeded");

  // One project: the second waits for the first.
  const fs::path go_c = root() / "go-c";
  const Json same = video_body("C", video_plan(go_c));
  Json same_again = same;
  // Only the request_id differs. Both requests name the same analysis, so both take project_key C
  // from its client body and must share one turn.
  same_again["request_id"] = "again";
  const std::string c1 = post("/ai-editing/jobs", same).json()["job_id"];
  const std::string c2 = post("/ai-editing/jobs", same_again).json()["job_id"];
  wait_job(c1, [](const Json& j) { return j["status"] == "running"; });
  // That something does not start can't be polled for, so the test waits long enough for a wrongly
  // started second job to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(job(c2)["status"], "queued");
  // One file frees both jobs: they share the plan, and the file is still there when the second one
  // starts.
  write_file(go_c, "");
  const Json one = wait_job(c1, finished);
  const Json two = wait_job(c2, finished);
  EXPECT_EQ(one["status"], "succeeded");
  EXPECT_EQ(two["status"], "succeeded") << two.dump();
  // Equal is allowed, since the next job may start within the same tick of the clock in which the
  // first one ended.
  EXPECT_GE(two["started_at"].get<std::int64_t>(), one["finished_at"].get<std::int64_t>());
  EXPECT_TRUE(fs::exists(drafts() / "成片-C"));
  EXPECT_TRUE(fs::exists(drafts() / "成片-C_2"));
}

TEST_F(GenerationRoutesTest, AnalysisRowsShowReadAndSave) {
  // Called for the files it writes; the body is not needed and the plan stays empty because
  // nothing is generated here.
  video_body("P", Json::object());
  const std::string file = analysis_file("P").string();
  const RawAnswer read = request("GET", "/ai-editing/video-template/analysis?analysis_file=" + file);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["ok"], true);
  EXPECT_EQ(read.json()["analysis_file"], file);
  EXPECT_EQ(read.json()["analysis"]["template_slug"], "tpl");
  const RawAnswer missing = request("GET", "/ai-editing/video-template/analysis");
  EXPECT_EQ(missing.status, 400);
  // These rows answer errors with ok and error only, without the message key that the generators
  // add.
  EXPECT_EQ(missing.json(), (Json{{"ok", false}, {"error", "缺少 analysis_file 参数。"}}));

  // The review page, and the error page with the message escaped.
  const RawAnswer page = request("GET", "/ai-editing/video-template/preview?analysis_file=" + file);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(*page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  write_file(root() / "odd.json", "<b>");
  const RawAnswer error_page =
      request("GET", "/ai-editing/video-template/preview?analysis_file=" + (root() / "odd.json").string());
  EXPECT_EQ(error_page.status, 400);
  EXPECT_EQ(*error_page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(error_page.body.find("解析分析 JSON 失败"), std::string::npos) << error_page.body;
  // The reader's text quotes the "<" it met; the page shows it escaped.
  EXPECT_NE(error_page.body.find("&lt;"), std::string::npos) << error_page.body;
  // The page's own tags contain the sign too, so the search is for the quoted form that the
  // parser's message uses.
  EXPECT_EQ(error_page.body.find("'<'"), std::string::npos) << error_page.body;
  const RawAnswer no_file = request("GET", "/ai-editing/video-template/preview");
  EXPECT_EQ(no_file.status, 400);
  EXPECT_NE(no_file.body.find("缺少 analysis_file 参数。"), std::string::npos);

  Json analysis = read.json()["analysis"];
  analysis["title"] = "新标题";
  const RawAnswer saved = post("/ai-editing/video-template/save-analysis", Json{{"analysis_file", file}, {"analysis", analysis}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const fs::path folder = analysis_file("P").parent_path();
  EXPECT_EQ(saved.json(), (Json{{"ok", true},
                                {"analysis_file", file},
                                {"subtitle_plan_file", (folder / "subtitle_plan.json").string()},
                                {"material_plan_file", (folder / "material_plan.json").string()}}));
  // Read back from the disk rather than through the route, so the check does not depend on the
  // reading row.
  EXPECT_EQ(Json::parse(read_file(analysis_file("P")))["title"], "新标题");
  EXPECT_TRUE(fs::exists(folder / "subtitle_plan.json"));
  EXPECT_TRUE(fs::exists(folder / "material_plan.json"));
  const RawAnswer gone =
      post("/ai-editing/video-template/save-analysis",
           Json{{"analysis_file", (root() / "none" / "video_template_analysis.json").string()}, {"analysis", analysis}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json(), (Json{{"ok", false}, {"error", "分析文件不存在。"}}));

  const RawAnswer wrong_method = request("GET", "/ai-editing/video-template/save-analysis?analysis_file=" + file);
  // A known path with the wrong method is answered like an unknown path, with 404 and not 405.
  EXPECT_EQ(wrong_method.status, 404);
  EXPECT_EQ(wrong_method.json(), (Json{{"ok", false}, {"error", "not_found"}}));
}

}  // namespace
}  // namespace kanvo
