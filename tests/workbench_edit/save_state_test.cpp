// The whole workbench save: its answers, the six files and the review log, failed writes that
// leave the previous save in place, concurrent saves of one task, and the route.
#include "workbench_edit/save_state.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/temp_app_dir.h"
#include "workbench_edit/routes.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

using testing::json;

// The golden and the concurrency test loop over this list, so a further edit file is only checked
// there once its name is added.
const char* const kEditFiles[] = {"review_state.json", "cut_plan.json",      "final_timeline.json",
                                  "final_copy.json",   "line_timeline.json", "review_log.json"};

// The lambda copies the seconds because it is called long after this function has returned. The
// clock stands still until the next call or TearDown.
void set_clock(std::int64_t seconds) {
  set_clock_for_testing([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
}

// Every entry below a folder with its bytes (folders as empty text).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are bare file names, which lets tests ask for "cut_plan.json" directly. The folder passed
  // in must therefore not hold two entries of the same name in different subfolders.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out[entry.path().filename().native()] = entry.is_regular_file() ? read_file(entry.path()) : "";
  }
  return out;
}

// The task is not registered; bodies name it by its folder path. The clock is fixed, so updated_at
// is predictable.
class SaveStateTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    // Here the plan is the top-level object, without a generation_plan member around it. Its
    // duration of 2.0 equals the end of the line in two_words(), so an unedited save keeps the
    // whole source.
    write_file(task_ / "output" / "video_template_plan.json", R"({"source_video":{"duration":2.0}})");
    set_clock(1'700'000'000);
  }
  void TearDown() override {
    // Both hooks are set through free functions and outlive the fixture. Left in place, a fault or
    // a fixed clock would reach into the next test.
    set_atomic_write_fault_for_testing({});
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }

  workbench_service::JsonAnswer save(Json body) {
    // The path is added only when the body names no task, so a test can still choose its own.
    // Bodies that must lack a task, or are not JSON, go to save_state directly.
    if (!body.contains("task_dir") && !body.contains("task_id")) body["task_dir"] = path_text(task_);
    return save_state(body.dump(), workbench_service::editing_workbench_task_index_path());
  }
  // Reads the disk again on each call, so the result is that of the latest save.
  Json file(std::string_view name) { return json(read_file(task_ / "edit" / name)); }

  // The golden stamps depend on this content: changing a text, time or id here means new expected
  // stamps, also in SaveRouteTest, which repeats the same body.
  static Json two_words() {
    return json(R"({"review_lines":[{"line_id":"line_001","start":0.0,"end":2.0,"words":[)"
                R"({"idx":0,"text":"你","start":0.0,"end":1.0},{"idx":1,"text":"好","start":1.0,"end":2.0}]}]})");
  }

  fs::path task_;
};

TEST_F(SaveStateTest, GoldenSaveGivesKnownStampsAndStableFiles) {
  const workbench_service::JsonAnswer answer = save(two_words());
  ASSERT_EQ(answer.status, 200) << answer.value;
  const Json& got = answer.value;
  // Literal stamps catch a change in what is hashed or how, which comparing two saves of the same
  // build cannot show.
  EXPECT_EQ(got["line_structure_revision"], "structure-e66eda2595df6eb8");
  EXPECT_EQ(got["timeline_revision"], "timeline-186bea2dd9c721b8");
  EXPECT_EQ(got.size(), 16u);
  // The answer gives the resolved path. The temporary root may itself be reached through a link,
  // so the expected value is resolved too.
  const std::string edit = path_text(fs::canonical(task_) / "edit");
  EXPECT_EQ(got["edit_dir"], edit);
  EXPECT_EQ(got["line_timeline_file"], edit + "/line_timeline.json");
  EXPECT_EQ(got["total_keep_duration"], 2.0);
  EXPECT_EQ(got["final_line_count"], 1);
  EXPECT_EQ(got["delete_range_count"], 0);
  EXPECT_EQ(got["line_edit_operation_count"], 0);
  // The answer carries the same line timeline that was written, so a client need not read the file
  // back.
  EXPECT_EQ(got["line_timeline"], file("line_timeline.json"));
  // Nothing is deleted, so one range from 0 to 2 seconds covers the source and gives the single
  // clip checked next.
  EXPECT_EQ(file("cut_plan.json")["keep_ranges"], json(R"([{"duration":2.0,"source_end":2.0,"source_start":0.0}])"));
  EXPECT_EQ(file("final_timeline.json")["clips"].size(), 1u);
  EXPECT_EQ(file("line_timeline.json")["lines"][0]["talking_segments"].size(), 1u);
  // These three files carry both stamps, which lets a reader tell whether they come from the same
  // save.
  for (const char* name : {"review_state.json", "cut_plan.json", "line_timeline.json"}) {
    EXPECT_EQ(file(name)["timeline_revision"], got["timeline_revision"]) << name;
    EXPECT_EQ(file(name)["line_structure_revision"], got["line_structure_revision"]) << name;
  }
  // Pretty, keys sorted at every level, one final line feed.
  std::map<std::string, Json> first;
  for (const char* name : kEditFiles) {
    const std::string text = read_file(task_ / "edit" / name);
    // Parsing and printing again must give the same bytes, which covers indentation, key order and
    // the form of numbers in one comparison.
    EXPECT_EQ(text, to_pretty(json(text)) + "\n") << name;
    first[name] = json(text);
  }
  // The same content with another clock: same stamps, files differ only in updated_at.
  set_clock(1'800'000'000);
  const workbench_service::JsonAnswer again = save(two_words());
  EXPECT_EQ(again.value["timeline_revision"], got["timeline_revision"]);
  EXPECT_EQ(again.value["line_structure_revision"], got["line_structure_revision"]);
  for (const char* name : kEditFiles) {
    Json before = first[name];
    Json after = file(name);
    // Not each file has to carry a time. Where there is one, it must show the new clock and is
    // then removed from both sides, so everything else has to match exactly.
    if (before.contains("updated_at")) {
      EXPECT_EQ(after["updated_at"], 1'800'000'000) << name;
      before.erase("updated_at");
      after.erase("updated_at");
    }
    EXPECT_EQ(before, after) << name;
  }
}

TEST_F(SaveStateTest, FixtureTaskWithAnAgentLineEdit) {
  const fs::path fixture = fs::path(KANVO_SOURCE_DIR) / "tests" / "workbench_edit" / "fixtures" / "small_task";
  // Clears the plan written by SetUp, so the task holds only what the fixture brings. Saving into
  // a copy leaves the source tree unchanged.
  fs::remove_all(task_);
  fs::copy(fixture, task_, fs::copy_options::recursive);
  Json body = json(read_file(fixture / "save_body.json"));
  const workbench_service::JsonAnswer answer = save(body);
  ASSERT_EQ(answer.status, 200) << answer.value;
  EXPECT_EQ(answer.value["line_edit_operation_count"], 1);
  EXPECT_EQ(answer.value["deleted_line_count"], 1);
  EXPECT_EQ(answer.value["deleted_word_count"], 3);
  EXPECT_EQ(answer.value["final_line_count"], answer.value["line_timeline"]["lines"].size());
  const Json log = file("review_log.json");
  EXPECT_EQ(log.size(), 13u);
  // The three sets fit together: 5, 13 and 20 were suggested and 20, 21 and 5 deleted. Suggested
  // without deleted leaves 13, deleted without suggested leaves 21.
  EXPECT_EQ(log["ai_selected_word_indices"], Json({5, 13, 20}));
  EXPECT_EQ(log["final_deleted_word_indices"], Json({20, 21, 5}));
  EXPECT_EQ(log["ai_suggested_but_user_kept"], Json({13}));
  EXPECT_EQ(log["user_deleted_without_ai_suggestion"], Json({21}));
  EXPECT_EQ(log["last_line_edit_purpose"], "material_matching");
  EXPECT_EQ(log["protected_ranges"], body["protected_ranges"]);
  // The log repeats the ranges of the cut plan, so the two files must come from one calculation.
  EXPECT_EQ(log["delete_ranges"], file("cut_plan.json")["delete_ranges"]);
  // The split line is two lines now.
  const Json& lines = answer.value["line_timeline"]["lines"];
  // The two lines below are read by position, so the test has to stop here if there are fewer.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "大家");
  EXPECT_EQ(lines[1]["text"], "好");
}

TEST_F(SaveStateTest, ReviewLogRows) {
  struct Case {
    const char* name;
    Json body;
    Json log;  // the members checked
    Json answer = Json::object();
  };
  Json sets = two_words();
  // The log lists these values exactly as sent, with the duplicate, the float and the string.
  // Counting and comparing use only the distinct integers 7 and -2, hence a deleted_word_count of
  // 2.
  sets["deleted_word_indices"] = json(R"([7, 3.0, "4", 7, -2])");
  // Sorted, this is -5, 7, 9. Only 7 was also deleted, so -5 and 9 count as kept, and -2 is the
  // one deletion without a suggestion. Indices need not belong to a word of the lines.
  sets["ai_selected_word_indices"] = json("[9, 7, -5]");
  Json no_ai = two_words();
  // With no selection sent, each deleted index counts as the user's own, in ascending order: -2,
  // 1, 7.
  no_ai["deleted_word_indices"] = json("[7, -2, 1]");
  Json empty_edits = two_words();
  empty_edits["line_edit_operations"] = Json::array();
  const std::vector<Case> cases = {
      {"sets", sets,
       json(R"({"ai_selected_word_indices":[-5,7,9],"final_deleted_word_indices":[7,3.0,"4",7,-2],)"
            R"("ai_suggested_but_user_kept":[-5,9],"user_deleted_without_ai_suggestion":[-2]})"),
       json(R"({"deleted_word_count":2})")},
      {"no AI selection", no_ai,
       json(R"({"ai_selected_word_indices":[],"ai_suggested_but_user_kept":[],)"
            R"("user_deleted_without_ai_suggestion":[-2,1,7]})")},
      {"never edited by an agent", empty_edits,
       json(R"({"last_line_edit_purpose":null,"last_line_edit_operations":[],"deleted_line_ids":[],)"
            R"("manual_time_ranges":[],"protected_ranges":[]})"),
       json(R"({"line_edit_operation_count":0})")},
  };
  // The cases save into one task, one after the other. The second expects an empty AI selection,
  // so the selection of the first must not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const workbench_service::JsonAnswer answer = save(c.body);
    ASSERT_EQ(answer.status, 200) << answer.value;
    const Json log = file("review_log.json");
    // Only the members named in the case are compared; the log may hold others.
    for (const auto& [key, value] : c.log.items()) EXPECT_EQ(log[key], value) << key;
    for (const auto& [key, value] : c.answer.items()) EXPECT_EQ(answer.value[key], value) << key;
  }
  // A line edit of an earlier save is carried forward into the log.
  write_file(task_ / "edit" / "review_state.json",
             R"({"last_line_edit_purpose":"material_matching","last_line_edit_operations":[{"type":"merge"}]})");
  // This body has no line edit members, so purpose and operations in the log can only come from
  // the state file written just before.
  ASSERT_EQ(save(two_words()).status, 200);
  EXPECT_EQ(file("review_log.json")["last_line_edit_purpose"], "material_matching");
  EXPECT_EQ(file("review_log.json")["last_line_edit_operations"], json(R"([{"type":"merge"}])"));
  // A total past 1000 s is answered in seconds.
  write_file(task_ / "output" / "video_template_plan.json", R"({"source_video":{"duration":1500.0}})");
  // No lines and no deletions keep the full source. The answer must be 1500.0; taken for
  // milliseconds, the total would be 1.5.
  const workbench_service::JsonAnswer long_task = save(json(R"({"review_lines":[]})"));
  EXPECT_EQ(long_task.value["total_keep_duration"], 1500.0);
}

TEST_F(SaveStateTest, RefusalsPassThroughAndWriteNothing) {
  // The edit folder exists and is empty before the snapshot, so a file written into it by a
  // refused save would show as a new entry.
  fs::create_directories(task_ / "edit");
  const auto before = snapshot(task_);
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
    std::string error;
  };
  // The purpose case also has no lines and an operation with little in it, yet it is answered with
  // the purpose error: that check comes before the others.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "invalid_json"},
      {"purpose", Json{{"task_dir", path_text(task_)}, {"line_edit_operations", {{{"type", "split"}}}}}.dump(), 400,
       "invalid_line_edit_purpose"},
      {"no task", "{}", 400, "missing_task_id"},
      {"missing folder", Json{{"task_dir", path_text(root() / "nope")}}.dump(), 404, "task_dir_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls save_state directly, because save() would add a task_dir and the "no task" case could
    // not occur.
    const workbench_service::JsonAnswer answer =
        save_state(c.body, workbench_service::editing_workbench_task_index_path());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.value["error"], c.error);
    EXPECT_EQ(answer.value["ok"], false);
    EXPECT_EQ(snapshot(task_), before);
  }
  EXPECT_TRUE(save_state("{", workbench_service::editing_workbench_task_index_path())
                  .value["message"]
                  .get<std::string>()
                  .starts_with("解析保存请求失败："));
}

TEST_F(SaveStateTest, FailedWritesLeaveThePreviousSaveInPlace) {
  // A complete first save, so that there is a previous version of each file to compare with.
  ASSERT_EQ(save(two_words()).status, 200);
  const fs::path edit = task_ / "edit";
  Json changed = two_words();
  // Deleting word 1 makes the new content differ, so a replaced file can be told from an untouched
  // one.
  changed["deleted_word_indices"] = Json::array({1});

  // A folder where the cut plan goes: nothing is replaced, no temporary is left.
  {
    fs::remove(edit / "cut_plan.json");
    fs::create_directory(edit / "cut_plan.json");
    // Taken after the folder is in place, so the obstacle itself is part of the expected state.
    const auto before = snapshot(edit);
    const workbench_service::JsonAnswer answer = save(changed);
    EXPECT_EQ(answer.status, 500);
    // The error names the cut plan, although the review state comes before it. That one is
    // unchanged too, so the obstacle is found before the first file is replaced.
    EXPECT_EQ(answer.value["error"], "write_cut_plan_failed");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("写入文件失败：")) << answer.value;
    EXPECT_EQ(answer.value.size(), 3u);
    EXPECT_EQ(snapshot(edit), before);
    // Removing the obstacle and saving again restores all six files, which the next block needs as
    // its starting point.
    fs::remove(edit / "cut_plan.json");
    ASSERT_EQ(save(two_words()).status, 200);
  }
  // The third rename fails: the first two files are new, the rest as before.
  {
    const auto before = snapshot(edit);
    std::atomic<int> commits{0};
    set_atomic_write_fault_for_testing([&](AtomicWriteStep step) {
      // Only commit steps are counted, since the increment runs only when the step matches.
      // Commits one and two pass, the third, final_timeline.json, gets the I/O error, and the
      // other steps are let through.
      if (step == AtomicWriteStep::Commit && ++commits == 3) return std::make_error_code(std::errc::io_error);
      return std::error_code();
    });
    const workbench_service::JsonAnswer answer = save(changed);
    // The hook refers to the local counter, so it has to be removed before this block ends.
    set_atomic_write_fault_for_testing({});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.value["error"], "write_final_timeline_failed");
    const auto after = snapshot(edit);
    EXPECT_EQ(after.size(), before.size()) << "no temporary left";
    // Files already renamed are not rolled back: a failure at this point leaves two new files
    // beside four old ones, each of them complete.
    EXPECT_NE(after.at("review_state.json"), before.at("review_state.json"));
    EXPECT_NE(after.at("cut_plan.json"), before.at("cut_plan.json"));
    for (const char* name : {"final_timeline.json", "final_copy.json", "line_timeline.json", "review_log.json"}) {
      EXPECT_EQ(after.at(name), before.at(name)) << name;
    }
  }
}

TEST_F(SaveStateTest, WritesStayInsideTheTaskFolder) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  write_file(outside / "victim.txt", "keep");

  // `edit` a link to a folder outside, or a file: refused before anything is written.
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    // On the second pass the path is the link from the first. remove_all deletes the link itself
    // and does not descend into the folder it points to.
    fs::remove_all(task_ / "edit");
    if (as_link) {
      fs::create_directory_symlink(outside, task_ / "edit");
    } else {
      write_file(task_ / "edit", "x");
    }
    const workbench_service::JsonAnswer answer = save(two_words());
    EXPECT_EQ(answer.status, 500);
    // The failure comes from preparing the folder, so it is reported under the first file to be
    // written.
    EXPECT_EQ(answer.value["error"], "write_review_state_failed");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("创建目录失败：")) << answer.value;
    // Only victim.txt may be there; a save that followed the link would have added its files.
    EXPECT_EQ(snapshot(outside).size(), 1u);
  }
  // An edit file that is a link is replaced, never followed.
  fs::remove_all(task_ / "edit");
  fs::create_directories(task_ / "edit");
  // The link is dangerous only if the save opens this path for writing. Renaming a finished file
  // over it replaces the link and leaves its target alone.
  fs::create_symlink(outside / "victim.txt", task_ / "edit" / "review_state.json");
  ASSERT_EQ(save(two_words()).status, 200);
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(task_ / "edit" / "review_state.json"));
}

TEST_F(SaveStateTest, ConcurrentSavesOfOneTaskNeverMix) {
  std::atomic<bool> done{false};
  std::atomic<int> invalid{0};
  // Runs beside the writers and parses whatever it finds. A file written in place would at times
  // be seen empty or cut off and be counted as invalid.
  std::thread reader([&] {
    while (!done) {
      for (const char* name : kEditFiles) {
        const fs::path path = task_ / "edit" / name;
        // Before the first save is through, the files do not exist yet, which is no error. Later a
        // rename swaps the old file for the new one without a gap.
        if (!fs::exists(path)) continue;
        if (!parse_json(read_file(path))) ++invalid;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        Json body = two_words();
        // Writer and round are both in the text, so no two of the hundred saves send the same
        // content.
        body["review_lines"][0]["words"][0]["text"] = fmt::format("w{}-{}", w, i);
        const workbench_service::JsonAnswer answer = save(body);
        EXPECT_EQ(answer.status, 200) << answer.value;
      }
    });
  }
  // The writers are joined before the flag is set, so the reader keeps polling for as long as
  // anything is being written.
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(invalid.load(), 0);
  // Two saves that interleaved could leave files from different saves behind. Equal stamps in
  // these three show that the last save wrote them together.
  const Json stamp = file("line_timeline.json")["timeline_revision"];
  EXPECT_EQ(file("review_state.json")["timeline_revision"], stamp);
  EXPECT_EQ(file("cut_plan.json")["timeline_revision"], stamp);
}

// Uses the real clock and no fault hook, so only values that do not depend on time can be compared
// with literals.
class SaveRouteTest : public kanvo::testing::AgentApiServerTest {};

TEST_F(SaveRouteTest, SavesThroughTheAgentApi) {
  agent_api::AgentApiRoutes routes;
  // The routes are registered before the server starts with them.
  register_workbench_edit_routes(routes);
  start_server(routes);
  const fs::path task = root() / "task";
  write_file(task / "output" / "video_template_plan.json", R"({"source_video":{"duration":2.0}})");
  Json body = json(R"({"review_lines":[{"line_id":"line_001","start":0.0,"end":2.0,"words":[)"
                   R"({"idx":0,"text":"你","start":0.0,"end":1.0},{"idx":1,"text":"好","start":1.0,"end":2.0}]}]})");
  body["task_dir"] = path_text(task);
  const auto answer = request("POST", "/ai-editing/workbench/api/state", body.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The same stamp as in the golden test, although folder and clock differ: it depends on the
  // lines sent, not on where or when they are saved.
  EXPECT_EQ(answer.json()["line_structure_revision"], "structure-e66eda2595df6eb8");
  EXPECT_TRUE(fs::exists(task / "edit" / "review_log.json"));
  // A refusal has to reach the client as a JSON body too, with its error name unchanged.
  EXPECT_EQ(request("POST", "/ai-editing/workbench/api/state", "{").json()["error"], "invalid_json");
}

}  // namespace
}  // namespace kanvo::workbench_edit
