// Normalising a video-template request from its analysis file, client body and task folder,
// and the light-IP segment checks.
#include "video_template_library/video_template_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::parse;

// Each row pairs a request's plan with the exact error text, so the table also fixes which check
// reports first. The 2^63 row has no path yet expects the continuity error, so a segment's times
// are judged before its path. The rows with a bad segment and no timeline_duration_ms show that
// segments are judged before the total length.
TEST(LightIpPlan, Checks) {
  struct Case {
    std::string name;
    std::string plan;
    std::string error;  // empty: passes
  };
  // This segment covers 0 to 1000 ms, so a segment placed after it passes only with a start of
  // exactly 1000. The gap row starts at 1200 and fails.
  const std::string seg_a = R"({"target_start_ms": 0, "target_end_ms": 1000, "file_path": "/a.mp4"})";
  // Only a JSON integer that fits a signed 64-bit value counts as a time. 0.0 and
  // 9223372036854775808 both read as -1, which is why those rows report "-1–5ms" against an
  // expected start of 0. A segment of no length, 0 to 0, fails with the same message. A blank
  // segment_id is replaced by the position counted from one, and a file_path key that is present
  // but null hides a valid path.
  const std::vector<Case> cases = {
      {"no light-IP plan", "{}", ""},
      {"not an object", R"({"light_ip_plan": []})", ""},
      {"contiguous", R"({"timeline_duration_ms": 2500, "light_ip_plan": {"segments": [)" + seg_a +
                         R"(, {"target_start_ms": 1000, "target_end_ms": 2500, "path": "/b.mp4"}]}})",
       ""},
      {"no segments", R"({"light_ip_plan": {}})", "轻 IP 计划缺少 segments，请重新分析后再生成草稿"},
      {"segments not a list", R"({"light_ip_plan": {"segments": {}}})", "轻 IP 计划缺少 segments，请重新分析后再生成草稿"},
      {"empty", R"({"light_ip_plan": {"segments": []}})", "轻 IP 计划没有任何片段，请重新分析后再生成草稿"},
      {"element not an object", R"({"light_ip_plan": {"segments": [)" + seg_a + R"(, 3]}})", "轻 IP 第 2 个片段格式无效"},
      {"gap", R"({"timeline_duration_ms": 2500, "light_ip_plan": {"segments": [)" + seg_a +
                  R"(, {"segment_id": "s2", "target_start_ms": 1200, "target_end_ms": 2500, "path": "/b"}]}})",
       "轻 IP 计划片段 s2 时间不连续：期望从 1000ms 开始，实际为 1200\u20132500ms"},
      {"fractional start, blank id named by position",
       R"({"light_ip_plan": {"segments": [{"segment_id": "  ", "target_start_ms": 0.0, "target_end_ms": 5, "path": "/a"}]}})",
       "轻 IP 计划片段 第 1 个片段 时间不连续：期望从 0ms 开始，实际为 -1\u20135ms"},
      {"start of 2^63", R"({"light_ip_plan": {"segments": [{"target_start_ms": 9223372036854775808, "target_end_ms": 5}]}})",
       "轻 IP 计划片段 第 1 个片段 时间不连续：期望从 0ms 开始，实际为 -1\u20135ms"},
      {"empty element", R"({"light_ip_plan": {"segments": [{"target_start_ms": 0, "target_end_ms": 0, "path": "/a"}]}})",
       "轻 IP 计划片段 第 1 个片段 时间不连续：期望从 0ms 开始，实际为 0\u20130ms"},
      {"file_path null beside a valid path",
       R"({"light_ip_plan": {"segments": [{"segment_id": "x", "target_start_ms": 0, "target_end_ms": 5, "file_path": null, "path": "/a"}]}})",
       "轻 IP 计划片段 x 缺少素材路径"},
      {"no timeline duration", R"({"light_ip_plan": {"segments": [)" + seg_a + "]}}",
       "轻 IP 计划版本不一致：最后片段结束于 1000ms，但草稿总时长只有 0ms"},
      {"fractional timeline duration", R"({"timeline_duration_ms": 2000.0, "light_ip_plan": {"segments": [)" + seg_a + "]}}",
       "轻 IP 计划版本不一致：最后片段结束于 1000ms，但草稿总时长只有 0ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_light_ip_plan(parse(c.plan));
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that succeeded.
      EXPECT_TRUE(checked) << checked.error();
    } else {
      // The assertion has to come before error() is read. It leaves the whole test, so a row that
      // passes unexpectedly also stops the rows after it.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Fixture that builds one task folder on disk and runs the normaliser against it. Tests write the
// inputs they need with analysis(), body() or write_file() and then call normalize(). The request
// names only the analysis file, so the client body, task plan and audio files have to be found
// from that path.
class NormalizeRequestTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The export callback is set through a free function and so outlives the fixture. It is cleared
  // here, even after a failed assertion, because one test installs a callback that refers to its
  // own local variables.
  void TearDown() override {
    set_video_template_workbench_export({});
    TempAppDirTest::TearDown();
  }
  fs::path task() const { return root() / "tasks" / "T"; }
  fs::path analysis_path() const { return task() / "output" / "video_template_analysis.json"; }
  void analysis(const Json& value) { write_file(analysis_path(), to_pretty(value)); }
  void body(const Json& value) { write_file(task() / "output" / "video_template_client_body.json", to_pretty(value)); }
  Result<Json> normalize(Json request) {
    // The blanks around the path make each test that uses this helper depend on trimming as well.
    // Without it the file would not be found.
    request["analysis_file"] = "  " + analysis_path().string() + " ";
    return normalize_video_template_request(std::move(request));
  }
};

TEST_F(NormalizeRequestTest, RequestsWithoutAnAnalysisFilePassUnchanged) {
  // The four inputs have no analysis_file, a blank one, one that is not a string, and a request
  // that is not an object. No analysis is written here, so trying to read one would give an error
  // instead of the unchanged request.
  for (const std::string text : {R"({"template_dir": "x"})", R"({"analysis_file": "   "})", R"({"analysis_file": 3})",
                                 "[1]"}) {
    const Json request = parse(text);
    const auto out = normalize_video_template_request(request);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, request);
  }
}

// template_dir is in all three sources and the body's wins, template_slug is in the request and
// the analysis and the request's wins, and template_name is in the analysis alone.
TEST_F(NormalizeRequestTest, KeysComeFromTheBodyThenTheRequestThenTheAnalysis) {
  analysis({{"template_slug", "from-analysis"}, {"template_name", "A"}, {"template_dir", "/analysis"},
            {"request_id", nullptr}, {"generation_plan", {{"from", "analysis"}}}});
  body({{"template_dir", "/body"}, {"extra", 1}, {"mode", "other"}, {"generation_plan", {{"from", "body"}}}});
  const auto out = normalize({{"template_dir", "/request"}, {"template_slug", "from-request"},
                              {"generation_plan", {{"from", "request"}}}, {"ignored", true},
                              {"allow_quality_warnings", true}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["mode"], "video_template");
  EXPECT_EQ((*out)["template_dir"], "/body");
  EXPECT_EQ((*out)["template_slug"], "from-request");
  EXPECT_EQ((*out)["template_name"], "A");
  // A null in the analysis is carried over as a value and is not treated as a missing key.
  EXPECT_TRUE((*out)["request_id"].is_null());
  EXPECT_TRUE(out->contains("request_id"));
  // An unknown key survives when it comes from the body but is dropped when it comes from the
  // request, so the body is the base of the result.
  EXPECT_EQ((*out)["extra"], 1);
  EXPECT_FALSE(out->contains("ignored"));
  EXPECT_FALSE(out->contains("analysis_file"));
  // The plan goes against the order of the other keys: all three sources offer one and the
  // analysis's is taken.
  EXPECT_EQ((*out)["generation_plan"]["from"], "analysis");
  EXPECT_EQ((*out)["generation_plan"]["allow_quality_warnings"], true);
}

TEST_F(NormalizeRequestTest, PlanSourcesAndCompletion) {
  analysis({{"title", "新标题"}, {"template_dir", "/analysis"}, {"draft_name", "D"},
            {"generation_plan", {{"title", "old"}, {"template_dir", "/plan"}}}});
  // A task plan that cannot be parsed is passed over without an error and the analysis's own plan
  // is used, which is why template_dir is "/plan" below.
  write_file(task() / "output" / "video_template_plan.json", "{not json");
  write_file(task() / "input" / "source.wav", "wav");
  // This second audio file shows that input/source.wav is preferred when both exist.
  write_file(task() / "voice.mp3", "mp3");
  auto out = normalize({{"allow_quality_warnings", "true"}});
  ASSERT_TRUE(out) << out.error();
  const Json& plan = (*out)["generation_plan"];
  EXPECT_EQ(plan["title"], "新标题");
  EXPECT_EQ(plan["template_dir"], "/plan");
  EXPECT_EQ(plan["draft_name"], "D");
  // The flag is copied into the plan as the boolean true in the test above. The string "true" does
  // not count.
  EXPECT_FALSE(plan.contains("allow_quality_warnings"));
  EXPECT_EQ(plan["source_audio"], (Json{{"file_path", (task() / "input" / "source.wav").string()}}));

  // A valid task plan comes first; a named source video keeps the task audio out.
  write_file(task() / "output" / "video_template_plan.json", R"({"source_video": {"file_path": "/v.mp4"}})");
  out = normalize(Json::object());
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE((*out)["generation_plan"].contains("source_audio"));
  // The analysis's own plan is not merged into the task plan, or this would be "/plan". The
  // missing key is filled from the top level of the analysis.
  EXPECT_EQ((*out)["generation_plan"]["template_dir"], "/analysis");

  // A plan that is not an object is passed on unchanged.
  write_file(task() / "output" / "video_template_plan.json", "[1, 2]");
  out = normalize(Json::object());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["generation_plan"], Json::array({1, 2}));
}

// Each key goes through three runs: plan and analysis disagree, the analysis holds null and the
// plan lacks the key, and the analysis lacks the key. No audio file is written, so the
// source_audio row sees only the copying rule.
TEST_F(NormalizeRequestTest, EachLayerOneRowFillsOrSets) {
  struct Case {
    std::string key;
    bool sets;  // false: fills only when the plan lacks the key
  };
  const std::vector<Case> cases = {
      {"draft_name", true},          {"template_slug", false}, {"template_dir", false},
      {"template_config_file", false}, {"draft_output_dir", false}, {"source_video", false},
      {"source_audio", false},       {"source_srt", false},    {"material_plan", false},
      {"subtitle_strategy", false},  {"title", true},          {"subtitles", true},
      {"favorite_selection", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A value of another JSON type than the plan's own, so a copy of any type is seen.
    const Json from_analysis = {{"from", "analysis"}};
    // The task's plan is the source: the analysis's own plan would be touched by its text
    // normalisation.
    write_file(task() / "output" / "video_template_plan.json", to_compact(Json{{c.key, "plan"}}));
    analysis({{c.key, from_analysis}});
    auto out = normalize(Json::object());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["generation_plan"][c.key], c.sets ? from_analysis : Json("plan"));

    write_file(task() / "output" / "video_template_plan.json", "{}");
    // Null counts as present in the analysis, so even a key that only fills must reach the plan as
    // null.
    analysis({{c.key, nullptr}});
    out = normalize(Json::object());
    ASSERT_TRUE(out) << out.error();
    // Presence is asserted before the value, so an absent key cannot pass for a null one.
    ASSERT_TRUE((*out)["generation_plan"].contains(c.key));
    EXPECT_TRUE((*out)["generation_plan"][c.key].is_null());

    write_file(task() / "output" / "video_template_plan.json", to_compact(Json{{c.key, "plan"}}));
    // With nothing in the analysis, the keys that normally overwrite must leave the plan's value
    // alone.
    analysis(Json::object());
    out = normalize(Json::object());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["generation_plan"][c.key], "plan");
  }
}

TEST_F(NormalizeRequestTest, TaskAudioCandidatesInTheirOrder) {
  const std::vector<std::string> candidates = {
      "input/source.mp3", "input/source.wav", "input/source.m4a", "input/source.aac",
      "speech/voice.mp3", "speech/source.mp3", "voice.mp3",       "source.mp3",
  };
  // All candidates exist at the start and each pass deletes the one just chosen. The first pass
  // must pick input/source.mp3 out of eight, the second input/source.wav out of seven, so the
  // vector's order is the order under test.
  for (const auto& candidate : candidates) write_file(task() / candidate, "audio");
  for (const auto& candidate : candidates) {
    SCOPED_TRACE(candidate);
    // A source video with a blank file_path does not keep the task audio out, and a source_audio
    // without a file_path is replaced.
    analysis({{"generation_plan", {{"source_video", {{"file_path", "  "}}}, {"source_audio", {{"other", 1}}}}}});
    const auto out = normalize(Json::object());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["generation_plan"]["source_audio"], (Json{{"file_path", (task() / candidate).string()}}));
    fs::remove(task() / candidate);
  }
  // None left: the plan keeps what it had.
  analysis({{"generation_plan", {{"source_audio", {{"other", 1}}}}}});
  const auto out = normalize(Json::object());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["generation_plan"]["source_audio"], (Json{{"other", 1}}));
}

TEST_F(NormalizeRequestTest, TheWorkbenchExportFillsThePlanBeforeTheLightIpCheck) {
  analysis(Json::object());
  Json seen_request;
  fs::path seen_path;
  set_video_template_workbench_export([&](Json& plan, const Json& request, const fs::path& file) {
    seen_request = request;
    seen_path = file;
    plan["clock"] = "continuous_clock";
    // The analysis has no light-IP plan, so the error expected below can arise only if the check
    // runs after the callback has changed the plan.
    plan["light_ip_plan"] = {{"segments", Json::array()}};
    return ok();
  });
  auto out = normalize({{"cut_plan_file", "edit/cut_plan.json"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "轻 IP 计划没有任何片段，请重新分析后再生成草稿");
  // The callback gets the path with its surrounding blanks already removed.
  EXPECT_EQ(seen_path, analysis_path());
  EXPECT_EQ(seen_request["cut_plan_file"], "edit/cut_plan.json");

  set_video_template_workbench_export([](Json& plan, const Json&, const fs::path&) -> Status {
    plan["clock"] = "continuous_clock";
    return ok();
  });
  out = normalize(Json::object());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["generation_plan"]["clock"], "continuous_clock");

  // A failing callback ends the normalisation, and its message is returned without a prefix.
  set_video_template_workbench_export(
      [](Json&, const Json&, const fs::path&) -> Status { return fail("生成请求中的 cut_plan_file 不属于当前任务目录"); });
  out = normalize(Json::object());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "生成请求中的 cut_plan_file 不属于当前任务目录");
}

TEST_F(NormalizeRequestTest, UnreadableOrBrokenAnalysis) {
  // No analysis has been written yet, so this is the read failure. The broken file below gives the
  // parse failure. Only the prefixes are compared, which leaves the detail after them free to
  // vary.
  auto out = normalize(Json::object());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("读取 video_template_analysis.json 失败：")) << out.error();
  write_file(analysis_path(), "{broken");
  out = normalize(Json::object());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("解析 video_template_analysis.json 失败：")) << out.error();
}

}  // namespace
}  // namespace kanvo::video_template_library
