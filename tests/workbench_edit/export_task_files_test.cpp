// The export's entry: the task folder, paths the agent names kept inside it, the default files,
// the freshness of the plan files, and what the request gains up to the line timeline.
#include "workbench_edit/export_task_files.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "export_fixture.h"
#include "workbench_edit/workbench_export.h"

namespace kanvo::workbench_edit {
namespace {

using namespace testing;

// Compared with the returned error as a whole, so any change of the wording has to be made here as
// well.
constexpr std::string_view kStaleAnalysis =
    "口播字幕的拆分、合并或正文已经变化，当前字幕与素材分析已过期，请重新运行分析后再生成草稿";

// The key is part of the message, which lets the containment cases tell which of several paths was
// refused.
std::string outside_message(std::string_view key) {
  return "生成请求中的 " + std::string(key) + " 不属于当前任务目录，请重新打开当前任务后生成草稿";
}

// The request is a member that run() changes in place. A test that runs more than once has to
// reset it first, or keys from the earlier run would still be there and could satisfy the checks.
class ExportEntryTest : public ExportTaskTest {
 protected:
  // The base has to run first, since it sets the task folder that the source video is written
  // into.
  void SetUp() override {
    ExportTaskTest::SetUp();
    write_file(task_ / "input" / "source.mp4", "");
  }
  // A request with a usable source video, so a task without material passes the audio-only gate.
  Json with_video(Json request) const {
    // A source video the test sent itself is kept, and a request that is no object goes through
    // unchanged.
    if (request.is_object() && !request.contains("source_video")) {
      request["source_video"] = Json{{"file_path", path_text(task_ / "input" / "source.mp4")}};
    }
    return request;
  }
  // The analysis path is optional because a default argument cannot name a non-static member;
  // leaving it out means the fixture's analysis file. The request gets its source video just
  // before the call, so tests need not mention it.
  Status run(Json agent = Json::object(), std::optional<fs::path> analysis = std::nullopt) {
    request_ = with_video(std::move(request_));
    return apply_video_template_workbench_files(request_, agent, analysis.value_or(analysis_));
  }
  Json request_ = Json::object();
};

TEST(WorkbenchLineId, Rows) {
  struct Case {
    const char* line;
    std::size_t index;
    const char* id;
  };
  // A line_id that is present decides alone: when it is a number or blank, the id key beside it is
  // not tried and the name comes from the position, so index 1 gives line_002. Only a line without
  // line_id falls back to id. Both texts are trimmed. The position counts from one and is padded
  // to three digits, but grows beyond them, as in line_1234.
  const Case cases[] = {
      {R"({"line_id":" L7 ","id":"x"})", 0, "L7"},
      {R"({"line_id":12,"id":"x"})", 1, "line_002"},
      {R"({"line_id":"  ","id":"x"})", 2, "line_003"},
      {R"({"id":" x "})", 0, "x"},
      {R"({"id":5})", 3, "line_004"},
      {R"({})", 1233, "line_1234"},
      {R"("text")", 9, "line_010"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workbench_line_id(json(c.line), c.index), c.id) << c.line;
  }
}

TEST_F(ExportEntryTest, TaskFolderFromTheAnalysisPath) {
  struct Case {
    fs::path analysis;
    std::optional<fs::path> task;
  };
  // A parent folder named output, in any letter case, is stepped over and its own parent is the
  // task. With any other name the folder holding the analysis is itself the task folder.
  const Case cases[] = {
      {task_ / "output" / "a.json", task_},
      {task_ / "OUTPUT" / "a.json", task_},
      {task_ / "plans" / "a.json", task_ / "plans"},
  };
  for (const auto& c : cases) {
    request_ = Json::object();
    ASSERT_TRUE(run(Json::object(), c.analysis));
    EXPECT_EQ(request_["task_dir"], display_path(*c.task)) << c.analysis;
  }
}

TEST_F(ExportEntryTest, WithoutATaskFolderAgentPathsAreUsedUnchecked) {
  const fs::path outside = root() / "elsewhere" / "cut.json";
  write_file(outside, R"({"total_keep_duration":3.0})");
  // The bare file name has no parent folder, so no task folder can be derived from it. The agent's
  // path is then taken as it stands and its content still reaches the request.
  ASSERT_TRUE(run(json(R"({"cut_plan_file":")" + path_text(outside) + R"("})"), fs::path("analysis.json")));
  EXPECT_FALSE(request_.contains("task_dir"));
  EXPECT_EQ(request_["cut_plan_file"], path_text(outside));
  EXPECT_EQ(request_["cut_plan"]["total_keep_duration"], 3.0);
}

TEST_F(ExportEntryTest, ContainmentOfTheAgentsFiles) {
  write_file(root() / "outside.json", R"({"x":1})");
  // The name task2 begins with the name of the task folder, so a comparison of the path texts by
  // prefix alone would wrongly count this file as inside.
  write_file(root() / "task2" / "cut.json", R"({"x":2})");
  write_file(task_ / "plans" / "cut.json", R"({"inside":true})");
  // The link itself lies in the task and only its target is outside, so the check has to judge the
  // resolved path.
  fs::create_symlink(root() / "outside.json", task_ / "link.json");
  struct Case {
    const char* name;
    Json agent;
    std::optional<std::string> message;
  };
  // A path is refused only when it leads to something that exists outside: the missing file above
  // the task passes. Of two offending keys the line timeline is named, although the material plan
  // comes first in the agent's text. Blank and non-text values count as no path.
  const std::vector<Case> cases = {
      {"existing file above", json(R"({"cut_plan_file":"../outside.json"})"), outside_message("cut_plan_file")},
      {"missing file above", json(R"({"cut_plan_file":"../missing.json"})"), std::nullopt},
      {"link pointing out", json(R"({"subtitle_plan_file":"link.json"})"), outside_message("subtitle_plan_file")},
      {"absolute inside", Json{{"cut_plan_file", path_text(task_ / "plans" / "cut.json")}}, std::nullopt},
      {"sibling with the same prefix", Json{{"material_plan_file", path_text(root() / "task2" / "cut.json")}},
       outside_message("material_plan_file")},
      {"first offending key in order",
       json(R"({"material_plan_file":"../outside.json","line_timeline_file":"link.json","cut_plan_file":"ok.json"})"),
       outside_message("line_timeline_file")},
      {"blank keys are not checked", json(R"({"cut_plan_file":"  ","line_timeline_file":7})"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty request so that nothing read for the case before can
    // influence it.
    request_ = Json::object();
    const Status status = run(c.agent);
    if (c.message) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), *c.message);
    } else {
      EXPECT_TRUE(status) << status.error();
    }
  }
  // The missing file passes the check and is then simply absent; the one inside is read.
  request_ = Json::object();
  // Passing the check does not put the path into the request; only a file that was found does.
  ASSERT_TRUE(run(json(R"({"cut_plan_file":"../missing.json"})")));
  EXPECT_FALSE(request_.contains("cut_plan_file"));
  request_ = Json::object();
  ASSERT_TRUE(run(Json{{"cut_plan_file", path_text(task_ / "plans" / "cut.json")}}));
  EXPECT_EQ(request_["cut_plan"], json(R"({"inside":true})"));
}

// The reader is called directly, because a full run would already refuse a path leading out of the
// task and would not get as far as the read.
TEST_F(ExportEntryTest, AnAgentFileIsReadOnlyWhileItLiesInsideTheTask) {
  write_file(root() / "outside.json", R"({"x":1})");
  write_file(task_ / "plans" / "cut.json", R"({"inside":true})");
  // The root is worked out once, before the links exist, and handed to each read to be compared
  // with where the path leads at that moment.
  const fs::path root_dir = workbench_containment_root(task_);
  // Swapped for a link after the check: the read finds it outside and treats it as absent.
  fs::create_symlink(root() / "outside.json", task_ / "swapped.json");
  const auto swapped = read_workbench_task_file({task_ / "swapped.json", true}, root_dir);
  // A path that leads outside looks just like an absent file: it is not regular and carries no
  // value, and no error is raised.
  EXPECT_FALSE(swapped.regular);
  EXPECT_FALSE(swapped.value);
  // A folder of the path swapped for a link out.
  fs::create_directories(root() / "out_dir");
  // The last part of this path is an ordinary file and only the folder above it is a link, so
  // looking at the last part alone would not be enough.
  write_file(root() / "out_dir" / "cut.json", "{}");
  fs::create_directory_symlink(root() / "out_dir", task_ / "linked_dir");
  EXPECT_FALSE(read_workbench_task_file({task_ / "linked_dir" / "cut.json", true}, root_dir).regular);
  // Links that stay inside are fine.
  fs::create_symlink(task_ / "plans" / "cut.json", task_ / "inner_link.json");
  const auto inner = read_workbench_task_file({task_ / "inner_link.json", true}, root_dir);
  EXPECT_TRUE(inner.regular);
  EXPECT_EQ(inner.value, json(R"({"inside":true})"));
  // A folder is no file.
  EXPECT_FALSE(read_workbench_task_file({task_ / "plans", true}, root_dir).regular);
}

TEST_F(ExportEntryTest, TheDefaultFileWinsOverTheAgentsPath) {
  // The two files differ in their content, which shows which one was read, apart from the path
  // that is reported.
  write_file(task_ / "edit" / "cut_plan.json", R"({"which":"default"})");
  write_file(task_ / "plans" / "cut.json", R"({"which":"agent"})");
  ASSERT_TRUE(run(json(R"({"cut_plan_file":"plans/cut.json"})")));
  EXPECT_EQ(request_["cut_plan"]["which"], "default");
  EXPECT_EQ(request_["cut_plan_file"], display_path(task_ / "edit" / "cut_plan.json"));
  // Without the default the agent's relative path is taken below the task folder.
  fs::remove(task_ / "edit" / "cut_plan.json");
  // Without the reset the cut plan and path of the first run would still be in the request.
  request_ = Json::object();
  // The blanks around the path are trimmed before it is joined to the task folder.
  ASSERT_TRUE(run(json(R"({"cut_plan_file":" plans/cut.json "})")));
  EXPECT_EQ(request_["cut_plan"]["which"], "agent");
  EXPECT_EQ(request_["cut_plan_file"], display_path(task_ / "plans" / "cut.json"));
  // The list of edit files holds the path really used and no entry for files that were not taken.
  EXPECT_EQ(request_["edit_files"], Json({{"cut_plan_file", display_path(task_ / "plans" / "cut.json")}}));
}

TEST_F(ExportEntryTest, SidecarFreshnessAndContent) {
  const Json material = json(R"({"items":[{"id":"m1"}],"kind":"plan"})");
  struct Case {
    const char* name;
    Json value;
    std::int64_t offset;
    long nanos;
    bool used;
  };
  // The plan counts from the very moment of the analysis onwards, so an equal time is enough.
  // Being current is not sufficient: items must also be a list with at least one entry, and a plan
  // that fails this is left out without an error.
  const std::vector<Case> cases = {
      {"one second older", material, -1, 0, false},
      {"same time", material, 0, 0, true},
      {"later", material, 5, 0, true},
      {"same second, fewer nanoseconds", material, 0, -1, false},
      {"no items", json(R"({"items":[]})"), 0, 0, false},
      {"items not a list", json(R"({"items":{}})"), 0, 0, false},
      {"not an object", json("[1]"), 0, 0, false},
  };
  // The extra 500 nanoseconds leave room for a plan that is older within the same second; a
  // comparison of whole seconds would take it for current.
  set_mtime(analysis_, kAnalysisTime, 500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(task_ / "output" / "material_plan.json", c.value.dump());
    // Only the sign of nanos matters here: a negative value sets 499, one below the analysis, and
    // any other sets 500, equal to it.
    set_mtime(task_ / "output" / "material_plan.json", kAnalysisTime + c.offset, c.nanos < 0 ? 499 : 500);
    request_ = Json::object();
    ASSERT_TRUE(run());
    // An unusable plan must leave no key at all, not an empty one.
    EXPECT_EQ(request_.contains("material_plan"), c.used);
    if (c.used) {
      EXPECT_EQ(request_["material_plan"], c.value);
    }
  }
}

TEST_F(ExportEntryTest, UnreadableTimesCountAsCurrent) {
  write_file(task_ / "output" / "material_plan.json", R"({"items":[1]})");
  // One second after the epoch is far older than the analysis, so the plan can count as current
  // only because the other time cannot be read. The third check below shows that it is stale
  // against the real analysis.
  set_mtime(task_ / "output" / "material_plan.json", 1);
  EXPECT_TRUE(workbench_sidecar_is_current(task_ / "output" / "material_plan.json", root() / "missing.json"));
  // The rule holds for both sides: a sidecar without a readable time is current too.
  EXPECT_TRUE(workbench_sidecar_is_current(root() / "missing.json", analysis_));
  EXPECT_FALSE(workbench_sidecar_is_current(task_ / "output" / "material_plan.json", analysis_));
  // The analysis gone: the old sidecar is used.
  ASSERT_TRUE(run(Json::object(), task_ / "output" / "gone.json"));
  // The missing analysis file still names the output folder, which is enough to find the task and
  // its plan.
  EXPECT_EQ(request_["material_plan"], json(R"({"items":[1]})"));
}

TEST_F(ExportEntryTest, TemplateEventPlanOfAReplicaTemplate) {
  // Written with the time of the analysis itself, so it is current and only the kind and the
  // request's own plan decide.
  write_plan("output/template_event_plan.json", json(R"({"events":[{"e":1}],"template_kind":"x"})"));
  struct Case {
    const char* name;
    Json request;
    Json expected;  // null: no key
  };
  // The kind is compared without regard to case but is not trimmed, so the leading blank in the
  // fourth case prevents a match. A plan already in the request stays if it holds a groups list,
  // even an empty one; one without a list gives way to the file.
  const std::vector<Case> cases = {
      {"replica in any case", json(R"({"template_kind":"Replica"})"),
       json(R"({"events":[{"e":1}],"template_kind":"x"})")},
      {"holding groups keeps its own", json(R"({"template_kind":"replica","template_event_plan":{"groups":[]}})"),
       json(R"({"groups":[]})")},
      {"an object without lists is replaced", json(R"({"template_kind":"REPLICA","template_event_plan":{"a":1}})"),
       json(R"({"events":[{"e":1}],"template_kind":"x"})")},
      {"other kinds", json(R"({"template_kind":" replica"})"), Json()},
      {"no kind", json(R"({})"), Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request_ = c.request;
    ASSERT_TRUE(run());
    // A missing key reads as null here, which is how the null in the table stands for no plan.
    EXPECT_EQ(json_member_or(request_, "template_event_plan", Json()), c.expected);
  }
  // A file without either list is not taken.
  write_plan("output/template_event_plan.json", json(R"({"events":{}})"));
  // The file now has events as an object, and only a list makes it usable, so the request stays
  // without a plan.
  request_ = json(R"({"template_kind":"replica"})");
  ASSERT_TRUE(run());
  EXPECT_FALSE(request_.contains("template_event_plan"));
}

TEST_F(ExportEntryTest, CutPlanThatDoesNotParseStillNamesItsPath) {
  write_file(task_ / "edit" / "cut_plan.json", "{broken");
  // Finding the file and reading it are separate steps: the path is reported even though the text
  // is broken, while the cut plan sent with the request is kept. The edit files value is a text,
  // not an object, and is left as it came.
  request_ = json(R"({"cut_plan":{"old":true},"edit_files":"as sent"})");
  ASSERT_TRUE(run());
  EXPECT_EQ(request_["cut_plan_file"], display_path(task_ / "edit" / "cut_plan.json"));
  EXPECT_EQ(request_["cut_plan"], json(R"({"old":true})"));
  EXPECT_EQ(request_["edit_files"], "as sent");
}

TEST_F(ExportEntryTest, NoLineTimelineEndsAfterCutPlanAndSidecars) {
  // The save provides a valid cut plan and a line timeline; the loop then overwrites only the
  // timeline.
  save();
  write_plan("output/material_plan.json", json(R"({"items":[{"id":"m"}]})"));
  write_plan("output/subtitle_plan.json", json(R"({"subtitles":[{"text":"x"}]})"));
  // An empty list, lines of the wrong type, text that does not parse and a value that is no object
  // must all count as having no timeline.
  for (const char* timeline : {R"({"lines":[]})", R"({"lines":{}})", "not json", R"([1])"}) {
    SCOPED_TRACE(timeline);
    write_file(task_ / "edit" / "line_timeline.json", timeline);
    request_ = Json::object();
    ASSERT_TRUE(run());
    Json keys = Json::array();
    for (const auto& [key, value] : request_.items()) keys.push_back(key);
    // The subtitle plan is current and filled but does not appear, since it is handled only once a
    // timeline exists. Keys come out sorted, which is why source_video, though put in first,
    // stands fifth.
    EXPECT_EQ(keys, json(R"(["cut_plan","cut_plan_file","edit_files","material_plan","source_video","task_dir"])"));
  }
}

TEST_F(ExportEntryTest, LineTimelineIsCopiedWithItsStamps) {
  // The answer of the save carries the stamps that the export must later repeat.
  const Json answer = save();
  ASSERT_TRUE(run());
  const Json saved = json(read_file(task_ / "edit" / "line_timeline.json"));
  // The whole file is compared, so the copy may neither drop nor add a key.
  EXPECT_EQ(request_["line_timeline"], saved);
  EXPECT_EQ(request_["timeline_revision"], answer["timeline_revision"]);
  EXPECT_EQ(request_["line_structure_revision"], answer["line_structure_revision"]);
  EXPECT_EQ(request_["line_timeline_file"], display_path(task_ / "edit" / "line_timeline.json"));
  EXPECT_EQ(request_["edit_files"]["line_timeline_file"], request_["line_timeline_file"]);
  EXPECT_EQ(request_["cut_plan"], json(read_file(task_ / "edit" / "cut_plan.json")));
}

TEST_F(ExportEntryTest, StructureStampCheck) {
  // Both sides of the comparison start from the stamp of a real save, so the first case is a true
  // match.
  const std::string stamp = save()["line_structure_revision"];
  struct Case {
    const char* name;
    Json request_stamp;
    bool passes;
  };
  // Blanks around the stamp, including the ideographic space, do not count. The changed stamp
  // keeps its length, so only a comparison of the content can notice it. An empty stamp or one
  // that is no text states nothing to compare and passes.
  const std::vector<Case> cases = {
      {"same", stamp, true},
      {"differing by blanks", " \t" + stamp + "\u3000", true},
      {"differing by a byte", stamp.substr(0, stamp.size() - 1) + "x", false},
      {"empty", "", true},
      {"not a text", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request_ = Json{{"line_structure_revision", c.request_stamp}};
    const Status status = run();
    ASSERT_EQ(bool(status), c.passes);
    if (c.passes) {
      // After a pass the request holds the file's stamp exactly, replacing blanks, an empty text
      // or the number 7.
      EXPECT_EQ(request_["line_structure_revision"], stamp);
    } else {
      EXPECT_EQ(status.error(), kStaleAnalysis);
    }
  }
  // An empty stamp in the file passes too.
  Json timeline = json(read_file(task_ / "edit" / "line_timeline.json"));
  timeline["line_structure_revision"] = " ";
  write_file(task_ / "edit" / "line_timeline.json", timeline.dump());
  // Against the saved stamp this value would be refused, so the pass can come only from the blank
  // stamp in the file.
  request_ = Json{{"line_structure_revision", "structure-0000000000000000"}};
  EXPECT_TRUE(run());
}

// A save looping on the task while exports read it: each export sees the two files of one save.
TEST_F(ExportEntryTest, ExportsDuringSavesSeeOneSave) {
  // One save is finished before the thread starts, so that even the first export finds both files.
  save();
  // Read once up front; the thread only copies the body and then works without touching the task's
  // fixture files.
  Json body = save_body();
  body["task_dir"] = path_text(task_);
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 0; i < 40; ++i) {
      Json changed = body;
      // The gap repeats every seven rounds while the range start moves each round, so consecutive
      // saves differ and a mix of two of them can show in the stamps.
      changed["cut_options"] = Json{{"merge_gap", 0.01 * (i % 7)}};
      changed["manual_time_ranges"] = Json::array({Json{{"start", 6.0 + 0.01 * i}, {"end", 6.3}}});
      const auto answer =
          workbench_edit::save_state(changed.dump(), workbench_service::editing_workbench_task_index_path());
      EXPECT_EQ(answer.status, 200) << answer.value;
    }
    done = true;
  });
  int exports = 0;
  // At least five exports run even if all the saves finish early, and exporting goes on for as
  // long as saving does.
  while (!done || exports < 5) {
    Json request = with_video(Json::object());
    ASSERT_TRUE(apply_video_template_workbench_files(request, Json::object(), analysis_));
    ASSERT_TRUE(request.contains("line_timeline"));
    // Both files carry the revision of the save that wrote them, so different values would mean
    // that one file was read before a save and the other after it.
    EXPECT_EQ(request["cut_plan"]["timeline_revision"], request["line_timeline"]["timeline_revision"]);
    ++exports;
  }
  // The thread uses local variables by reference and writes into the temporary task, so it must
  // end before either goes away.
  saver.join();
}

}  // namespace
}  // namespace kanvo::workbench_edit
