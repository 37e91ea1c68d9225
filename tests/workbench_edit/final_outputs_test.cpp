/*
 * Checks how a reviewed save turns into its final outputs: the source media path, the final copy,
 * the clip timeline, the playback speed and the stored review state. A helper builds the save
 * input from JSON texts, and the tests pass it, or a cut plan alone, to the function under test.
 * Expected results are mostly whole JSON values in tables, so an extra or missing key fails as
 * well. Only the media path test depends on files, which it creates in a temporary folder. The
 * review state also needs a cut computed from the same input beforehand.
 */
#include "workbench_edit/final_outputs.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::json;

// Fills both the raw request and the parsed fields derived from it, since the functions under test
// may read either. The list deleted_line_ids is not filled, only the set, so a test that needs the
// list sets it itself. Ids must be texts here, because get throws on anything else.
SaveInput final_input(std::string_view request, std::string_view lines = "[]") {
  SaveInput in;
  in.request = json(request);
  in.plan = Json::object();
  for (const Json& l : json(lines)) in.review_lines.push_back(ReviewLine{l});
  // The lookup yields null when the key is missing, and the parsed field then simply stays empty.
  if (const Json* ids = json_arr(in.request, "deleted_line_ids")) {
    for (const Json& id : *ids) in.deleted_line_id_set.insert(id.get<std::string>());
  }
  if (const Json* words = json_arr(in.request, "deleted_word_indices")) {
    for (const Json& w : *words) {
      // Entries that give no whole number are skipped instead of failing the helper.
      if (const auto i = json_value_i64(w)) in.deleted_word_indices.insert(*i);
    }
  }
  // Overrides are taken over with their keys and values unchecked, so odd ones such as a null
  // value reach the function under test.
  if (const Json* o = json_obj(in.request, "word_text_overrides")) in.word_text_overrides = *o;
  return in;
}

// Files and folders have to exist for real here, because the lookup distinguishes a file from a
// folder of the same name.
class SourceMediaPathTest : public kanvo::testing::TempAppDirTest {};

TEST_F(SourceMediaPathTest, PlanPathsFirstThenFilesOfTheTask) {
  struct Case {
    const char* name;
    const char* plan;
    std::vector<const char*> files;
    std::vector<const char*> folders;
    std::string expected;  // "{task}" stands for the task folder's text
  };
  // A path in the plan wins and is returned trimmed, without having to exist. A file_path that is
  // no text blocks the path key beside it, and the search goes on to the source audio. After the
  // plan come the task's own files: an mp3 in the input folder is preferred to an mp4 directly in
  // the task, and a folder with a fitting name is passed over. Finding nothing gives an empty
  // text.
  const std::vector<Case> cases = {
      {"TrimmedPlanPathNotLookedUp", R"({"source_video": {"file_path": "  /media/a.mp4 "}})", {}, {}, "/media/a.mp4"},
      {"NonTextFilePathBlocksPath", R"({"source_video": {"file_path": 42, "path": "b.mp4"}, "source_audio": {"path": "c.mp3"}})",
       {}, {}, "c.mp3"},
      {"OnlyFlatMp3", "{}", {"source.mp3"}, {}, "{task}/source.mp3"},
      {"FolderPassedOver", "{}", {"source.mp4"}, {"input/source.mp4"}, "{task}/source.mp4"},
      {"InputMp3BeforeFlatMp4", "{}", {"input/source.mp3", "source.mp4"}, {}, "{task}/input/source.mp3"},
      {"Nothing", "{}", {}, {}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so files made for one case cannot be found by the next.
    const fs::path task = root() / c.name;
    fs::create_directories(task);
    for (const char* f : c.files) write_file(task / f, "");
    for (const char* d : c.folders) fs::create_directories(task / d);
    SaveInput in = final_input("{}");
    in.task_dir = task;
    in.plan = json(c.plan);
    std::string expected = c.expected;
    // The placeholder is six characters long, and what follows it is appended to the real folder,
    // whose name is known only at run time.
    if (expected.starts_with("{task}")) expected = path_text(task) + expected.substr(6);
    EXPECT_EQ(source_media_path(in), expected) << c.name;
  }
}

TEST(FinalCopyLines, KeptWordsOverridesAndSurvival) {
  // The two words meet at 1.0, so deleting the first one visibly moves the start of the line from
  // 0.5 to 1.0.
  const char* two_words = R"([{"line_id": "L1", "words": [{"idx": 1, "text": "大", "start": 0.5, "end": 1.0}, {"idx": 2, "text": "家", "start": 1.0, "end": 1.5}]}])";
  struct Case {
    const char* name;
    const char* request;
    const char* lines;
    const char* expected;  // the final-copy lines
  };
  const Case cases[] = {
      {"OverrideApplied", R"({"word_text_overrides": {"2": "佳"}})", two_words,
       R"([{"line_id": "L1", "line_no": 1, "text": "大佳", "text_from_words": "大佳", "text_authority": "words",
            "source_start": 0.5, "source_end": 1.5, "word_indices": [1, 2], "word_text_overrides": {"2": "佳"},
            "words": [{"idx": 1, "text": "大", "start": 0.5, "end": 1.0}, {"idx": 2, "text": "家", "start": 1.0, "end": 1.5}]}])"},
      {"FirstWordDeleted", R"({"word_text_overrides": {"2": "佳"}, "deleted_word_indices": [1]})", two_words,
       R"([{"line_id": "L1", "line_no": 1, "text": "佳", "text_from_words": "佳", "text_authority": "words",
            "source_start": 1.0, "source_end": 1.5, "word_indices": [2], "word_text_overrides": {"2": "佳"},
            "words": [{"idx": 2, "text": "家", "start": 1.0, "end": 1.5}]}])"},
      {"NonTextOverrideCopiedNotApplied", R"({"word_text_overrides": {"1": null, "007": "七", "2": 5}})", two_words,
       R"([{"line_id": "L1", "line_no": 1, "text": "大家", "text_from_words": "大家", "text_authority": "words",
            "source_start": 0.5, "source_end": 1.5, "word_indices": [1, 2], "word_text_overrides": {"1": null, "2": 5},
            "words": [{"idx": 1, "text": "大", "start": 0.5, "end": 1.0}, {"idx": 2, "text": "家", "start": 1.0, "end": 1.5}]}])"},
      {"AllWordsDeletedButCounted", R"({"deleted_word_indices": [1, 2]})",
       R"([{"line_id": "L1", "words": [{"idx": 1, "text": "a", "start": 0, "end": 1}, {"idx": 2, "text": "b", "start": 1, "end": 2}]},
           {"line_id": "L2", "text": "尾", "start": 2, "end": 3}])",
       R"([{"line_id": "L2", "line_no": 2, "text": "尾", "text_from_words": "", "text_authority": "words",
            "source_start": 2.0, "source_end": 3.0, "word_indices": [], "word_text_overrides": {}, "words": []}])"},
      {"LiteralWithoutWords", "{}", R"([{"text_authority": "Literal", "text": "片头", "start": 0, "end": 2}])",
       R"([{"line_id": "line_001", "line_no": 1, "text": "片头", "text_from_words": "", "text_authority": "literal",
            "source_start": 0.0, "source_end": 2.0, "word_indices": [], "word_text_overrides": {}, "words": []}])"},
      {"LiteralWithWordsTakesTheWords", "{}",
       R"([{"text_authority": "literal", "text": "片头", "start": 0, "end": 2, "words": [{"idx": 4, "text": "词", "start": 0, "end": 1}]}])",
       R"([{"line_id": "line_001", "line_no": 1, "text": "词", "text_from_words": "词", "text_authority": "words",
            "source_start": 0.0, "source_end": 1.0, "word_indices": [4], "word_text_overrides": {},
            "words": [{"idx": 4, "text": "词", "start": 0, "end": 1}]}])"},
      {"MillisecondKeysOnlyAreRead", "{}", R"([{"text": "x", "start_ms": 0, "end_ms": 2000}])",
       R"([{"line_id": "line_001", "line_no": 1, "text": "x", "text_from_words": "", "text_authority": "words",
            "source_start": 0.0, "source_end": 2.0, "word_indices": [], "word_text_overrides": {}, "words": []}])"},
      {"WordsWithMillisecondKeysOnly", R"({"deleted_word_indices": [1]})",
       R"([{"line_id": "L1", "words": [{"idx": 1, "text": "a", "start_ms": 0, "end_ms": 500}, {"idx": 2, "text": "b", "start_ms": 500, "end_ms": 1500}]}])",
       R"([{"line_id": "L1", "line_no": 1, "text": "b", "text_from_words": "b", "text_authority": "words",
            "source_start": 0.5, "source_end": 1.5, "word_indices": [2], "word_text_overrides": {},
            "words": [{"idx": 2, "text": "b", "start_ms": 500, "end_ms": 1500}]}])"},
      {"BlankTextDoesNotSurvive", "{}", R"([{"text": " \u3000", "start": 0, "end": 2}])", "[]"},
      {"EmptySpanDoesNotSurvive", "{}", R"([{"text": "x", "start": 2, "end": 2}])", "[]"},
      {"SurroundingBlanksKept", "{}", R"([{"text": " 你好 ", "start": 0, "end": 2}])",
       R"([{"line_id": "line_001", "line_no": 1, "text": " 你好 ", "text_from_words": "", "text_authority": "words",
            "source_start": 0.0, "source_end": 2.0, "word_indices": [], "word_text_overrides": {}, "words": []}])"},
      {"DeletedIdComparedExactly", R"({"deleted_line_ids": [" line_001"]})", R"([{"text": "x", "start": 0, "end": 1}])",
       R"([{"line_id": "line_001", "line_no": 1, "text": "x", "text_from_words": "", "text_authority": "words",
            "source_start": 0.0, "source_end": 1.0, "word_indices": [], "word_text_overrides": {}, "words": []}])"},
      {"DeletedLine", R"({"deleted_line_ids": ["line_001"]})", R"([{"text": "x", "start": 0, "end": 1}])", "[]"},
  };
  for (const auto& c : cases) {
    // The lines are wrapped into one JSON array so that their number, order and content are
    // compared at once.
    EXPECT_EQ(Json(final_copy_lines(final_input(c.request, c.lines))), json(c.expected)) << c.name;
  }
}

TEST(FinalCopyObject, JoinsTheLineTexts) {
  // Even without lines the object has all its keys, with an empty text and a count of zero.
  const Json empty = final_copy_object({});
  EXPECT_EQ(empty, json(R"({"version": 1, "source": "review_state+cut_plan", "line_count": 0, "text": "", "lines": []})"));
  const Json two = final_copy_object({json(R"({"text": " a "})"), json(R"({"text": "b"})")});
  // A line break stands between the texts and none after the last, and the blanks inside each text
  // are preserved.
  EXPECT_EQ(two.at("text"), " a \nb");
  EXPECT_EQ(two.at("line_count"), 2);
}

TEST(FinalTimeline, ClipsLieBackToBackAtTheSpeed) {
  struct Case {
    const char* name;
    const char* cut_plan;
    const char* clips;
    double total;
  };
  // Each clip lasts its source length divided by the speed, and starts where the previous one
  // ended: 4 seconds at speed 2 become 0-2, and the next clip 2-4. An empty range makes no clip
  // and takes no target time, but uses up its position, so the following clip is clip_0002 and
  // starts at 1.0. Ranges may use the short start and end keys. Values such as 1100 remain seconds
  // and are not taken for milliseconds.
  const Case cases[] = {
      {"SpeedTwo", R"({"playback_speed": 2, "keep_ranges": [{"source_start": 0.0, "source_end": 4.0}, {"source_start": 6.0, "source_end": 10.0}]})",
       R"([{"index": 0, "clip_id": "clip_0000", "source_start": 0.0, "source_end": 4.0, "source_duration": 4.0, "target_start": 0.0, "target_end": 2.0, "duration": 2.0, "speed": 2.0, "text": ""},
           {"index": 1, "clip_id": "clip_0001", "source_start": 6.0, "source_end": 10.0, "source_duration": 4.0, "target_start": 2.0, "target_end": 4.0, "duration": 2.0, "speed": 2.0, "text": ""}])",
       4.0},
      {"SkippedPositionNumbersTheNext",
       R"({"keep_ranges": [{"source_start": 0.0, "source_end": 1.0}, {"source_start": 3.0, "source_end": 3.0}, {"start": 5.0, "end": 6.5, "text": "t"}]})",
       R"([{"index": 0, "clip_id": "clip_0000", "source_start": 0.0, "source_end": 1.0, "source_duration": 1.0, "target_start": 0.0, "target_end": 1.0, "duration": 1.0, "speed": 1.0, "text": ""},
           {"index": 2, "clip_id": "clip_0002", "source_start": 5.0, "source_end": 6.5, "source_duration": 1.5, "target_start": 1.0, "target_end": 2.5, "duration": 1.5, "speed": 1.0, "text": "t"}])",
       2.5},
      {"LongStretchesStaySeconds", R"({"keep_ranges": [{"source_start": 900.0, "source_end": 1100.0}, {"source_start": 1200.0, "source_end": 1500.0}]})",
       R"([{"index": 0, "clip_id": "clip_0000", "source_start": 900.0, "source_end": 1100.0, "source_duration": 200.0, "target_start": 0.0, "target_end": 200.0, "duration": 200.0, "speed": 1.0, "text": ""},
           {"index": 1, "clip_id": "clip_0001", "source_start": 1200.0, "source_end": 1500.0, "source_duration": 300.0, "target_start": 200.0, "target_end": 500.0, "duration": 300.0, "speed": 1.0, "text": ""}])",
       500.0},
      {"NoKeepRanges", R"({"keep_ranges": []})", "[]", 0.0},
  };
  for (const auto& c : cases) {
    const Json timeline = final_timeline_object(json(c.cut_plan));
    EXPECT_EQ(timeline.at("clips"), json(c.clips)) << c.name;
    // The total is the target end of the last clip, or zero when no clip was made.
    EXPECT_EQ(timeline.at("total_duration"), c.total) << c.name;
  }
  const Json empty = final_timeline_object(json(R"({"source_path": "/m/a.mp4"})"));
  // Negative zero compares equal to zero, so only the sign bit can tell them apart; it would be
  // written out with a minus sign.
  EXPECT_FALSE(std::signbit(empty.at("total_duration").get<double>())) << "positive zero";
  // The single source path of the cut plan serves as both the video and the audio path.
  EXPECT_EQ(empty.at("source_video_path"), "/m/a.mp4");
  EXPECT_EQ(empty.at("source_audio_path"), "/m/a.mp4");
  EXPECT_EQ(empty.at("version"), 1);
}

TEST(PlaybackSpeed, DefaultsToOneAndNeverDropsBelowATenth) {
  struct Case {
    const char* cut_plan;
    double speed;
  };
  // A missing speed means 1.0 and anything under 0.1, zero and negatives included, is raised to
  // 0.1, which keeps a division by the speed from failing. A playback_speed that is present but no
  // number gives 1.0 and hides the playbackSpeed beside it; the second spelling counts only when
  // the first is absent. A large speed such as 2000 is not capped.
  const Case cases[] = {
      {"{}", 1.0},
      {R"({"playback_speed": 0})", 0.1},
      {R"({"playback_speed": -1})", 0.1},
      {R"({"playback_speed": 0.05})", 0.1},
      {R"({"playback_speed": "2", "playbackSpeed": 3})", 1.0},
      {R"({"playbackSpeed": 3})", 3.0},
      {R"({"playback_speed": 2000})", 2000.0},
  };
  for (const auto& c : cases) EXPECT_EQ(playback_speed(json(c.cut_plan)), c.speed) << c.cut_plan;
}

TEST(ReviewStateObject, StoresTheReviewAsSentAndCarriesTheLastLineEdit) {
  // The values are of the wrong type on purpose: a text where a list of indices belongs, and a
  // text where a boolean belongs.
  SaveInput in = final_input(R"({"deleted_word_indices": "abc", "review_lines_user_edited": "yes",
                           "manual_time_ranges": [{"start": 1, "end": 2}], "deleted_line_ids": ["L9", "L9"]})",
                       R"([{"line_id": "L1"}])");
  // The helper fills only the set, which cannot hold the repeated id; the list can, and the state
  // has to show it twice.
  in.deleted_line_ids = {"L9", "L9"};
  // The cut is computed from the same input first and then reused for each state below, although
  // the input changes in between.
  const CutPlan plan = plan_cut(in);
  Json state = review_state_object(in, plan, 42);
  // The indices are stored just as they came, even though they are unusable as a list, whereas the
  // edited flag below accepts no text and becomes false.
  EXPECT_EQ(state.at("deleted_word_indices"), "abc");
  EXPECT_EQ(state.at("review_lines_user_edited"), false);
  EXPECT_EQ(state.at("ai_selected_word_indices"), Json::array());
  EXPECT_EQ(state.at("word_text_overrides"), Json::object());
  EXPECT_EQ(state.at("deleted_line_ids"), json(R"(["L9", "L9"])"));
  // The range gains its duration, 2 minus 1, and a default reason, and its whole numbers turn into
  // fractional ones.
  EXPECT_EQ(state.at("manual_time_ranges"), json(R"([{"start": 1.0, "end": 2.0, "duration": 1.0, "reason": "手动时间段"}])"));
  // No cut options were sent, so this is the default gap.
  EXPECT_EQ(state.at("cut_options").at("merge_gap"), 0.15);
  // With neither a previous state nor operations in the request, the purpose is null and the
  // operations are an empty list.
  EXPECT_TRUE(state.at("last_line_edit_purpose").is_null());
  EXPECT_EQ(state.at("last_line_edit_operations"), Json::array());
  EXPECT_EQ(state.at("review_lines"), json(R"([{"line_id": "L1"}])"));
  EXPECT_EQ(state.size(), 13u) << "the two stamps come later";

  // The request still names no line edit, so purpose and operations are carried over from the
  // previous state.
  in.previous_state = json(R"({"last_line_edit_purpose": "material_matching", "last_line_edit_operations": [{"type": "x"}]})");
  state = review_state_object(in, plan, 42);
  EXPECT_EQ(state.at("last_line_edit_purpose"), "material_matching");
  EXPECT_EQ(state.at("last_line_edit_operations"), json(R"([{"type": "x"}])"));

  // Operations sent with the request replace the carried ones and are not appended to them.
  in.request["line_edit_operations"] = json(R"([{"type": "y"}])");
  state = review_state_object(in, plan, 42);
  EXPECT_EQ(state.at("last_line_edit_operations"), json(R"([{"type": "y"}])"));

  // The form that takes the lines gives the same state and leaves the input without them.
  EXPECT_EQ(review_state_taking_lines(in, plan, 42), state);
  EXPECT_TRUE(in.review_lines.empty());
}

}  // namespace
}  // namespace kanvo::workbench_edit
