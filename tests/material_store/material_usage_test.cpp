/*
 * Checks how finished drafts are written to the usage history of library materials and how that
 * history is reported and cleared. Plans and results are built as JSON and passed to the recording
 * function, which changes the result in place; the tests then compare both that result and the
 * stored rows. Statistics and clearing go through the command dispatcher instead, as a caller from
 * outside would reach them. A fixed clock makes the stored times exact. Tests that need materials
 * call seed() first, while others leave it out to see the database being created or failing to
 * open.
 */
#include "material_store/material_usage.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_store/commands.h"
#include "material_store/sucai_db.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::SucaiSkillStandIn;

// Mirrors the column order of the query in rows(), which fills it by position; a field moved here
// has to move there too. The defaulted comparison lets whole lists be checked at once.
struct UsageRow {
  std::string library_id;
  std::string material_id;
  std::string task_id;
  std::string slot_id;
  std::string batch_key;
  std::string script_fingerprint;
  std::string draft_path;
  std::int64_t used_at = 0;
  bool operator==(const UsageRow&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageRow. Without it a mismatch would be printed as raw bytes.
void PrintTo(const UsageRow& r, std::ostream* os) {
  *os << "{" << r.library_id << ", " << r.material_id << ", " << r.task_id << ", " << r.slot_id << ", "
      << r.batch_key << ", " << r.script_fingerprint << ", " << r.draft_path << ", " << r.used_at << "}";
}

class MaterialUsageTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    // A known starting time, so tests can state used_at exactly. Tests that need a later time move
    // the clock themselves.
    set_time(1'700'000'000);
  }

  static void set_time(std::int64_t seconds) {
    // The value is captured by copy, so the clock stands still at that second until the next call,
    // even after this function has returned.
    set_clock_for_testing([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
  }
  // Recorded times are in microseconds: second 1'700'000'000 is stored as 1'700'000'000'000'000.
  static std::int64_t micros(std::int64_t seconds) { return seconds * 1'000'000; }

  // Two libraries: m1 and m2 in lib_001, m3 in lib_002.
  SucaiSkillStandIn& seed() {
    EXPECT_TRUE(open_sucai_db().has_value());
    skill_.emplace(sucai_db_path());
    skill_->add_library({.id = "lib_001", .name = "A", .root_path = "/a"});
    skill_->add_library({.id = "lib_002", .name = "B", .root_path = "/b"});
    skill_->add_material({.id = "m1", .library_id = "lib_001", .path = "/a/1.mp4", .file_name = "1.mp4"});
    skill_->add_material({.id = "m2", .library_id = "lib_001", .path = "/a/2.mp4", .file_name = "2.mp4"});
    skill_->add_material({.id = "m3", .library_id = "lib_002", .path = "/b/3.mp4", .file_name = "3.mp4"});
    // The reference is good until skill_ is reset or seeded again.
    return *skill_;
  }

  std::vector<UsageRow> rows() {
    // Uses a connection of its own, so it sees what was committed and not what a writer still
    // holds open.
    auto db = open_sucai_db();
    EXPECT_TRUE(db.has_value());
    // Sorted by task and slot, which keeps the expected lists independent of the order of
    // insertion.
    auto select = db->prepare(
        "SELECT library_id, material_id, task_id, slot_id, batch_key, script_fingerprint, draft_path, used_at "
        "FROM material_usage_events ORDER BY task_id, slot_id");
    EXPECT_TRUE(select.has_value());
    std::vector<UsageRow> out;
    // A failing step ends the loop just as the last row does, so an error would show up as missing
    // rows.
    while (select->step().value_or(false)) {
      out.push_back({select->column_text(0), select->column_text(1), select->column_text(2), select->column_text(3),
                     select->column_text(4), select->column_text(5), select->column_text(6),
                     select->column_int64(7)});
    }
    return out;
  }

  // The extra members become the root of the plan and the items go in beneath it, so batch keys
  // and script members sit beside material_plan.
  static Json plan_of(Json items, Json extra = Json::object()) {
    Json plan = std::move(extra);
    plan["material_plan"] = Json{{"items", std::move(items)}};
    return plan;
  }

  static Json item(std::string_view material, std::string_view slot) {
    return Json{{"source", "sucai_library"}, {"selected_material_id", material}, {"slot_id", slot}};
  }

  // Takes the result by value and returns the changed copy, so a test can reuse its input. The
  // last argument is the drafts folder that a draft name is joined to.
  Json attach(const Json& plan, std::string_view task = "task-1", Json result = Json{{"ok", true}}) {
    attach_material_usage_result(result, plan, task, "/drafts");
    return result;
  }


  std::optional<SucaiSkillStandIn> skill_;
};

TEST_F(MaterialUsageTest, SelectionsFollowTheItemRules) {
  // An absent or non-string source counts as the library, while a string has to match exactly,
  // without trimming or ignoring case. A selected_material_id that is present but null or blank
  // drops the item; the source_material_id is used just when the first key is absent.
  const Json items = Json::parse(R"json([
    {"source": "sucai_library", "selected_material_id": " m1 ", "slot_id": " s0 "},
    {"selected_material_id": "m2", "slot_id": "s1"},
    {"source": "SUCAI_LIBRARY", "selected_material_id": "m3", "slot_id": "x"},
    {"source": " sucai_library", "selected_material_id": "m3", "slot_id": "x"},
    {"source": "pexels", "selected_material_id": "m3", "slot_id": "x"},
    {"source": 5, "selected_material_id": "m3", "slot_id": "s5"},
    {"selected_material_id": null, "source_material_id": "m1", "slot_id": "x"},
    {"selected_material_id": "  ", "source_material_id": "m1", "slot_id": "x"},
    {"source_material_id": " m2 ", "line_id": "L3", "segment_index": 2},
    "not an object",
    {"selected_material_id": "m1"},
    {"selected_material_id": "m1", "segment_index": 1.5},
    {"selected_material_id": "m1", "line_id": " ", "slot_id": "", "segment_index": -4},
    {"slot_id": "nothing"}
  ])json");
  // The slot is the trimmed slot_id, else line and segment as in "L3:2", with "line" standing in
  // for a blank line_id. Without a whole-number segment the item's position is used, counted from
  // zero over the full array: the skipped entries count too, which gives 10 and 11. A negative
  // segment is kept as it is.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"m1", "s0"}, {"m2", "s1"}, {"m3", "s5"}, {"m2", "L3:2"}, {"m1", "line:10"}, {"m1", "line:11"},
      {"m1", "line:-4"},
  };
  const auto selections = material_usage_selections(items);
  // Fatal on a wrong size, because the loop below indexes both lists.
  ASSERT_EQ(selections.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(selections[i].material_id, expected[i].first) << i;
    EXPECT_EQ(selections[i].slot_id, expected[i].second) << i;
  }
  // Anything but an array yields no selections instead of an error.
  EXPECT_TRUE(material_usage_selections(Json::object()).empty());
}

TEST_F(MaterialUsageTest, RecordsSelectionsWithTheLibraryOfEachMaterial) {
  seed();
  // The items name no library. It is looked up from each material, so one plan can write rows for
  // two libraries.
  const Json plan = plan_of(Json::array({item("m1", "s1"), item("m3", "s2")}),
                            Json{{"batch_key", " batch-7 "}, {"script_fingerprint", " fp "}});
  // Task, keys and draft folder carry spaces to show that they are trimmed for the row, while the
  // caller's draft_dir is handed back untouched.
  const Json result = attach(plan, " task-1 ", Json{{"ok", true}, {"draft_dir", "  /drafts/new one  "}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"draft_dir", "  /drafts/new one  "}, {"material_usage_recorded", 2}}));
  EXPECT_EQ(rows(), (std::vector<UsageRow>{
                        {"lib_001", "m1", "task-1", "s1", "batch-7", "fp", "/drafts/new one", micros(1'700'000'000)},
                        {"lib_002", "m3", "task-1", "s2", "batch-7", "fp", "/drafts/new one", micros(1'700'000'000)},
                    }));
}

TEST_F(MaterialUsageTest, PlanRootBatchKeyAndDraftPathFollowTheirFallbacks) {
  struct Case {
    const char* name;
    Json plan;
    Json result;
    std::string batch_key;
    std::string draft_path;
  };
  const Json items = Json::array({item("m1", "s1")});
  // A generation_plan that is an object becomes the root, so the outer batch key is not consulted;
  // a string there is ignored. A batch_key that is no string gives way to batch_id. The draft path
  // is the trimmed draft_dir, else the drafts folder joined with the trimmed draft_name, else
  // empty.
  const std::vector<Case> cases = {
      {"NestedPlan", Json{{"generation_plan", plan_of(items, Json{{"batch_key", "inner"}})}, {"batch_key", "outer"}},
       Json{{"draft_name", " 新草稿 "}}, "inner", "/drafts/新草稿"},
      {"StringPlanIgnored", plan_of(items, Json{{"generation_plan", "x"}, {"batch_id", " b2 "}}),
       Json{{"draft_dir", " "}, {"draft_name", "n"}}, "b2", "/drafts/n"},
      {"BatchKeyNotAString", plan_of(items, Json{{"batch_key", 3}, {"batch_id", "b3"}}), Json::object(), "b3", ""},
      {"NoBatch", plan_of(items), Json{{"draft_name", 4}}, "", ""},
  };
  seed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied each round so that the single row read below is the one this case wrote.
    skill_->exec("DELETE FROM material_usage_events");
    const Json result = attach(c.plan, "t", c.result);
    EXPECT_EQ(result["material_usage_recorded"], 1) << result.dump();
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].batch_key, c.batch_key);
    EXPECT_EQ(stored[0].draft_path, c.draft_path);
  }
}

TEST_F(MaterialUsageTest, ScriptFingerprintHashesTheFirstPresentMember) {
  // Expected hashes from python3: hashlib.sha256(json.dumps(v, sort_keys=True,
  // separators=(",", ":"), ensure_ascii=False).encode()).hexdigest()
  const std::string kLines = "42df391cc23ba97f09644a4e2ed164b08e54a1c5e0ac7be58fcc1c0d885eeeb8";
  // The recipe hashes JSON text, so a string is hashed with its quotes and object members are
  // sorted first.
  const std::string kObject = "90595215ab8743d451953b74ad05ab33a4ce7e5aadbf17cbf0379a40d4418f46";
  const std::string kText = "6ee1df54cd4472422ab2361694c39e027a18e1186c7fada2780beea8f9a1b659";
  const std::string kSeven = "7902699be42c8a8e46fbbb4501726517e86b22c56a189f7625a6da49081b2451";
  struct Case {
    const char* name;
    std::string extra;
    std::string expected;
  };
  // A fingerprint that is given wins if it is not blank. Otherwise the first member present
  // decides, even when it is null: a null script_lines yields an empty fingerprint although
  // subtitles has content. Reordering the members of a line leaves the hash alone because keys are
  // sorted.
  const std::vector<Case> cases = {
      {"Lines", R"({"script_lines": [{"text": "你好", "start": 0, "end": 1500}, {"text": "world", "start": 1500, "end": 3000}]})",
       kLines},
      {"LinesOtherKeyOrder",
       R"({"script_lines": [{"end": 1500, "start": 0, "text": "你好"}, {"start": 1500, "end": 3000, "text": "world"}]})",
       kLines},
      {"StatedWins", R"({"script_fingerprint": " given ", "script_lines": [1]})", "given"},
      {"BlankStatedFallsThrough", R"({"script_fingerprint": " ", "subtitles": {"lines": ["一", "二"], "count": 2}})",
       kObject},
      {"NullStopsTheSearch", R"({"script_lines": null, "subtitles": {"lines": ["一"]}})", ""},
      {"Script", R"({"script": "整段脚本", "segments": 7})", kText},
      {"Segments", R"({"segments": 7})", kSeven},
      {"None", R"({})", ""},
  };
  seed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    skill_->exec("DELETE FROM material_usage_events");
    // The task stays the same throughout, so without the clean-up above a row from an earlier case
    // would be overwritten instead of added.
    attach(plan_of(Json::array({item("m1", "s1")}), Json::parse(c.extra)));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].script_fingerprint, c.expected);
  }
}

// Task and slot together identify a row. Recording them again replaces the other columns, and
// slots the new plan does not mention are left alone.
TEST_F(MaterialUsageTest, RepeatedTasksOverwriteSlotBySlot) {
  seed();
  attach(plan_of(Json::array({item("m1", "s1"), item("m2", "s2")}), Json{{"script_fingerprint", "old"}}), "t",
         Json{{"draft_dir", "/d/first"}});
  // Moves the clock by 100 seconds so that the rewritten row can be told from the untouched one.
  set_time(1'700'000'100);
  // The second run fills only s1, with another material: s2 keeps its row.
  const Json second = attach(plan_of(Json::array({item("m3", "s1")}), Json{{"script_fingerprint", "new"}}), "t",
                             Json{{"draft_dir", "/d/second"}});
  EXPECT_EQ(second["material_usage_recorded"], 1);
  // For s1 the library changes together with the material, from lib_001 to lib_002, and the time
  // and path are new as well.
  EXPECT_EQ(rows(), (std::vector<UsageRow>{
                        {"lib_002", "m3", "t", "s1", "", "new", "/d/second", micros(1'700'000'100)},
                        {"lib_001", "m2", "t", "s2", "", "old", "/d/first", micros(1'700'000'000)},
                    }));

  // Two items of one slot leave the later one and count both.
  const Json twice = attach(plan_of(Json::array({item("m1", "dup"), item("m2", "dup")})), "u");
  // The count is of items written, not of rows left: two writes to one slot report 2 but leave a
  // single row.
  EXPECT_EQ(twice["material_usage_recorded"], 2);
  // Rows are sorted by task, so the one for "u" comes after both rows of "t".
  EXPECT_EQ(rows().back().material_id, "m2");
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(MaterialUsageTest, UnknownMaterialsAreNotCounted) {
  seed();
  // The unknown material sits in the middle to show that it is passed over and the item after it
  // is still recorded.
  const Json result = attach(plan_of(Json::array({item("m1", "a"), item("ghost", "b"), item("m2", "c")})));
  EXPECT_EQ(result["material_usage_recorded"], 2);
  EXPECT_EQ(rows().size(), 2u);
}

// Each block gives two possible reasons or a half-finished write, and so pins down which check
// comes first: opening the database, then the task id, then the plan.
TEST_F(MaterialUsageTest, WarningsComeInTheirOrderAndWriteNothing) {
  const Json items = Json::array({item("m1", "s1")});
  {
    SCOPED_TRACE("UnopenableBeforeBlankTask");
    // A file in place of the data folder stops the database from opening. The task is blank as
    // well, so the text shows which of the two is reported.
    testing::write_file(app_data() / "sucai", "");
    const Json result = attach(Json::object(), "  ");
    ASSERT_TRUE(result.contains("material_usage_warning"));
    EXPECT_TRUE(result["material_usage_warning"].get<std::string>().starts_with("创建素材库目录失败："));
    EXPECT_FALSE(result.contains("material_usage_recorded"));
    // Has to go before seed(), which creates the folder of the same name.
    fs::remove(app_data() / "sucai");
  }
  seed();
  {
    SCOPED_TRACE("BlankTaskBeforeMissingPlan");
    const Json result = attach(Json::object(), " \t");
    EXPECT_EQ(result, (Json{{"ok", true}, {"material_usage_warning", "记录素材使用历史时缺少 task_id。"}}));
  }
  {
    SCOPED_TRACE("BlankTaskWithItems");
    EXPECT_EQ(attach(plan_of(items), "")["material_usage_warning"], "记录素材使用历史时缺少 task_id。");
  }
  {
    SCOPED_TRACE("FailingUpsertRollsBack");
    // Lets s1 through and refuses s2, so that the failure comes after a successful write in the
    // same batch.
    skill_->exec(
        "CREATE TRIGGER refuse_second BEFORE INSERT ON material_usage_events WHEN NEW.slot_id = 's2' "
        "BEGIN SELECT RAISE(ABORT, 'refused by fixture'); END");
    const Json result = attach(plan_of(Json::array({item("m1", "s1"), item("m2", "s2"), item("m3", "s3")})), "t",
                               Json{{"material_usage_recorded", 9}});
    // The count of 9 passed in is gone: a result carries either a count or a warning, and a stale
    // count must not survive a failure.
    EXPECT_EQ(result, (Json{{"material_usage_warning", "写入素材使用记录失败：refused by fixture"}}));
  }
  // The row for s1 had been inserted before the trigger fired, so an empty table shows that the
  // whole batch is one transaction.
  EXPECT_TRUE(rows().empty());
}

TEST_F(MaterialUsageTest, OnlyObjectResultsAreChangedButTheDatabaseIsCreatedAnyway) {
  Json array = Json::array({1, 2});
  // The result is an array, which has no place for a count or warning and is left as it was. The
  // database is opened before that matters.
  attach_material_usage_result(array, plan_of(Json::array({item("m1", "s1")})), "t", "/drafts");
  EXPECT_EQ(array, Json::array({1, 2}));
  EXPECT_TRUE(fs::exists(sucai_db_path()));

  fs::remove_all(app_data() / "sucai");
  const Json result = attach(Json{{"title", "no material plan"}});
  // A plan without items is no failure: the count is 0 and the database is created again.
  EXPECT_EQ(result["material_usage_recorded"], 0);
  EXPECT_TRUE(fs::exists(sucai_db_path()));
}

TEST_F(MaterialUsageTest, StatisticsGroupJoinAndOrder) {
  // Without any history the totals are zero and the unset library is reported as null, not left
  // out.
  EXPECT_EQ(dispatched("get_sucai_usage_stats", Json::object()),
            (Json{{"items", Json::array()}, {"library_id", nullptr}, {"total_usage_count", 0},
                  {"used_material_count", 0}}));
  seed();
  // m2 twice (latest at 300), m1 twice (latest at 200), m3 once.
  skill_->exec(
      "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES "
      "('lib_001', 'm1', 't1', 'a', 100), ('lib_001', 'm1', 't2', 'a', 200), "
      "('lib_001', 'm2', 't1', 'b', 300), ('lib_001', 'm2', 't2', 'b', 50), "
      "('lib_002', 'm3', 't1', 'c', 900)");
  // An event whose material is gone (written without foreign keys) is left out.
  skill_->exec("PRAGMA foreign_keys = OFF");
  skill_->exec(
      "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES "
      "('lib_001', 'vanished', 't1', 'z', 999)");

  // A null library means no filter. The order is by usage count and then by latest use: m2 and m1
  // both have two, and 300 beats 200. m3 comes last in spite of being used at 900, because it was
  // used once.
  const Json all = dispatched("get_sucai_usage_stats", Json{{"libraryId", nullptr}});
  ASSERT_EQ(all["items"].size(), 3u);
  EXPECT_EQ(all["items"][0], (Json{{"material_id", "m2"}, {"library_id", "lib_001"}, {"file_name", "2.mp4"},
                                   {"path", "/a/2.mp4"}, {"usage_count", 2}, {"last_used_at", 300}}));
  EXPECT_EQ(all["items"][1]["material_id"], "m1");
  EXPECT_EQ(all["items"][2]["material_id"], "m3");
  // Two, two and one. The event of the vanished material is missing from the totals as well as
  // from the list.
  EXPECT_EQ(all["total_usage_count"], 5);
  EXPECT_EQ(all["used_material_count"], 3);
  EXPECT_TRUE(all["library_id"].is_null());

  // The id is trimmed before it is used as a filter and before it is echoed back.
  const Json one = dispatched("get_sucai_usage_stats", Json{{"libraryId", " lib_002 "}});
  EXPECT_EQ(one["library_id"], "lib_002");
  ASSERT_EQ(one["items"].size(), 1u);
  EXPECT_EQ(one["total_usage_count"], 1);
  // A blank id is treated like null and covers both libraries.
  EXPECT_EQ(dispatched("get_sucai_usage_stats", Json{{"libraryId", "  "}})["used_material_count"], 3);
}

TEST_F(MaterialUsageTest, ClearingTakesOneLibraryOrAll) {
  seed();
  skill_->exec(
      "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES "
      "('lib_001', 'm1', 't1', 'a', 1), ('lib_001', 'm2', 't1', 'b', 1), ('lib_002', 'm3', 't1', 'c', 1)");
  // Both rows of lib_001 go and the one of lib_002 stays, which the clearing without a library
  // below then finds.
  EXPECT_EQ(dispatched("clear_sucai_usage_history", Json{{"libraryId", " lib_001 "}}),
            (Json{{"ok", true}, {"library_id", "lib_001"}, {"deleted_count", 2}}));
  // Clearing again is harmless and reports 0.
  EXPECT_EQ(dispatched("clear_sucai_usage_history", Json{{"libraryId", "lib_001"}})["deleted_count"], 0);
  EXPECT_EQ(dispatched("clear_sucai_usage_history", Json{{"libraryId", " "}}),
            (Json{{"ok", true}, {"library_id", nullptr}, {"deleted_count", 1}}));
  EXPECT_TRUE(rows().empty());

  skill_.reset();
  fs::remove_all(app_data() / "sucai");
  testing::write_file(app_data() / "sucai", "");
  // Calls the dispatcher directly because a rejected answer is expected here, and the message has
  // to be read from it.
  const auto answer = dispatcher_->call("clear_sucai_usage_history", Json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.message.starts_with("创建素材库目录失败：")) << answer.message;
}

}  // namespace
}  // namespace kanvo::material_store
