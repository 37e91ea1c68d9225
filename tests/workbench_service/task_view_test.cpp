// The task view over small task folders: defaults, the plan and its orientation, the media
// paths and the AI-selection walk.
#include "workbench_service/task_view.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::json;

class TaskViewTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    fs::create_directories(task_);
  }
  // Asks for the view by folder and returns the JSON answer. The path goes into the query without
  // encoding, so dir must not contain characters such as plus, percent or ampersand. A status
  // other than 200 is reported, but the answer is still returned to the caller.
  Json view(const fs::path& dir) {
    const JsonAnswer answer = task_response("task_dir=" + path_text(dir), editing_workbench_task_index_path());
    EXPECT_EQ(answer.status, 200) << answer.value;
    return answer.value;
  }
  Json view() { return view(task_); }
  // Paths are relative to the task folder. Putting the same file again replaces its text, which
  // several tests use to change one task step by step.
  void put(const fs::path& relative, std::string_view text) { write_file(task_ / relative, text); }

  fs::path task_;
};

TEST_F(TaskViewTest, AnEmptyFolderGivesEveryDefault) {
  Json expected = json(R"({"ai_selected_word_indices": [], "analysis_file": null, "line_timeline": {"lines": []},
    "material_plan": {"items": [], "kind": "material_plan", "missing": true, "schema_version": 1},
    "ok": true, "peaks": null, "plan": {},
    "review_state": {"deleted_line_ids": [], "deleted_word_indices": [], "manual_time_ranges": [],
                     "protected_ranges": [], "review_lines": [], "schema_version": 1, "word_text_overrides": {}},
    "segments": {"segments": []}, "silence_periods": {"periods": []},
    "source_audio_path": null, "source_video_path": null,
    "subtitle_plan": {"kind": "subtitle_plan", "missing": true, "schema_version": 1, "subtitles": []},
    "task_id": null, "task_name": "task"})");
  // The folder differs from run to run, so it is added here. The canonical form is expected
  // because the view answers with links resolved.
  expected["task_dir"] = path_text(fs::canonical(task_));
  // Comparing the whole object also catches members that were added or lost, not just changed
  // defaults.
  EXPECT_EQ(view(), expected);
  // Resolution failures are the resolver's answers.
  EXPECT_EQ(task_response("", editing_workbench_task_index_path()).status, 400);
  EXPECT_EQ(task_response("task_dir=/no/such/folder", editing_workbench_task_index_path()).status, 404);
}

TEST_F(TaskViewTest, DocumentsAsReadOrTheirDefaults) {
  // An array is answered as it stands although the default is an object: a document only has to
  // parse, its shape is not checked. Broken JSON and bytes that are not UTF-8 give the same
  // default as a file that does not exist.
  put("speech/segments.json", "[1, 2]");
  put("speech/peaks.json", R"({"peaks": [0.5]})");
  put("speech/silence_periods.json", "{broken");
  put("output/subtitle_plan.json", R"({"subtitles": ["a"]})");
  put("edit/line_timeline.json", "\xff\xfe");
  const Json got = view();
  EXPECT_EQ(got["segments"], json("[1, 2]"));
  EXPECT_EQ(got["peaks"], json(R"({"peaks": [0.5]})"));
  EXPECT_EQ(got["silence_periods"], json(R"({"periods": []})"));
  EXPECT_EQ(got["subtitle_plan"], json(R"({"subtitles": ["a"]})"));
  EXPECT_EQ(got["line_timeline"], json(R"({"lines": []})"));
}

TEST_F(TaskViewTest, PlanAndOrientation) {
  // The templates lie outside the task folder, so they are found only through the path written in
  // the plan.
  const fs::path templates = root() / "templates";
  write_file(templates / "square.template.json", R"({"orientation": "square", "canvas": {"width": 1080, "height": 1080}})");
  // The canvas lacks a height and cannot give an orientation, so the assembly config decides. Its
  // relative path starts at the template's own folder: "a/wide.assembly.json" is
  // templates/a/wide.assembly.json.
  write_file(templates / "wide.template.json", R"({"canvas": {"width": 1080}, "assembly_config_file": "a/wide.assembly.json"})");
  write_file(templates / "a" / "wide.assembly.json", R"({"canvas_config": {"orientation": " 竖屏 "}})");
  write_file(templates / "noheight.template.json", R"({"canvas": {"width": 1080}})");
  struct Case {
    const char* name;
    Json plan;
    std::optional<std::string> orientation;  // nothing: the plan is answered unchanged
  };
  // A template comes before the plan's own words; the plan decides when the template yields
  // nothing, as with a width alone. The 1080 by 1080 template comes out as landscape, while the
  // word "square" in a plan sets nothing. The plan's plain orientation counts only if
  // orientation_source is exactly "selected_video_template", capitals included.
  const std::vector<Case> cases = {
      {"output orientation with blanks", Json{{"output_orientation", " Vertical "}}, "portrait"},
      {"square canvas", Json{{"template_config_file", path_text(templates / "square.template.json")}}, "landscape"},
      {"relative assembly config",
       Json{{"template_config_file", " " + path_text(templates / "wide.template.json") + " "}}, "portrait"},
      {"width without height falls to the plan",
       Json{{"template_config_file", path_text(templates / "noheight.template.json")}, {"output_orientation", "横屏"}},
       "landscape"},
      {"source spelled otherwise", Json{{"orientation_source", "Selected_Video_Template"}, {"orientation", "portrait"}},
       std::nullopt},
      {"source exact", Json{{"orientation_source", "selected_video_template"}, {"orientation", "horizontal"}},
       "landscape"},
      {"unknown word", Json{{"output_orientation", "square"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("output/video_template_plan.json", Json{{"generation_plan", c.plan}}.dump());
    // The expected plan starts as a copy of the input, so members such as template_config_file
    // must survive. A recognised orientation sets three members together.
    Json expected = c.plan;
    if (c.orientation) {
      expected["orientation"] = *c.orientation;
      expected["output_orientation"] = *c.orientation;
      expected["orientation_source"] = "selected_video_template";
    }
    EXPECT_EQ(view()["plan"], expected);
  }
  // A text plan has no members and keeps no orientation.
  put("output/video_template_plan.json", R"({"generation_plan": "vertical"})");
  EXPECT_EQ(view()["plan"], "vertical");
  // An invalid first candidate gives way to the next; a valid one without generation_plan is the plan.
  put("output/video_template_plan.json", "{");
  put("output/video_template_analysis.json", R"({"generation_plan": {"k": 1}})");
  EXPECT_EQ(view()["plan"], json(R"({"k": 1})"));
  // The analysis file from the step before is still there with its generation_plan, so this also
  // shows that a valid first candidate keeps the second from being used.
  put("output/video_template_plan.json", R"({"whole": true})");
  EXPECT_EQ(view()["plan"], json(R"({"whole": true})"));
}

TEST_F(TaskViewTest, MediaPathsAndAnalysisFile) {
  const fs::path canonical = fs::canonical(task_);
  put("input/source.mp4", "v");
  put("speech/voice.mp3", "a");
  put("video_template_analysis.json", "{}");
  Json got = view();
  EXPECT_EQ(got["source_video_path"], path_text(canonical / "input/source.mp4"));
  EXPECT_EQ(got["source_audio_path"], path_text(canonical / "speech/voice.mp3"));
  EXPECT_EQ(got["analysis_file"], path_text(canonical / "video_template_analysis.json"));
  // A plan path is used as given, blanks trimmed, whether or not it exists; a non-text
  // file_path blocks path and hands over to the fixed files.
  put("output/video_template_plan.json",
      R"({"source_video": {"file_path": "  /missing/v.mp4 "}, "source_audio": {"file_path": 5, "path": "/x.mp3"}})");
  // The source files are still in place, so the video path shows the plan winning over a file that
  // exists.
  got = view();
  EXPECT_EQ(got["source_video_path"], "/missing/v.mp4");
  EXPECT_EQ(got["source_audio_path"], path_text(canonical / "speech/voice.mp3"));
  // A folder in place of a media file does not count.
  fs::remove(task_ / "speech/voice.mp3");
  fs::create_directories(task_ / "voice.mp3");
  // The plan from the step before still holds "/x.mp3" under path, so null also shows that a
  // blocked path is not picked up when the fixed files yield nothing.
  EXPECT_EQ(view()["source_audio_path"], nullptr);
}

TEST_F(TaskViewTest, AnOldFlatTaskNamedByItsId) {
  put("video_template_plan.json", R"({"generation_plan": {"output_orientation": "landscape"}})");
  put("source.mp4", "v");
  put("voice.mp3", "a");
  // The plan, video and audio sit directly in the task folder without output, input or speech, and
  // the task is reached only by its registered id.
  write_file(editing_workbench_task_index_path(), Json{{"tasks", {{"flat_1", {{"task_dir", path_text(task_)}}}}}}.dump());
  const JsonAnswer answer = task_response("task_id=flat_1", editing_workbench_task_index_path());
  ASSERT_EQ(answer.status, 200) << answer.value;
  const fs::path canonical = fs::canonical(task_);
  EXPECT_EQ(answer.value["task_id"], "flat_1");
  EXPECT_EQ(answer.value["plan"], json(R"({"orientation": "landscape", "orientation_source": "selected_video_template",
                                          "output_orientation": "landscape"})"));
  EXPECT_EQ(answer.value["source_video_path"], path_text(canonical / "source.mp4"));
  EXPECT_EQ(answer.value["source_audio_path"], path_text(canonical / "voice.mp3"));
  EXPECT_EQ(answer.value["analysis_file"], nullptr);
  EXPECT_EQ(task_response("task_id=nope", editing_workbench_task_index_path()).status, 404);
}

TEST_F(TaskViewTest, AiSelectionWalk) {
  // From these words come 12, 3 and -2. The flags must be real booleans, so "true" and 1 do not
  // count. The index must be an integer, so 7.0 is dropped, and a text idx blocks word_idx: the
  // word with "4" and 4 adds nothing.
  put("speech/segments.json", R"({"segments": [{"words": [
      {"idx": 12, "ai_selected": true}, {"idx": 13, "ai_selected": "true"}, {"word_idx": 3, "delete": true},
      {"idx": "4", "word_idx": 4, "delete": true}, {"idx": -2, "should_delete": true}, {"idx": 7.0, "delete": true},
      {"idx": 8, "delete": 1}]}]})");
  // The repeated 5 is kept once, and 9 stays out because words already deleted in the review are
  // not AI selections.
  put("edit/review_state.json", R"({"ai_selected_word_indices": [5, 5, 1], "deleted_word_indices": [9]})");
  // The list is found below an array and a nested object; of its three entries only the integer 30
  // counts.
  put("edit/delete_suggestions.json", R"([{"nested": {"delete_word_indices": [30, "31", 32.5]}}])");
  put("speech/ai_suggestions.json", "{not json");
  // The sources are merged into one list in numeric order, and the unreadable suggestions file
  // does not spoil the others.
  EXPECT_EQ(view()["ai_selected_word_indices"], json("[-2, 1, 3, 5, 12, 30]"));
}

TEST_F(TaskViewTest, ANameThatIsNotUtf8) {
  // A query decodes to UTF-8 text, so such a folder is reached through a link to it.
  const fs::path odd = root() / std::string("t\xff");
  fs::create_directories(odd);
  fs::create_directory_symlink(odd, root() / "link");
  // The link is resolved first, so the name would be the folder's own "t\xff". As that cannot be
  // put into JSON text, a fixed name takes its place.
  EXPECT_EQ(view(root() / "link")["task_name"], "剪辑任务");
}

}  // namespace
}  // namespace kanvo::workbench_service
