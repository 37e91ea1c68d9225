/*
 * Checks creating, upserting, deleting and clearing material libraries, looking at both the
 * database rows and the folders on disk. Tests seed rows through skill(), run a command by name,
 * then count rows and inspect files. Deletion gets the most attention: rows are removed first and
 * as a unit, and the folder follows only if it lies inside the base folder and overlaps no other
 * library. Tests that check timestamps replace the clock with a fixed time before running the
 * command.
 */
#include "material_store/sucai_library.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_status.h"
#include "material_store/sucai_storage.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class SucaiLibraryTest : public StoreCommandTest {
 protected:
  // Where new libraries go until write_sucai_libraries_dir chooses another base.
  fs::path base() const { return app_data() / "sucai" / "libraries"; }

  // A library with a material, a segment, a vector, a usage record, a collection and a source.
  void full_library(const std::string& id, const fs::path& root) {
    // Row ids are built from the library id, so two seeded libraries do not collide and rows_of
    // can rebuild the material id "m_" + id.
    skill().add_library({.id = id, .name = id, .root_path = display_path(root)});
    skill().add_collection("c_" + id, id, "分组");
    skill().add_material({.id = "m_" + id, .library_id = id, .path = display_path(root / "a.mp4")});
    skill().add_segment("s_" + id, "m_" + id, 0.0, 1.0);
    skill().add_embedding({.id = "e_" + id, .material_id = "m_" + id, .source_hash = "h"});
    skill().add_source({.id = "src_" + id, .library_id = id, .original_path = "/x", .fingerprint = "fp"});
    skill().exec("INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES ('" +
                 id + "', 'm_" + id + "', 't', 's_" + id + "', 1)");
  }

  // Returns 7 for a library seeded by full_library, one row in each table, and 0 once nothing is
  // left. Segments and vectors are counted by material id and not through a join, so rows orphaned
  // by an incomplete delete would still show up.
  std::int64_t rows_of(const std::string& id) {
    std::int64_t total = 0;
    for (const char* sql : {"SELECT COUNT(*) FROM libraries WHERE id = '{}'",
                            "SELECT COUNT(*) FROM collections WHERE library_id = '{}'",
                            "SELECT COUNT(*) FROM materials WHERE library_id = '{}'",
                            "SELECT COUNT(*) FROM material_segments WHERE material_id = 'm_{}'",
                            "SELECT COUNT(*) FROM material_embeddings WHERE material_id = 'm_{}'",
                            "SELECT COUNT(*) FROM source_materials WHERE library_id = '{}'",
                            "SELECT COUNT(*) FROM material_usage_events WHERE library_id = '{}'"}) {
      // The SQL comes from a loop variable, which fmt cannot check at compile time, so it has to
      // be wrapped in fmt::runtime.
      total += skill().count(fmt::format(fmt::runtime(sql), id));
    }
    return total;
  }

  Json remove(const std::string& id) { return dispatched("delete_sucai_library", Json{{"libraryId", id}}); }

};

TEST(SucaiLibraryFolderName, Sanitises) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Separators, reserved characters and control characters become underscores, then dots, spaces,
  // underscores and control characters are cut from both ends: the trailing ?"<>| leaves nothing
  // behind, and " ._. " ends up empty. Dots inside a name stay, as in "a..b". The wide space
  // U+3000 and the no-break space are kept even at the ends.
  const std::vector<Case> cases = {
      {"Travel", "Travel"},
      {"a/b:c", "a_b_c"},
      {"..hidden..", "hidden"},
      {"a\tb", "a_b"},
      {"\tTab\n", "Tab"},
      {"x\\y*z?\"<>|", "x_y_z"},
      {"del\x7f" "c1\xc2\x85" "end", "del_c1_end"},
      {" ._. ", ""},
      {"...", ""},
      {"\u3000旅行\u00a0", "\u3000旅行\u00a0"},
      {"a..b", "a..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_sucai_library_folder_name(c.input), c.output);
  }
}

TEST_F(SucaiLibraryTest, CreateMakesAFolderAndRowAndTheNextFreeNameForTheSameName) {
  const Json first = dispatched("create_sucai_library", Json{{"name", "  Travel  "}});
  EXPECT_EQ(first["library_id"], "lib_001");
  EXPECT_EQ(first["root_path"], display_path(base() / "Travel"));
  EXPECT_TRUE(fs::is_directory(base() / "Travel"));
  ASSERT_EQ(first["status"]["libraries"].size(), 1u);
  EXPECT_EQ(first["status"]["libraries"][0]["name"], "Travel");
  EXPECT_EQ(first["status"]["libraries"][0]["description"], "");

  // Names need not be unique, but folders must be: the second library keeps the name "Travel" in
  // its row and gets the folder Travel-2.
  const Json second = dispatched("create_sucai_library", Json{{"name", "Travel"}});
  EXPECT_EQ(second["library_id"], "lib_002");
  EXPECT_EQ(second["root_path"], display_path(base() / "Travel-2"));
  EXPECT_TRUE(fs::is_directory(base() / "Travel-2"));
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries WHERE name = 'Travel'"), 2);

  const auto answer = call("create_sucai_library", Json{{"name", "Keys"}});
  ASSERT_TRUE(answer.resolved);
  // Looks at the raw text because the order of keys cannot be seen through lookups by name.
  EXPECT_TRUE(answer.json.starts_with("{\"library_id\":")) << answer.json;
}

TEST_F(SucaiLibraryTest, CreateSanitisesNamesAndRefusesEmptyOnes) {
  EXPECT_EQ(dispatched("create_sucai_library", Json{{"name", "a/b:c"}})["root_path"], display_path(base() / "a_b_c"));
  // Only the folder name is sanitised; the row keeps the name as it was typed.
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries WHERE name = 'a/b:c'"), 1);
  struct Case {
    const char* name;
    const char* message;
  };
  // The two messages tell apart a name that is blank from the start and one that has characters
  // but sanitises to nothing.
  for (const auto& c : std::vector<Case>{{"...", "素材库名称不能只包含特殊字符。"},
                                         {" ._ . ", "素材库名称不能只包含特殊字符。"},
                                         {"  \t ", "素材库名称不能为空。"}}) {
    SCOPED_TRACE(c.name);
    const auto answer = call("create_sucai_library", Json{{"name", c.name}});
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
}

TEST_F(SucaiLibraryTest, TakenEntriesAreSkippedUntilNoneIsLeft) {
  // A plain file takes a name just as a folder does, so the first library moves on to Travel-2.
  write_file(base() / "Travel", "a file, not a folder");
  EXPECT_EQ(dispatched("create_sucai_library", Json{{"name", "Travel"}})["root_path"],
            display_path(base() / "Travel-2"));
  // The link points nowhere, so fs::exists, which follows links, would call the name free. The
  // search has to look at the link itself and go on to Travel-4.
  fs::create_symlink(base() / "nowhere", base() / "Travel-3");
  EXPECT_EQ(unique_sucai_library_dir_in(base(), "Travel").value(), base() / "Travel-4");

  // Suffixes stop at 999. With Travel, Travel-2 and Travel-3 already taken, filling 4 to 999
  // leaves no candidate and creation must give up with an error.
  for (int n = 4; n <= 999; ++n) write_file(base() / fmt::format("Travel-{}", n), "");
  const auto answer = call("create_sucai_library", Json{{"name", "Travel"}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "无法生成可用的素材库目录。");
}

TEST_F(SucaiLibraryTest, CreateUsesTheChosenBaseFolderAndReportsWhenItCannotBeMade) {
  ASSERT_TRUE(write_sucai_libraries_dir(root() / "chosen/base").has_value());
  EXPECT_EQ(dispatched("create_sucai_library", Json{{"name", "Clips"}})["root_path"],
            display_path(root() / "chosen/base/Clips"));

  ASSERT_TRUE(write_sucai_libraries_dir(root() / "blocked/base").has_value());
  // The file is written after the setting is stored, so the failure comes from creating the base
  // folder while making the library.
  write_file(root() / "blocked", "a file where a folder belongs");
  const auto answer = call("create_sucai_library", Json{{"name", "Clips"}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.message.starts_with("创建素材库根目录失败：")) << answer.message;
}

TEST_F(SucaiLibraryTest, UpsertKeysOnTheRootTextAndKeepsCreatedAt) {
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(100)); });
  const Json first = dispatched("upsert_sucai_library",
                                Json{{"name", " 旧名 "}, {"rootPath", " /media/clips "}, {"description", " 说明 "}});
  ASSERT_EQ(first["libraries"].size(), 1u);
  EXPECT_EQ(first["libraries"][0]["root_path"], "/media/clips");
  // The root path is trimmed before it is stored and compared, while the description keeps its
  // outer spaces.
  EXPECT_EQ(first["libraries"][0]["description"], " 说明 ");

  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(200)); });
  const Json second =
      dispatched("upsert_sucai_library", Json{{"name", "新名"}, {"rootPath", "/media/clips"}, {"description", "新的"}});
  ASSERT_EQ(second["libraries"].size(), 1u);
  EXPECT_EQ(second["libraries"][0]["id"], "lib_001");
  EXPECT_EQ(second["libraries"][0]["name"], "新名");
  EXPECT_EQ(second["libraries"][0]["description"], "新的");
  // Times are stored in microseconds, so second 100 becomes 100'000'000. The second upsert moves
  // updated_at to second 200 but leaves created_at alone.
  EXPECT_EQ(skill().count("SELECT created_at FROM libraries WHERE id = 'lib_001'"), 100'000'000);
  EXPECT_EQ(skill().count("SELECT updated_at FROM libraries WHERE id = 'lib_001'"), 200'000'000);
  // Upserting only records the path; it does not create the folder.
  EXPECT_FALSE(fs::exists("/media/clips"));

  // An absent or null description empties the one stored before.
  for (const bool null_description : {false, true}) {
    SCOPED_TRACE(null_description);
    // Stores a description again in each pass, so the empty one found below must come from the
    // second upsert.
    dispatched("upsert_sucai_library", Json{{"name", "n"}, {"rootPath", "/media/other"}, {"description", "有"}});
    Json args{{"name", "无说明"}, {"rootPath", "/media/other"}};
    if (null_description) args["description"] = nullptr;
    dispatched("upsert_sucai_library", args);
    EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries WHERE root_path = '/media/other' AND description = ''"), 1);
  }
  // Another text for a folder makes another library.
  dispatched("upsert_sucai_library", Json{{"name", "x"}, {"rootPath", "/media/clips/"}});
  // The three rows are /media/clips, /media/other and /media/clips/. The trailing slash is enough
  // to make a new key, because the path text is not normalised.
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries"), 3);

  for (const Json& args : {Json{{"name", "x"}, {"rootPath", "   "}}, Json{{"name", " "}, {"rootPath", "/a"}}}) {
    const auto answer = call("upsert_sucai_library", args);
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, "素材库名称和路径不能为空。");
  }
}

TEST_F(SucaiLibraryTest, DeleteOfAnUnknownIdSucceedsWithTheSnapshot) {
  const Json answer = remove(" lib_404 ");
  // Deleting a library that does not exist is no error: the answer holds the current status and no
  // other key. A blank id, by contrast, is refused.
  EXPECT_EQ(answer, (Json{{"status", get_sucai_db_status().value()}}));
  const auto blank = call("delete_sucai_library", Json{{"libraryId", "  "}});
  ASSERT_FALSE(blank.resolved);
  EXPECT_EQ(blank.message, "素材库不能为空。");
}

TEST_F(SucaiLibraryTest, DeleteRemovesEveryRowAndTheFolderInsideTheBase) {
  const fs::path inside = base() / "Inside";
  write_file(inside / "a.mp4", "v");
  const fs::path outside = root() / "elsewhere";
  write_file(outside / "b.mp4", "v");
  full_library("lib_001", inside);
  full_library("lib_002", outside);
  // Confirms the seed first, since a count of 0 after the delete would prove nothing if rows had
  // been missing from the start.
  ASSERT_EQ(rows_of("lib_001"), 7);

  const Json answer = remove("lib_001");
  EXPECT_EQ(rows_of("lib_001"), 0);
  EXPECT_EQ(rows_of("lib_002"), 7);
  EXPECT_FALSE(fs::exists(inside));
  ASSERT_EQ(answer["status"]["libraries"].size(), 1u);

  remove("lib_002");
  EXPECT_EQ(rows_of("lib_002"), 0);
  // The second library lies outside the base folder, so its rows go but its files stay on disk.
  EXPECT_TRUE(fs::exists(outside / "b.mp4"));
}

TEST_F(SucaiLibraryTest, AFailingStatementLeavesEveryRow) {
  const fs::path folder = base() / "Kept";
  write_file(folder / "a.mp4", "v");
  full_library("lib_001", folder);
  // The trigger makes one delete among several fail with a known text. All 7 rows must still be
  // there afterwards, so the deletes have to share one transaction that rolls back, and the folder
  // may be touched only once the rows are gone for good.
  skill().exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON source_materials BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
  const auto answer = call("delete_sucai_library", Json{{"libraryId", "lib_001"}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "删除待整理素材失败：磁盘已满");
  EXPECT_EQ(rows_of("lib_001"), 7);
  EXPECT_TRUE(fs::exists(folder / "a.mp4"));
}

TEST_F(SucaiLibraryTest, FoldersThatAreNotTheLibrarysAloneStay) {
  fs::create_directories(base() / "Shared/Nested");
  fs::create_directories(base() / "Parent/Child");
  fs::create_directories(base() / "Rel");
  struct Case {
    const char* name;
    std::string root;
    std::vector<std::string> other_roots;
    fs::path kept;
  };
  // In each case the library's row is deleted but its folder must survive. Removing the base would
  // take all libraries in it, and the form with a trailing separator shows that comparing plain
  // text is not enough. Overlap counts in both directions: a folder that contains another
  // library's root and one that lies inside it are both kept. A relative root is not resolved
  // against the working directory.
  const std::vector<Case> cases = {
      {"the base folder itself", display_path(base()), {}, base()},
      {"the base folder through a trailing separator", display_path(base()) + "/", {}, base()},
      {"another library's folder", display_path(base() / "Shared"), {display_path(base() / "Shared")},
       base() / "Shared"},
      {"holds another library's folder", display_path(base() / "Parent"), {display_path(base() / "Parent/Child")},
       base() / "Parent/Child"},
      {"lies in another library's folder", display_path(base() / "Shared/Nested"), {display_path(base() / "Shared")},
       base() / "Shared/Nested"},
      {"a relative root", "Rel", {}, base() / "Rel"},
  };
  const fs::path previous_cwd = fs::current_path();
  fs::current_path(base());  // a relative root would name base()/Rel from here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the case before, so that a folder is not kept merely because an earlier
    // library still claims it.
    skill().exec("DELETE FROM libraries");
    skill().add_library({.id = "lib_001", .name = "x", .root_path = c.root});
    int n = 2;
    for (const auto& other : c.other_roots) {
      skill().add_library({.id = fmt::format("lib_00{}", n++), .name = "o", .root_path = other});
    }
    remove("lib_001");
    EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries WHERE id = 'lib_001'"), 0);
    EXPECT_TRUE(fs::is_directory(c.kept));
  }
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // loop checks with EXPECT, which lets a failed check still reach this line.
  fs::current_path(previous_cwd);
}

TEST_F(SucaiLibraryTest, RemovalLeavesLinkTargetsAlone) {
  const fs::path target = root() / "precious";
  write_file(target / "keep.mp4", "v");
  write_file(root() / "single.mp4", "v");
  const fs::path folder = base() / "Linked";
  fs::create_directories(folder);
  // Removal must delete the links themselves and not follow them, or it would empty a folder
  // outside the library.
  fs::create_directory_symlink(target, folder / "to-folder");
  fs::create_symlink(root() / "single.mp4", folder / "to-file");
  skill().add_library({.id = "lib_001", .name = "x", .root_path = display_path(folder)});
  remove("lib_001");
  // symlink_status does not follow links, so this holds only if nothing at all is left under that
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(target / "keep.mp4"));
  EXPECT_TRUE(fs::exists(root() / "single.mp4"));
}

TEST_F(SucaiLibraryTest, AFailedRemovalIsReportedWithTheRowsGone) {
  const fs::path folder = base() / "Stuck";
  fs::create_directories(folder);
  skill().add_library({.id = "lib_001", .name = "x", .root_path = display_path(folder)});
  std::vector<fs::path> asked;
  // The injected remover records what it is asked to delete and reports a busy device without
  // touching the disk, which makes the failure repeatable on any machine.
  auto result = delete_sucai_library_with("lib_001", [&](const fs::path& path) {
    asked.push_back(path);
    return std::make_error_code(std::errc::device_or_resource_busy);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "删除素材库文件目录失败：" + std::make_error_code(std::errc::device_or_resource_busy).message());
  // The remover is called exactly once, with the canonical path.
  EXPECT_EQ(asked, std::vector<fs::path>{fs::canonical(folder)});
  // The rows are already gone when the folder is removed, so a failed removal does not bring the
  // library back. The caller gets an error while the folder is left on disk.
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM libraries"), 0);
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(SucaiLibraryTest, ClearsPendingFailedAndProcessingSourcesOnly) {
  skill().add_library({.id = "lib_001", .name = "x", .root_path = "/x", .updated_at = 7});
  skill().add_library({.id = "lib_002", .name = "y", .root_path = "/y", .updated_at = 7});
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"p1", "pending"},   {"p2", "pending"},   {"f1", "failed"},
      {"c1", "completed"}, {"c2", "completed"}, {"c3", "completed"},
  };
  for (const auto& [fp, status] : rows) {
    skill().add_source({.id = "src_" + fp, .library_id = "lib_001", .original_path = "/s", .fingerprint = fp,
                        .status = status});
  }
  skill().add_source({.id = "src_other", .library_id = "lib_002", .original_path = "/s", .fingerprint = "o"});
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(50)); });

  const Json first = dispatched("clear_sucai_pending_sources", Json{{"libraryId", " lib_001 "}});
  // The two pending rows and the failed one make 3; the three completed rows stay.
  EXPECT_EQ(first["cleared_count"], 3);
  EXPECT_TRUE(first.contains("status"));
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM source_materials WHERE library_id = 'lib_001'"), 3);
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM source_materials WHERE status = 'completed'"), 3);
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM source_materials WHERE library_id = 'lib_002'"), 1);
  // The cleared library is stamped with second 50 in microseconds, while the other one keeps its
  // seeded 7.
  EXPECT_EQ(skill().count("SELECT updated_at FROM libraries WHERE id = 'lib_001'"), 50'000'000);
  EXPECT_EQ(skill().count("SELECT updated_at FROM libraries WHERE id = 'lib_002'"), 7);

  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(90)); });
  EXPECT_EQ(dispatched("clear_sucai_pending_sources", Json{{"libraryId", "lib_001"}})["cleared_count"], 0);
  // A run that clears nothing leaves updated_at at second 50, although the clock now says 90.
  EXPECT_EQ(skill().count("SELECT updated_at FROM libraries WHERE id = 'lib_001'"), 50'000'000);

  // Unlike deletion, clearing reports an unknown library as an error.
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"lib_404", "素材库不存在。"}, {" ", "素材库不能为空。"}}) {
    const auto answer = call("clear_sucai_pending_sources", Json{{"libraryId", id}});
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, message);
  }
}

}  // namespace
}  // namespace kanvo::material_store
