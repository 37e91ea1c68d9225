/*
 * Moves the base folder of the material libraries with update_sucai_storage_dir and checks what
 * becomes of the copied files, the database rows, storage.json and the asset scope. library adds a
 * row through skill(), relocate sends the new folder to a dispatcher that knows the app handle,
 * and text_of, database_text and tree read the state back. The expectations follow the order of
 * the work: files are copied first, then storage.json is written, then the rows are changed, so
 * each failure test shows a different part already done. Faults come from a hook that stays set
 * until it is cleared, and the last two tests call the recursive copy directly.
 */
#include "material_store/sucai_relocate.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_storage.h"
#include "support/fake_platform.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingAssetScope;
using testing::write_file;

class SucaiRelocateTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    // Shared with the app handle, so a test can read the recorded folders or make the scope fail
    // while the command is using it.
    scope_ = std::make_shared<RecordingAssetScope>();
    app_.asset_scope = scope_;
    // A second dispatcher over the registry and runtime of the base fixture, this one with an app
    // injected. It holds a pointer to app_, whose scope is already set at this point.
    with_app_.emplace(registry_, runtime_, bridge::InjectedState{.app = &app_});
    // The current base has to exist on disk, because the refusal cases link to it and create a
    // folder inside it.
    fs::create_directories(base());
  }
  void TearDown() override {
    // Cleared first and in every case: the hook is not a member of the fixture, so a test that
    // ended early on an ASSERT would otherwise pass its fault on to the next one.
    set_relocation_fs_fault_for_testing(nullptr);
    // Must go before the base TearDown, as it was built on that fixture's registry and runtime.
    with_app_.reset();
    StoreCommandTest::TearDown();
  }

  // This is the base in force as long as storage.json does not exist, so the missing file serves
  // the tests as proof that no move was recorded.
  fs::path base() const { return app_data() / "sucai" / "libraries"; }
  fs::path config() const { return app_data() / "sucai" / "storage.json"; }

  // Adds only the row and creates no folder, which lets a test register a library whose folder is
  // missing. created_at decides which of two libraries with the same name keeps the plain one.
  void library(const std::string& id, const std::string& name, const fs::path& root, std::int64_t created_at) {
    skill().add_library({.id = id, .name = name, .root_path = display_path(root), .created_at = created_at});
  }

  // The text is passed on untouched, so quotes, blanks and relative paths reach the command.
  bridge::Answer relocate(const std::string& text) {
    return with_app_->call("update_sucai_storage_dir", Json{{"newBaseDir", text}});
  }
  Json relocated(const std::string& text) {
    const auto answer = relocate(text);
    // EXPECT and not ASSERT, because gtest allows ASSERT only in functions returning void. After a
    // refusal the caller gets a null value and the message is in the test output.
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? parse_json(answer.json).value() : Json();
  }

  std::string text_of(const std::string& sql) {
    auto select = skill().db().prepare(sql);
    EXPECT_TRUE(select.has_value());
    auto row = select->step();
    // A step can fail or find no row; both are reported together with the SQL. Only the first
    // column of the first row is read.
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return select->column_text(0);
  }

  // Every row of libraries and materials, to see that nothing changed.
  std::string database_text() {
    std::string out;
    // updated_at is part of the text, so a row that was rewritten with the same paths still shows
    // as changed. The fixed order makes two snapshots comparable as plain strings.
    for (const char* sql : {"SELECT id || '|' || root_path || '|' || updated_at FROM libraries ORDER BY id",
                            "SELECT id || '|' || path || '|' || relative_path || '|' || updated_at FROM materials "
                            "ORDER BY id"}) {
      auto select = skill().db().prepare(sql);
      EXPECT_TRUE(select.has_value());
      while (select->step().value_or(false)) out += select->column_text(0) + "\n";
    }
    return out;
  }

  static std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      std::string line = entry.path().lexically_relative(folder).string();
      // The link has to be tested first, since is_regular_file follows links and would list a
      // linked file as an ordinary one with its contents.
      if (entry.is_symlink()) line += " -> link";
      else if (entry.is_regular_file()) line += " = " + read_file(entry.path());
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  AppHandle app_;
  std::shared_ptr<RecordingAssetScope> scope_;
  // Declared after app_, so that it is destroyed before the handle it points to.
  std::optional<bridge::Dispatcher> with_app_;
};

TEST_F(SucaiRelocateTest, RefusesUnusableFolders) {
  const fs::path outside_lib = root() / "kept/Outside";
  write_file(outside_lib / "a.mp4", "v");
  library("lib_001", "Outside", outside_lib, 1);
  // A folder holding an existing library folder is never empty; one whose library folder is
  // missing can be.
  library("lib_002", "Missing", root() / "kept2/Missing", 2);
  // Reaches the current base under another name, so comparing the two texts would not be enough to
  // notice it.
  fs::create_directory_symlink(base(), root() / "base-link");
  write_file(root() / "hidden/.keep", "");
  fs::create_directories(base() / "inner");
  fs::create_directories(outside_lib / "empty-inner");
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // Quotes and blanks are stripped before the first check, which turns the pair of quotes into an
  // empty path. A file with a leading dot already makes a folder non-empty. kept2 does not exist
  // on disk, so looking for contents could not refuse it; it is the stored library path below it
  // that does.
  const std::vector<Case> cases = {
      {"blank", "  \"\" ", "保存目录不能为空。"},
      {"relative", "Movies/x", "请填写完整的保存目录路径。"},
      {"the current base", display_path(base()), "新的保存目录不能和当前保存目录相同。"},
      {"a link to the current base", display_path(root() / "base-link"), "新的保存目录不能和当前保存目录相同。"},
      {"inside the current base", display_path(base() / "inner"),
       "新的保存目录不能和当前保存目录互相包含，请选择一个空的独立目录。"},
      {"parent of the current base", display_path(base().parent_path()),
       "新的保存目录不能和当前保存目录互相包含，请选择一个空的独立目录。"},
      {"only a hidden file", display_path(root() / "hidden"), "请选择一个空目录作为素材库保存位置，避免与已有素材冲突。"},
      {"holds a library folder", display_path(root() / "kept2"),
       "新的保存目录不能和已有素材库目录互相包含，请选择一个空的独立目录。"},
      {"inside a library folder", display_path(outside_lib / "empty-inner"),
       "新的保存目录不能和已有素材库目录互相包含，请选择一个空的独立目录。"},
  };
  // Taken once before all cases, so a change made by any one of them shows at the end.
  const std::string rows = database_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = relocate(c.input);
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_EQ(database_text(), rows);
  EXPECT_TRUE(scope_->dirs().empty());
}

TEST_F(SucaiRelocateTest, InjectedProbeAndListingFailuresAreReported) {
  // Not created here: the refused attempts make it, and fs::is_empty further down would throw if
  // it were missing.
  const fs::path target = root() / "new";
  const std::string shown = display_path(target);
  const std::string busy = std::make_error_code(std::errc::read_only_file_system).message();
  for (const auto step : {RelocationFsStep::WriteProbe, RelocationFsStep::ListFolder}) {
    // The hook fails the chosen step for any path and answers an empty code for the others, which
    // means no fault.
    set_relocation_fs_fault_for_testing([step](RelocationFsStep at, const fs::path&) {
      return at == step ? std::make_error_code(std::errc::read_only_file_system) : std::error_code();
    });
    const auto answer = relocate(shown);
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, step == RelocationFsStep::WriteProbe
                                  ? "素材库保存目录不可写，请选择有权限的目录：" + shown + "，" + busy
                                  : "读取素材库保存目录失败：" + shown + "，" + busy);
  }
  set_relocation_fs_fault_for_testing(nullptr);
  // Neither left anything behind, so the folder is still empty and accepted.
  EXPECT_TRUE(fs::is_empty(target));
  relocated(shown);
}

TEST_F(SucaiRelocateTest, CopiesEveryLibraryAndRewritesItsRows) {
  const fs::path a = root() / "a/Travel";
  const fs::path b = root() / "b/Travel";
  write_file(a / "sub/one.mp4", "one");
  write_file(a / "two.jpg", "two");
  // Mode 0640, to be compared with the copy later.
  fs::permissions(a / "two.jpg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file(root() / "elsewhere.mp4", "x");
  fs::create_symlink(root() / "elsewhere.mp4", a / "link.mp4");
  write_file(b / "three.mp4", "three");
  // Added in the reverse order of created_at, so the order of insertion cannot be what gives
  // lib_001 the plain name.
  library("lib_002", "Travel", b, 20);
  library("lib_001", "Travel", a, 10);
  // The library row keeps the root as the test spells it, while m_below uses the canonical form.
  const std::string a_text = display_path(fs::canonical(a));
  // The three materials show where the new relative path comes from, in order of preference. A
  // filled relative_path wins even over an unrelated path (m_rel). A blank one is derived from the
  // path below the library root, giving sub/one.mp4 and ignoring file_name (m_below). A path
  // outside the root leaves only file_name (m_out).
  skill().add_material({.id = "m_rel", .library_id = "lib_001", .path = "/old/whatever.mp4",
                        .relative_path = "sub/one.mp4", .file_name = "one.mp4"});
  skill().add_material({.id = "m_below", .library_id = "lib_001", .path = a_text + "/sub/one.mp4",
                        .relative_path = "  ", .file_name = "ignored.mp4"});
  skill().add_material({.id = "m_out", .library_id = "lib_002", .path = "/somewhere/else/three.mp4",
                        .file_name = "three.mp4"});
  // Snapshots of the sources: the move copies, and the old folders have to stay as they were.
  const auto before_a = tree(a);
  const auto before_b = tree(b);

  const fs::path target = root() / "new base";
  const Json result = relocated("  \"" + display_path(target) + "\"  ");
  // Resolved only now, as the command created the folder.
  const fs::path canonical_target = fs::canonical(target);
  EXPECT_EQ(result["moved"], 2);
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_EQ(result["storage"]["library_base_dir"], display_path(canonical_target));
  EXPECT_EQ(result["status"]["libraries"].size(), 2u);
  EXPECT_EQ(sucai_libraries_dir(), canonical_target);
  EXPECT_EQ(scope_->dirs(), std::vector<fs::path>{canonical_target});

  // The older library gets the plain name; links are left out; permission bits are kept.
  EXPECT_EQ(tree(canonical_target / "Travel"), (std::vector<std::string>{"sub", "sub/one.mp4 = one", "two.jpg = two"}));
  EXPECT_EQ(tree(canonical_target / "Travel-2"), (std::vector<std::string>{"three.mp4 = three"}));
  EXPECT_EQ(fs::status(canonical_target / "Travel/two.jpg").permissions(), fs::status(a / "two.jpg").permissions());
  EXPECT_EQ(tree(a), before_a);
  EXPECT_EQ(tree(b), before_b);

  const std::string new_a = display_path(canonical_target / "Travel");
  EXPECT_EQ(text_of("SELECT root_path FROM libraries WHERE id = 'lib_001'"), new_a);
  EXPECT_EQ(text_of("SELECT root_path FROM libraries WHERE id = 'lib_002'"),
            display_path(canonical_target / "Travel-2"));
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm_rel'"),
            new_a + "/sub/one.mp4|sub/one.mp4");
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm_below'"),
            new_a + "/sub/one.mp4|sub/one.mp4");
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm_out'"),
            display_path(canonical_target / "Travel-2/three.mp4") + "|three.mp4");
  // A single distinct value over two libraries and three materials: the whole move uses one
  // timestamp.
  EXPECT_EQ(skill().count("SELECT COUNT(DISTINCT updated_at) FROM (SELECT updated_at FROM libraries UNION ALL "
                          "SELECT updated_at FROM materials)"),
            1);
}

TEST_F(SucaiRelocateTest, StoredPathsBelowARootReachedThroughALinkKeepTheirSubfolders) {
  const fs::path real = root() / "real/lib";
  write_file(real / "s1/a.mp4", "one");
  write_file(real / "s2/a.mp4", "two");
  // link leads to real, so the stored root link/lib and the folder real/lib are the same place
  // under two spellings.
  fs::create_directory_symlink(root() / "real", root() / "link");
  const fs::path stored = root() / "link/lib";
  library("lib_001", "lib", stored, 1);
  // Both materials have the file name a.mp4. If the stored root were resolved and the paths were
  // not, neither would lie below it, and both would fall back to the same a.mp4 in the new folder.
  skill().add_material({.id = "m1", .library_id = "lib_001", .path = display_path(stored / "s1/a.mp4"),
                        .file_name = "a.mp4"});
  skill().add_material({.id = "m2", .library_id = "lib_001", .path = display_path(stored / "s2/a.mp4"),
                        .file_name = "a.mp4"});
  // A relative root is never resolved against the working folder.
  library("lib_002", "rel", fs::path("rel/lib"), 2);
  skill().add_material({.id = "m3", .library_id = "lib_002", .path = "rel/lib/s3/b.mp4", .file_name = "b.mp4"});

  const Json result = relocated(display_path(root() / "new"));
  const fs::path target = fs::canonical(root() / "new");
  EXPECT_EQ(result["moved"], 2);
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm1'"),
            display_path(target / "lib/s1/a.mp4") + "|s1/a.mp4");
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm2'"),
            display_path(target / "lib/s2/a.mp4") + "|s2/a.mp4");
  EXPECT_EQ(read_file(target / "lib/s2/a.mp4"), "two");
  // The relative root is taken off as text, so rel/lib/s3/b.mp4 leaves s3/b.mp4, and the folder
  // itself counts as missing, which gives the warning below.
  EXPECT_EQ(text_of("SELECT relative_path FROM materials WHERE id = 'm3'"), "s3/b.mp4");
  EXPECT_EQ(result["warnings"], Json::array({"素材库目录不存在，已仅同步数据库路径：rel/lib"}));
}

TEST_F(SucaiRelocateTest, AFolderDifferingOnlyInCaseIsReallyCopied) {
  const fs::path old_folder = root() / "x/Travel";
  write_file(old_folder / "clip.mp4", "v");
  library("lib_001", "Travel", old_folder, 1);
  // On a case-sensitive file system x and X are two folders. A comparison ignoring case would take
  // old and new for the same one and leave the clip behind.
  const Json result = relocated(display_path(root() / "X"));
  EXPECT_EQ(result["moved"], 1);
  EXPECT_EQ(read_file(root() / "X/Travel/clip.mp4"), "v");
}

TEST_F(SucaiRelocateTest, MissingFoldersAndUnusableNamesStillMove) {
  const fs::path missing = root() / "gone/Lost";
  library("lib_001", "Lost", missing, 1);
  skill().add_material({.id = "m1", .library_id = "lib_001", .path = display_path(missing / "a.mp4")});
  // A folder name made only of dots is not taken over, and the library gets its name Clips
  // instead. For the next library neither ". ." nor "._." will do, so its folder is named after
  // the id.
  fs::create_directories(root() / "dots/...");
  library("lib_002", "Clips", root() / "dots/...", 2);
  fs::create_directories(root() / "more/. .");
  library("lib_003", "._.", root() / "more/. .", 3);

  const Json result = relocated(display_path(root() / "new"));
  const fs::path target = fs::canonical(root() / "new");
  EXPECT_EQ(result["warnings"], Json::array({"素材库目录不存在，已仅同步数据库路径：" + display_path(missing)}));
  // The library without a folder counts as moved too: its rows are rewritten and it gets an empty
  // folder in the new place.
  EXPECT_EQ(result["moved"], 3);
  EXPECT_TRUE(fs::is_empty(target / "Lost"));
  // m1 has neither relative_path nor file_name, so a.mp4 can come only from its path below the old
  // root, which works although that folder is gone.
  EXPECT_EQ(text_of("SELECT path || '|' || relative_path FROM materials WHERE id = 'm1'"),
            display_path(target / "Lost/a.mp4") + "|a.mp4");
  EXPECT_TRUE(fs::is_directory(target / "Clips"));
  EXPECT_TRUE(fs::is_directory(target / "lib_003"));
}

TEST_F(SucaiRelocateTest, NoLibrariesOnlyRecordsTheFolderAndAFailingScopeIsAWarning) {
  Json result = relocated(display_path(root() / "first"));
  EXPECT_EQ(result["moved"], 0);
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_EQ(sucai_libraries_dir(), fs::canonical(root() / "first"));

  // The scope is asked for the preview folder, and its refusal must not undo the move: the second
  // folder is recorded and the scope's own text ends up in the warning.
  scope_->fail_with("范围已满");
  result = relocated(display_path(root() / "second"));
  const std::string second = display_path(fs::canonical(root() / "second"));
  EXPECT_EQ(result["warnings"], Json::array({"允许素材库预览目录失败：" + second + "，范围已满"}));
  EXPECT_EQ(result["storage"]["library_base_dir"], second);
}

TEST_F(SucaiRelocateTest, AFailedCopyChangesNothingRecorded) {
  write_file(root() / "one/a.mp4", "a");
  write_file(root() / "two/b.mp4", "b");
  library("lib_001", "one", root() / "one", 1);
  library("lib_002", "two", root() / "two", 2);
  const std::string rows = database_text();
  // Fails only when the folder named "two" is created, which is after the older library "one" has
  // been copied.
  set_relocation_fs_fault_for_testing([](RelocationFsStep step, const fs::path& path) {
    return step == RelocationFsStep::CreateFolder && path.filename() == "two" ? std::make_error_code(std::errc::io_error)
                                                                               : std::error_code();
  });
  const auto answer = relocate(display_path(root() / "new"));
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "创建素材库目标目录失败：" + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(database_text(), rows);
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_TRUE(scope_->dirs().empty());

  set_relocation_fs_fault_for_testing(nullptr);
  // The copy of "one" is still there, so the same folder is now refused as not empty. A retry
  // after a failed copy needs another folder.
  const auto again = relocate(display_path(root() / "new"));
  ASSERT_FALSE(again.resolved);
  EXPECT_EQ(again.message, "请选择一个空目录作为素材库保存位置，避免与已有素材冲突。");
}

TEST_F(SucaiRelocateTest, AFailedRewriteRollsEveryRowBack) {
  write_file(root() / "one/a.mp4", "a");
  library("lib_001", "one", root() / "one", 1);
  skill().add_material({.id = "m1", .library_id = "lib_001", .path = display_path(root() / "one/a.mp4")});
  // RAISE(ABORT) takes back only the statement that fired the trigger and leaves the transaction
  // open. Changes made before it, such as the new root in libraries, vanish only through a real
  // rollback, which is why the snapshot covers both tables.
  skill().exec("CREATE TRIGGER refuse BEFORE UPDATE ON materials BEGIN SELECT RAISE(ABORT, '只读'); END");
  const std::string rows = database_text();
  const auto answer = relocate(display_path(root() / "new"));
  ASSERT_FALSE(answer.resolved);
  // The text raised by the trigger reaches the answer behind the command's own prefix.
  EXPECT_EQ(answer.message, "更新素材文件路径失败：只读");
  EXPECT_EQ(database_text(), rows);
  // storage.json was written before the rows, as the relocation's order has it.
  EXPECT_EQ(sucai_libraries_dir(), fs::canonical(root() / "new"));

  skill().exec("DROP TRIGGER refuse");
  // With storage.json already naming the new folder, it is now the current base, so trying the
  // same one again is refused even though the rows still point to the old place.
  const auto again = relocate(display_path(root() / "new"));
  ASSERT_FALSE(again.resolved);
  EXPECT_EQ(again.message, "新的保存目录不能和当前保存目录相同。");
}

TEST_F(SucaiRelocateTest, CopyWarnsAboutSingleEntriesAndGoesOn) {
  const fs::path source = root() / "src";
  write_file(source / "a.mp4", "a");
  write_file(source / "bad-kind.mp4", "k");
  write_file(source / "bad-entry.mp4", "e");
  write_file(source / "bad-copy.mp4", "c");
  write_file(source / "locked/x.mp4", "x");
  write_file(source / "open/y.mp4", "y");
  const std::string error = std::make_error_code(std::errc::permission_denied).message();
  // Four different steps fail, each for one name, so every warning can be traced to one entry. The
  // other steps and names pass.
  set_relocation_fs_fault_for_testing([](RelocationFsStep step, const fs::path& path) {
    const std::string name = path.filename().string();
    const bool hit = (step == RelocationFsStep::ReadKind && name == "bad-kind.mp4") ||
                     (step == RelocationFsStep::ReadEntry && name == "bad-entry.mp4") ||
                     (step == RelocationFsStep::CopyFile && name == "bad-copy.mp4") ||
                     (step == RelocationFsStep::ListFolder && name == "locked");
    return hit ? std::make_error_code(std::errc::permission_denied) : std::error_code();
  });
  std::vector<std::string> warnings;
  // Trouble with single entries ends up in the warnings, and the copy as a whole still succeeds.
  ASSERT_TRUE(copy_sucai_dir_recursive(source, root() / "dst", warnings).has_value());
  std::sort(warnings.begin(), warnings.end());
  // The message for an unreadable entry names no path, unlike the other three.
  std::vector<std::string> expected = {
      "读取素材库文件类型失败：" + display_path(source / "bad-kind.mp4") + "，" + error,
      "读取素材库目录项失败，已跳过：" + error,
      "复制素材文件失败，已跳过：" + display_path(source / "bad-copy.mp4") + "，" + error,
      "读取素材库目录失败，已跳过：" + display_path(source / "locked") + "，" + error,
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
  // "locked" is there but empty: its target folder was made although its contents could not be
  // listed. The three bad files are missing, and open was still copied after or before them,
  // whichever came first.
  EXPECT_EQ(tree(root() / "dst"), (std::vector<std::string>{"a.mp4 = a", "locked", "open", "open/y.mp4 = y"}));
}

TEST_F(SucaiRelocateTest, CopyRefusesATargetInsideItsSource) {
  const fs::path source = root() / "src";
  write_file(source / "a.mp4", "a");
  fs::create_directory_symlink(source, root() / "alias");
  // A target inside the source would make the copy run into its own output. alias/copy looks
  // separate by its text, but alias leads to src, so links must be resolved before comparing.
  for (const fs::path& target : {source / "inner/copy", root() / "alias/copy"}) {
    SCOPED_TRACE(target.string());
    std::vector<std::string> warnings;
    auto copied = copy_sucai_dir_recursive(source, target, warnings);
    ASSERT_FALSE(copied.has_value());
    EXPECT_TRUE(copied.error().starts_with("创建素材库目标目录失败：")) << copied.error();
    // The refusal comes before anything is created, so the source does not even gain an empty
    // folder.
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace kanvo::material_store
