// The export end to end: what a request gains in each branch, the A-roll and audio-only rules,
// the clock length, and a saved task run through the video-template request normaliser.
#include "workbench_edit/workbench_export.h"

#include <gtest/gtest.h>

#include "export_fixture.h"
#include "video_template_library/video_template_request.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

using namespace testing;

// These messages are compared word for word, so changing the wording in the export means changing
// it here.
constexpr std::string_view kAudioOnly = "纯音频/TTS 任务必须先完成全量素材匹配";
constexpr std::string_view kStale =
    "口播字幕的拆分、合并或正文已经变化，当前字幕与素材分析已过期，请重新运行分析后再生成草稿";

// Comparing the full key list also catches keys that were added unexpectedly. The expected lists
// are alphabetical, matching the order in which the object is walked.
Json keys_of(const Json& object) {
  Json keys = Json::array();
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A task with a hand-written line timeline of two lines (2.0 s and 12.3456 s ends) and no
// recognised words, so every time is the timeline's own.
class AssemblyTest : public ExportTaskTest {
 protected:
  // The base set-up comes first because it prepares the task folder that is altered here. The kept
  // duration of 12.0 s is deliberately shorter than the last line end, so the two sources of the
  // clock can be told apart. The media files are empty, since these tests need them to exist but
  // not to play.
  void SetUp() override {
    ExportTaskTest::SetUp();
    fs::remove(task_ / "speech" / "segments.json");
    write_file(task_ / "edit" / "line_timeline.json", R"({"lines":[
      {"line_id":"L1","text":"第一句","start":0.5,"end":2.0,"source_start":0.5,"source_end":2.0},
      {"line_id":"L2","text":"第二句","start":3.0,"end":12.3456}],
      "timeline_revision":"timeline-1","line_structure_revision":"structure-1"})");
    write_file(task_ / "edit" / "cut_plan.json", R"({"total_keep_duration":12.0})");
    write_file(task_ / "input" / "source.MOV", "");
    write_file(task_ / "input" / "source.mp3", "");
    write_file(task_ / "input" / "aroll.mp4", "");
  }
  // The export edits request_ in place, so a test sets it up beforehand and inspects the same
  // object afterwards.
  Status run() { return apply_video_template_workbench_files(request_, Json::object(), analysis_); }
  // Supplies the source video that lets a request through the audio-only gate, for tests concerned
  // with something else. The upper-case extension must be accepted.
  void with_video() { request_["source_video"] = Json{{"file_path", path_text(task_ / "input" / "source.MOV")}}; }
  Json request_ = Json::object();
};

// With a subtitle plan on disk, the subtitles, strategy and favourite selection come from that
// plan. A favourite selection of null is still copied, so its key appears in the list.
TEST_F(AssemblyTest, SubtitlePlanBranch) {
  write_plan("output/subtitle_plan.json", json(R"({"subtitles":[{"text":"第一句","start_ms":500,"end_ms":2000},
    {"text":"第二句","start_ms":3000,"end_ms":12346}],"subtitle_strategy":{"s":1},"favorite_selection":null})"));
  write_plan("output/material_plan.json", json(R"({"items":[{"id":"m","line_id":"L2"}]})"));
  with_video();
  // A wrong earlier clock, which the export must replace.
  request_["timeline_duration_ms"] = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(keys_of(request_), json(R"(["cut_plan","cut_plan_file","edit_files","favorite_selection",
    "line_structure_revision","line_timeline","line_timeline_file","material_plan","source_video","subtitle_strategy",
    "subtitles","task_dir","timeline_duration_ms","timeline_revision","workbench_applied",
    "workbench_subtitle_source"])"));
  EXPECT_EQ(request_["timeline_duration_ms"], 12346);  // the line end 12.3456 s over the kept 12.0 s
  EXPECT_EQ(request_["workbench_subtitle_source"], "subtitle_plan");
  EXPECT_EQ(request_["workbench_applied"], true);
  // Display windows tile the clock.
  EXPECT_EQ(request_["subtitles"][0]["display_start_ms"], 0);
  EXPECT_EQ(request_["subtitles"][1]["display_end_ms"], 12346);
  // The plan's item named just its line, so the times and the text were filled in from L2.
  const Json& item = request_["material_plan"]["items"][0];
  EXPECT_EQ(item["target_start_ms"], 3000);
  EXPECT_EQ(item["target_end_ms"], 12346);
  EXPECT_EQ(item["subtitle_text"], "第二句");
}

// The line has no times and the kept duration is a string, so neither can give a clock. The export
// still succeeds, and the earlier duration stays.
TEST_F(AssemblyTest, SubtitlePlanBranchWithoutAClockKeepsTheEarlierOne) {
  write_file(task_ / "edit" / "line_timeline.json", R"({"lines":[{"line_id":"L1","text":"无时"}]})");
  write_file(task_ / "edit" / "cut_plan.json", R"({"total_keep_duration":"12"})");
  write_plan("output/subtitle_plan.json", json(R"({"subtitles":[{"text":"x","start_ms":5,"end_ms":9}]})"));
  with_video();
  request_["timeline_duration_ms"] = 777;
  ASSERT_TRUE(run());
  EXPECT_EQ(request_["timeline_duration_ms"], 777);
  EXPECT_EQ(request_["subtitles"], json(R"([{"text":"x","start_ms":5,"end_ms":9}])"));  // clock 0: untouched
}

// An end of 2500 is taken as seconds and gives 2,500,000 ms. The rule that reads values above 1000
// as milliseconds would have given 2500 ms.
TEST_F(AssemblyTest, LineEndsAreTheSavesOwnSeconds) {
  write_file(task_ / "edit" / "line_timeline.json", R"({"lines":[{"line_id":"L1","text":"长","start":1000,"end":2500}]})");
  write_plan("output/subtitle_plan.json", json(R"({"subtitles":[{"text":"长"}]})"));
  with_video();
  ASSERT_TRUE(run());
  EXPECT_EQ(request_["timeline_duration_ms"], 2'500'000);
}

// Without a subtitle plan the subtitles are built from the timeline lines, and
// workbench_subtitle_source is not set. The request's old subtitles still matter: their style is
// carried to the line with the same text, so "02" lands on L2.
TEST_F(AssemblyTest, LineTimelineBranch) {
  write_plan("output/material_plan.json", json(R"({"items":[{"id":"m","subtitle_text":"第一句","line_id":"L2"}]})"));
  with_video();
  request_["subtitles"] = json(R"([{"text":"第二句","style_id":"02"}])");
  // Far longer than the timeline, to show that the old clock is replaced and not kept as a
  // maximum.
  request_["timeline_duration_ms"] = 99'999'999;
  ASSERT_TRUE(run());
  EXPECT_EQ(keys_of(request_), json(R"(["cut_plan","cut_plan_file","edit_files","line_structure_revision",
    "line_timeline","line_timeline_file","material_plan","source_video","subtitles","task_dir",
    "timeline_duration_ms","timeline_revision","workbench_applied"])"));
  EXPECT_EQ(request_["timeline_duration_ms"], 12346);
  ASSERT_EQ(request_["subtitles"].size(), 2u);
  EXPECT_EQ(request_["subtitles"][1]["style_id"], "02");
  EXPECT_EQ(request_["subtitles"][1]["line_id"], "L2");
  EXPECT_EQ(request_["subtitles"][0]["source_start"], 0.5);
  // The item's text wins over its line id.
  EXPECT_EQ(request_["material_plan"]["items"][0]["line_id"], "L1");
}

// One line has blank text and the other no length, so no subtitle can be built. The run succeeds
// but leaves the subtitles alone, even though they are a string, and does not mark the request as
// applied.
TEST_F(AssemblyTest, LineTimelineBranchWithoutSubtitlesLeavesTheRequest) {
  write_file(task_ / "edit" / "line_timeline.json", R"({"lines":[{"line_id":"L1","text":"  ","start":0,"end":1},
    {"line_id":"L2","text":"同时","start":1,"end":1}]})");
  request_ = json(R"({"subtitles":"kept","timeline_duration_ms":5})");
  with_video();
  ASSERT_TRUE(run());
  EXPECT_EQ(request_["subtitles"], "kept");
  EXPECT_EQ(request_["timeline_duration_ms"], 5);
  EXPECT_FALSE(request_.contains("workbench_applied"));
}

// A request passes with a usable source video, a handwrite A-roll that covers the clock, human
// segments for both lines, or material for both lines. The rows change one condition at a time
// around these cases.
TEST_F(AssemblyTest, UsableARollAndTheAudioOnlyGate) {
  const std::string aroll = path_text(task_ / "input" / "aroll.mp4");
  // The base plan meets the conditions and runs from 0 to 20000 ms, so a row that fails does so
  // through its own change.
  const Json handwrite = Json{{"kind", "handwrite"},       {"track_role", "handwrite_a_roll"}, {"clock", "master_audio"},
                              {"continuous_clock", true},  {"file_path", aroll},             {"target_start_ms", 0},
                              {"target_end_ms", 20000}};
  // The plan is taken by value, so patching the copy leaves the shared base as it was for later
  // rows.
  auto with = [](Json base, const Json& changes) {
    base.merge_patch(changes);
    return base;
  };
  struct Case {
    const char* name;
    Json request;
    bool passes;
  };
  // The A-roll is measured against the request's timeline_duration_ms: 20000 passes, 20001 fails,
  // and a request without a duration fails although the timeline has line ends. The start must be
  // an integer, so 0.0 is refused. A file_path that is not text is not replaced by path, while
  // quotes and trailing blanks around a path are tolerated.
  const std::vector<Case> cases = {
      {"nothing", Json::object(), false},
      {"a .MOV source video", Json{{"source_video", {{"file_path", path_text(task_ / "input" / "source.MOV")}}}}, true},
      {"in double quotes", Json{{"source_video", {{"path", "\"" + path_text(task_ / "input" / "source.MOV") + "\" "}}}},
       true},
      {"a .mp3 is no video", Json{{"source_video", {{"file_path", path_text(task_ / "input" / "source.mp3")}}}}, false},
      {"a missing video", Json{{"source_video", {{"file_path", path_text(task_ / "input" / "gone.mp4")}}}}, false},
      {"file_path not a text blocks path",
       Json{{"source_video", {{"file_path", 1}, {"path", path_text(task_ / "input" / "source.MOV")}}}}, false},
      {"handwrite A-roll covering the clock", Json{{"a_roll_plan", handwrite}, {"timeline_duration_ms", 20000}}, true},
      {"start as a float", Json{{"a_roll_plan", with(handwrite, json(R"({"target_start_ms":0.0})"))},
                                {"timeline_duration_ms", 20000}}, false},
      {"shorter than the clock", Json{{"a_roll_plan", handwrite}, {"timeline_duration_ms", 20001}}, false},
      {"no clock yet", Json{{"a_roll_plan", handwrite}}, false},
      {"another clock", Json{{"a_roll_plan", with(handwrite, json(R"({"clock":"video"})"))},
                             {"timeline_duration_ms", 100}}, false},
      {"every line human", json(R"({"light_ip_plan":{"segments":[{"kind":"human","script_line_ids":["L1","L2"]}]}})"),
       true},
      {"one line not human", json(R"({"light_ip_plan":{"segments":[{"kind":"human","script_line_ids":["L1"]}]}})"),
       false},
      {"material items", json(R"({"material_plan":{"scope":"full","items":[{"line_id":"L1"},{"line_id":"L2"}]}})"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The export changes the request, so it is replaced for each row to keep results from leaking.
    request_ = c.request;
    const Status status = run();
    EXPECT_EQ(bool(status), c.passes);
    if (!status) {
      EXPECT_EQ(status.error(), kAudioOnly);
    }
  }
}

// Material for one of two lines gives a different message from having no material at all, and it
// states how many lines are still uncovered.
TEST_F(AssemblyTest, AudioOnlyCoverageMessage) {
  request_ = json(R"({"material_plan":{"items":[{"line_id":"L1"}]}})");
  const Status status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "纯音频/TTS 任务必须全量匹配素材，当前缺少 1 条有效长句");
}

TEST_F(AssemblyTest, NeverWritesThePlansItReads) {
  with_video();
  // This segment ends at 15000 ms, past the last line end of 12346 ms, so it decides the clock.
  request_["light_ip_plan"] = json(R"({"segments":[{"kind":"broll","script_line_ids":["L2"],
    "target_start_ms":0,"target_end_ms":15000}]})");
  request_["a_roll_plan"] = json(R"({"kind":"other"})");
  // The copy must be taken before the run, because the export works on request_ itself.
  const Json before = request_;
  ASSERT_TRUE(run());
  for (const char* key : {"light_ip_plan", "a_roll_plan", "source_video"}) EXPECT_EQ(request_[key], before[key]) << key;
  EXPECT_FALSE(request_.contains("clock"));
  EXPECT_EQ(request_["timeline_duration_ms"], 15000);  // the light-IP plan reaches further
}

// A saved task through the video-template request normaliser with the real export in place.
class RoundTripTest : public ExportTaskTest {
 protected:
  // The plan from the base set-up is removed, and the real export is then installed as the hook
  // that the normaliser calls.
  void SetUp() override {
    ExportTaskTest::SetUp();
    fs::remove(task_ / "output" / "video_template_plan.json");
    write_file(task_ / "input" / "source.mp4", "");
    write_analysis(Json::object());
    install_video_template_workbench_export();
  }
  // The hook lives outside the fixture, so it is cleared with an empty function to keep it from
  // reaching later tests.
  void TearDown() override {
    video_template_library::set_video_template_workbench_export({});
    ExportTaskTest::TearDown();
  }
  // The analysis the save and the normaliser read: its generation plan with a source video.
  void write_analysis(const Json& extra_plan_keys, bool video = true) {
    Json plan = Json::object();
    if (video) plan["source_video"] = Json{{"file_path", path_text(task_ / "input" / "source.mp4")}, {"duration", 18.0}};
    // Extra keys are merged last, so they win over the default source video entry.
    plan.update(extra_plan_keys);
    write_file(analysis_, Json{{"generation_plan", plan}}.dump());
    // Writing the file gives it the current time, so the fixed analysis time is set again after
    // each write.
    set_mtime(analysis_, kAnalysisTime);
  }
  // The request names nothing but the analysis file; the saved work has to be found from there.
  Result<Json> normalize() {
    return video_template_library::normalize_video_template_request(Json{{"analysis_file", path_text(analysis_)}});
  }
};

TEST_F(RoundTripTest, SavedTaskBecomesTheGenerationRequest) {
  const Json answer = save();
  const Json& lines = answer["line_timeline"]["lines"];
  // One item per saved line gives the material plan full coverage, and leaving out the times makes
  // the export supply them.
  Json items = Json::array();
  for (const Json& line : lines) items.push_back(Json{{"line_id", line["line_id"]}, {"material", "m"}});
  write_plan("output/material_plan.json", Json{{"scope", "full"}, {"items", items}}, 5);
  const auto normalized = normalize();
  ASSERT_TRUE(normalized) << normalized.error();
  const Json& request = (*normalized)["generation_plan"];
  EXPECT_EQ(request["workbench_applied"], true);
  EXPECT_EQ(request["line_structure_revision"], answer["line_structure_revision"]);
  EXPECT_EQ(request["timeline_revision"], answer["timeline_revision"]);
  // The sizes must agree before the texts are compared by index.
  ASSERT_EQ(request["subtitles"].size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(request["subtitles"][i]["text"], lines[i]["text"]) << i;
  const std::int64_t clock = request["timeline_duration_ms"];
  // The clock is worked out independently as the larger of the kept duration and the latest line
  // end, so the check holds whatever lengths the save produces.
  std::int64_t expected_clock = workbench_edit::seconds_to_ms(answer["total_keep_duration"].get<double>());
  for (const Json& line : lines) {
    expected_clock = std::max(expected_clock, workbench_edit::seconds_to_ms(line["end"].get<double>()));
  }
  EXPECT_EQ(clock, expected_clock);
  const Json& retimed = request["material_plan"]["items"];
  ASSERT_EQ(retimed.size(), lines.size());
  // The retimed items must start at 0 and end exactly on the clock, as must the last display
  // window.
  EXPECT_EQ(retimed[0]["target_start_ms"], 0);
  EXPECT_EQ(retimed.back()["target_end_ms"], clock);
  EXPECT_EQ(request["subtitles"].back()["display_end_ms"], clock);
}

TEST_F(RoundTripTest, ALaterSplitMakesTheAnalysisStale) {
  const Json first = save();
  // The analysis now records the structure it was made for. Normalising succeeds at this point,
  // which shows that a matching revision is accepted and that the later failure comes from the
  // split.
  write_analysis(Json{{"line_structure_revision", first["line_structure_revision"]}});
  ASSERT_TRUE(normalize());
  Json body = save_body();
  // The split falls before word 4 and changes the line structure, while the analysis keeps the
  // first revision.
  body["line_edit_operations"].push_back(json(R"({"type":"split_before_word_idx","word_idx":4,"material_edit_intent":"multi_material_layout",)"
                                                 R"("planned_material_segments":["今","天我们"]})"));
  const Json second = save(body);
  // Without this check, a save that left the revision unchanged would make the missing error below
  // hard to explain.
  ASSERT_NE(second["line_structure_revision"], first["line_structure_revision"]);
  const auto normalized = normalize();
  ASSERT_FALSE(normalized);
  EXPECT_EQ(normalized.error(), kStale);
}

TEST_F(RoundTripTest, AudioOnlyTaskWithoutMaterialFails) {
  // The analysis is rewritten without a source video before saving, because both the save and the
  // normaliser read it. With no material plan either, the refusal has to reach the caller through
  // the normaliser.
  write_analysis(Json::object(), false);
  save();
  const auto normalized = normalize();
  ASSERT_FALSE(normalized);
  EXPECT_EQ(normalized.error(), kAudioOnly);
}

}  // namespace
}  // namespace kanvo::workbench_edit
