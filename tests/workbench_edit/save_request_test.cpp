/*
 * Sends JSON bodies to read_save_request and checks the SaveInput or SaveRefusal that comes back,
 * working on real files in a temporary app directory. The fixture registers one task folder in the
 * index and gives it a plan; a test may add a previous review state, and the read helper puts the
 * registered id into the body. Task lookup, plan and previous state therefore all come from disk,
 * and have to be written before the request is read. The first half covers refusals and bodies
 * that cannot be used, the second how values are filtered and how line edits reshape lines and
 * ids.
 */
#include "workbench_edit/save_request.h"

#include <map>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::json;

// A registered task folder "task" with a plan and, when given, a previous review state.
class SaveRequestTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The base set-up runs first because root() and the index path are needed by the lines after it.
  void SetUp() override {
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    fs::create_directories(task_);
    // The key under tasks is the id that read() puts into each body, so the two strings must stay
    // equal.
    write_file(index(), Json{{"tasks", {{"task", {{"task_dir", path_text(task_)}}}}}}.dump());
    // The plan sits inside a generation_plan member here; readers get the inner object, as
    // WorkingValuesAreReadFromTheRequest checks.
    write_file(task_ / "output" / "video_template_plan.json", R"({"generation_plan": {"source_video": {"duration": 9.0}}})");
  }

  fs::path index() const { return workbench_service::editing_workbench_task_index_path(); }
  // Takes raw text rather than Json, so a test controls the exact bytes. Call it before taking a
  // snapshot or reading a request.
  void previous_state(std::string_view text) { write_file(task_ / "edit" / "review_state.json", text); }

  // The body must be an object, or null, because setting a member on an array or number throws.
  // Tests of such bodies call read_save_request directly.
  std::expected<SaveInput, SaveRefusal> read(Json body) {
    body["task_id"] = "task";
    return read_save_request(body.dump(), index());
  }

  fs::path task_;
};

// Every entry below a folder with its bytes (folders as empty text).
std::map<std::string, std::string> folder_snapshot(const fs::path& dir) {
  // Keys are full paths, so a new or removed entry changes the keys and a rewritten file changes
  // its value; comparing two maps finds both.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out[entry.path().native()] = entry.is_regular_file() ? kanvo::testing::read_file(entry.path()) : "";
  }
  return out;
}

// Word indices jump from 4 to 10, so an index cannot be mistaken for a position in the list. The
// lines touch in time: 0 to 2, 2 to 4 and 4 to 7 seconds.
Json three_lines() {
  return json(R"([
    {"line_id": "L1", "start": 0.0, "end": 2.0, "words": [{"idx": 1, "text": "a", "start": 0.0, "end": 1.0}, {"idx": 2, "text": "b", "start": 1.0, "end": 2.0}]},
    {"line_id": "L2", "start": 2.0, "end": 4.0, "words": [{"idx": 3, "text": "c", "start": 2.0, "end": 3.0}, {"idx": 4, "text": "d", "start": 3.0, "end": 4.0}]},
    {"line_id": "L3", "start": 4.0, "end": 7.0, "words": [{"idx": 10, "text": "x", "start": 4.0, "end": 5.0}, {"idx": 11, "text": "y", "start": 5.0, "end": 6.0}, {"idx": 12, "text": "z", "start": 6.0, "end": 7.0}]}
  ])");
}

// The split falls in front of the given word. With three_lines(), 2 parts L1 into words 1 and 2,
// while 1 is the first word of L1 and leaves nothing in front of it.
Json split_op(int word_idx) {
  return {{"type", "split_before_word_idx"},
          {"word_idx", word_idx},
          {"material_edit_intent", "multi_material_layout"},
          {"planned_material_segments", {"a", "b"}}};
}

TEST_F(SaveRequestTest, RefusalsCarryExactlyErrorMessageAndOk) {
  struct Case {
    const char* name;
    Json body;
    std::uint16_t status;
    std::string error;
    std::string message;
  };
  // Each body is acceptable up to the rule it breaks. The purpose is compared with its case, so
  // "Material_Matching" is refused like a missing one. Word 11 is a valid split point inside L3,
  // so that case fails only because L3 is deleted.
  const std::vector<Case> cases = {
      {"PurposeInAnotherCase",
       {{"line_edit_operations", {split_op(2)}}, {"line_edit_purpose", "Material_Matching"}, {"review_lines", three_lines()}},
       400, "invalid_line_edit_purpose", "Agent 字幕拆分/合并只允许用于素材匹配"},
      {"NoPurpose", {{"line_edit_operations", {split_op(2)}}, {"review_lines", three_lines()}}, 400,
       "invalid_line_edit_purpose", "Agent 字幕拆分/合并只允许用于素材匹配"},
      {"LinesSentAsNull",
       {{"line_edit_operations", {split_op(2)}}, {"line_edit_purpose", "material_matching"}, {"review_lines", nullptr}},
       400, "missing_review_lines", "当前任务没有可编辑的字级字幕行"},
      {"BadOperation",
       {{"line_edit_operations", {split_op(1)}}, {"line_edit_purpose", "material_matching"}, {"review_lines", three_lines()}},
       400, "invalid_line_edit_operations", "拆分点必须位于字幕行内部"},
      {"SplitOfADeletedLine",
       {{"line_edit_operations", {split_op(11)}},
        {"line_edit_purpose", "material_matching"},
        {"review_lines", three_lines()},
        {"deleted_line_ids", {"L3"}}},
       400, "line_edit_touches_deleted_line", "自动拆分或合并不能修改已整句删除的字幕"},
  };
  // The stored line list is empty, so the body that sends null for its lines finds none here
  // either. Written before the snapshot, so the snapshot covers it.
  previous_state(R"({"review_lines": [], "cut_options": {"merge_gap": 0.2}})");
  const auto snapshot = folder_snapshot(task_);
  for (const auto& c : cases) {
    const auto got = read(c.body);
    // This has to be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().status, c.status) << c.name;
    // The whole object is compared, so an additional member in the answer fails as well as a wrong
    // text.
    EXPECT_EQ(got.error().value, (Json{{"error", c.error}, {"message", c.message}, {"ok", false}})) << c.name;
    EXPECT_EQ(folder_snapshot(task_), snapshot) << c.name << ": nothing written";
  }
}

TEST_F(SaveRequestTest, BodiesThatAreNotObjectsOrNotJson) {
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
    std::string error;
  };
  // An array and a number are valid JSON and simply name no task, so they are not reported as
  // invalid_json. A blank task_dir counts as given and ends in 404 rather than missing_task_id.
  const Case cases[] = {
      {"Array", "[1, 2]", 400, "missing_task_id"},
      {"Number", "5", 400, "missing_task_id"},
      {"BlankFolder", R"({"task_dir": "  "})", 404, "task_dir_not_found"},
      {"NotJson", "{", 400, "invalid_json"},
  };
  for (const auto& c : cases) {
    const auto got = read_save_request(c.body, index());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().status, c.status) << c.name;
    EXPECT_EQ(got.error().value.at("error"), c.error) << c.name;
  }
  const auto invalid = read_save_request("{", index());
  // Only the fixed beginning of the message is checked; what follows it is left open.
  EXPECT_TRUE(invalid.error().value.at("message").get<std::string>().starts_with("解析保存请求失败："));
  EXPECT_EQ(invalid.error().value.size(), 3u);
}

// The purpose "other" would be refused if there were one operation. With an empty list it is not
// looked at, and the lines pass through unedited.
TEST_F(SaveRequestTest, EmptyOperationListSkipsTheGate) {
  const auto got = read({{"line_edit_operations", Json::array()}, {"line_edit_purpose", "other"}, {"review_lines", three_lines()}});
  ASSERT_TRUE(got.has_value()) << got.error().value;
  EXPECT_EQ(got->review_lines.size(), 3u);
  EXPECT_FALSE(got->request.contains("review_lines_user_edited"));
  // A line that keeps the times it was sent with is not marked as seconds, so the time rule still
  // applies when its times are read.
  EXPECT_FALSE(got->review_lines[0].seconds);
}

TEST_F(SaveRequestTest, WorkingValuesAreReadFromTheRequest) {
  const auto got = read(json(R"({
    "deleted_line_ids": ["L2", 7, "L2", " L1"],
    "deleted_word_indices": [3, "4", 5.5, -2, 18446744073709551615],
    "ai_selected_word_indices": [9, 9, 1.0, -4],
    "word_text_overrides": ["not an object"],
    "review_lines": [{"line_id": "L1", "start": 0, "end": 0, "words": [{"start": 1.2, "end": 1.6}]}, "text line"]
  })"));
  ASSERT_TRUE(got.has_value()) << got.error().value;
  // The list drops the number 7 but keeps order, duplicates and the leading blank of " L1"; the
  // set beside it only removes the duplicate.
  EXPECT_EQ(got->deleted_line_ids, (std::vector<std::string>{"L2", "L2", " L1"}));
  EXPECT_EQ(got->deleted_line_id_set, (std::set<std::string>{"L2", " L1"}));
  // Only JSON integers that fit a signed 64-bit value count: the string "4", 5.5 and
  // 18446744073709551615 are dropped, negatives stay. In the next list even 1.0 goes, because it
  // is a float.
  EXPECT_EQ(got->deleted_word_indices, (std::set<std::int64_t>{3, -2}));
  EXPECT_EQ(got->ai_selected_word_indices, (std::set<std::int64_t>{9, -4}));
  EXPECT_EQ(got->word_text_overrides, Json::object());
  ASSERT_EQ(got->review_lines.size(), 2u);
  // The line was sent with start and end both 0, an empty span, so its start comes from its first
  // word, 1.2. Such a time is already in seconds, hence the mark checked next.
  EXPECT_EQ(got->review_lines[0].value.at("start"), 1.2);
  EXPECT_TRUE(got->review_lines[0].seconds);
  // An entry that is not an object keeps its place, so positions in the list do not shift.
  EXPECT_EQ(got->review_lines[1].value, "text line");
  EXPECT_EQ(got->plan, json(R"({"source_video": {"duration": 9.0}})"));
  // Neither a segments file nor a review state was written, so both come back as their empty forms
  // instead of a refusal.
  EXPECT_EQ(got->segments, json(R"({"segments": []})"));
  EXPECT_EQ(got->previous_state, Json::object());
  EXPECT_EQ(got->task_dir, task_) << "a task named by id comes back as registered";
}

TEST_F(SaveRequestTest, PlanThatIsNotAnObjectReadsAsEmpty) {
  // The member exists but holds text. The result is an empty object, not the outer object with the
  // text in it.
  write_file(task_ / "output" / "video_template_plan.json", R"({"generation_plan": "text"})");
  EXPECT_EQ(read(Json::object())->plan, Json::object());
}

TEST_F(SaveRequestTest, LineEditsCompleteTheRequestFromThePreviousState) {
  Json previous = {{"review_lines", three_lines()},
                   {"deleted_line_ids", {"L3"}},
                   {"word_text_overrides", {{"4", "D"}}},
                   {"cut_options", {{"merge_gap", 0.2}}},
                   {"manual_time_ranges", nullptr},
                   {"unrelated", 1}};
  previous_state(previous.dump());
  // The body leaves out lines, deleted ids and overrides, so they have to come from the previous
  // state.
  const auto got = read({{"line_edit_operations", {split_op(2)}},
                         {"line_edit_purpose", "material_matching"},
                         {"deleted_word_indices", Json::array()}});
  ASSERT_TRUE(got.has_value()) << got.error().value;
  const Json& request = got->request;
  EXPECT_EQ(request.at("cut_options"), previous.at("cut_options"));
  // A stored null is copied as null; the key is not treated as absent.
  EXPECT_TRUE(request.at("manual_time_ranges").is_null());
  EXPECT_EQ(request.at("deleted_word_indices"), Json::array()) << "a key the request has stays";
  EXPECT_FALSE(request.contains("unrelated"));
  EXPECT_EQ(request.at("review_lines_user_edited"), true);
  EXPECT_FALSE(request.contains("review_lines")) << "the lines moved to review_lines";

  // The wholly deleted line kept its words and is renamed to its new id.
  EXPECT_EQ(got->deleted_line_ids, (std::vector<std::string>{"L3"}));
  // Splitting L1 at word 2 makes two lines of it, which moves L2 to position 2 and L3 to position
  // 3.
  ASSERT_EQ(got->review_lines.size(), 4u);
  EXPECT_EQ(got->review_lines[2].value.at("text"), "cD") << "overrides from the previous state apply";
  // The mark is on each line of the result, including L2 and L3, which the operation did not
  // touch.
  for (const auto& l : got->review_lines) EXPECT_TRUE(l.seconds);
  EXPECT_EQ(got->review_lines[3].value.at("word_indices"), json("[10, 11, 12]"));
}

TEST_F(SaveRequestTest, DeletedLineKeepsItsWordsThroughASplitAndTakesItsNewId) {
  // The deleted line has no id of its own: it is named by its position, which the split moves.
  Json lines = three_lines();
  // Without an id the third line answers to line_003, counted from one.
  lines[2].erase("line_id");
  const auto got = read({{"line_edit_operations", {split_op(2)}},
                         {"line_edit_purpose", "material_matching"},
                         {"review_lines", lines},
                         {"deleted_line_ids", {"line_003"}}});
  ASSERT_TRUE(got.has_value()) << got.error().value;
  // L1 has become two lines, so the deleted line is now the fourth. Left at line_003, the id would
  // point at the position L2 has moved to, and the wrong sentence would be cut.
  EXPECT_EQ(got->request.at("deleted_line_ids"), json(R"(["line_004"])"));
  EXPECT_EQ(got->review_lines[3].value.at("word_indices"), json("[10, 11, 12]"));
}

TEST_F(SaveRequestTest, LineEditTimesAboveAThousandSecondsStaySeconds) {
  const Json lines = json(R"([
    {"line_id": "L1", "words": [{"idx": 1, "start": 1199.0, "end": 1200.0}, {"idx": 2, "start": 1200500, "end": 1201.0}]}
  ])");
  const auto got = read({{"line_edit_operations", {split_op(2)}}, {"line_edit_purpose", "material_matching"}, {"review_lines", lines}});
  ASSERT_TRUE(got.has_value()) << got.error().value;
  ASSERT_EQ(got->review_lines.size(), 2u);
  // The word start 1200500 is read once as milliseconds and gives 1200.5. Since that is again
  // above a thousand, a second reading would turn it into 1.2005; the seconds mark prevents that.
  EXPECT_EQ(line_start(got->review_lines[1]), 1200.5) << "computed by the line edit, not read by the time rule again";
  EXPECT_EQ(line_end(got->review_lines[1]), 1.201) << "1201.0 sent under a seconds key reads as milliseconds";
}

}  // namespace
}  // namespace kanvo::workbench_edit
