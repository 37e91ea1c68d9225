#include "material_store/sucai_delete.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_search/sucai_thumbnails.h"
#include "material_store/commands.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::SucaiSkillStandIn;

class SucaiDeleteTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    EXPECT_TRUE(open_sucai_db().has_value());
    skill_.emplace(sucai_db_path());
    lib_ = root() / "lib";
    fs::create_directories(lib_);
    skill_->add_library({.id = "lib_001", .name = "A", .root_path = display_path(lib_)});
  }

  fs::path file(const std::string& relative, std::string_view bytes = "media") {
    const fs::path path = lib_ / relative;
    testing::write_file(path, bytes);
    return path;
  }

  // By default the file is named by the library root plus the relative path. Passing an empty
  // relative path with a stored path makes the deletion fall back on the stored one. The library
  // row must already exist.
  void material(const std::string& id, const std::string& relative, const std::string& path = "",
                const std::string& library = "lib_001", const std::string& fingerprint = "") {
    skill_->add_material({.id = id, .library_id = library, .path = path, .relative_path = relative,
                          .fingerprint = fingerprint});
  }

  // Material, segment, vector and usage rows of one material, and its source row.
  void full_material(const std::string& id, const std::string& relative, const std::string& fingerprint) {
    // Gives the material four rows of its own, which rows_of counts. The source row is not among
    // them: it shares only the library and the fingerprint with the material, and an empty
    // fingerprint creates none.
    material(id, relative, "", "lib_001", fingerprint);
    skill_->add_segment(id + "-s", id, 0, 1);
    skill_->add_embedding({.id = "emb_" + id, .material_id = id, .segment_id = id + "-s"});
    skill_->exec(fmt::format("INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) "
                             "VALUES ('lib_001', '{}', 't', '{}', 1)",
                             id, id));
    if (!fingerprint.empty()) {
      skill_->add_source({.id = "src_" + id, .library_id = "lib_001", .original_path = "/in", .fingerprint = fingerprint,
                          .status = "completed"});
    }
  }

  // The thumbnail job's own table.
  void thumbnail_table() { skill_->exec(material_search::kMaterialThumbnailsTable); }

  // Needs thumbnail_table() to have run, because opening the store does not create this table.
  void thumbnail_row(const std::string& material_id, const fs::path& path) {
    skill_->exec(fmt::format("INSERT INTO material_thumbnails (material_id, source_fingerprint, path, updated_at) "
                             "VALUES ('{}', 'v1:0:0', '{}', 0)",
                             material_id, path.string()));
  }

  // Sums four tables: 4 after full_material, 1 after material alone, and 0 only when no table has
  // a row left.
  std::int64_t rows_of(const std::string& id) {
    return skill_->count(fmt::format(
        "SELECT (SELECT COUNT(*) FROM materials WHERE id = '{0}') + (SELECT COUNT(*) FROM material_segments "
        "WHERE material_id = '{0}') + (SELECT COUNT(*) FROM material_embeddings WHERE material_id = '{0}') + "
        "(SELECT COUNT(*) FROM material_usage_events WHERE material_id = '{0}')",
        id));
  }

  // The op parameter stands in for the removal of the media file, so a test can make that step
  // fail without touching the disk.
  Result<std::vector<std::string>> remove(const std::string& id, const RemoveFile& op = remove_material_file) {
    auto db = open_sucai_db();
    EXPECT_TRUE(db.has_value());
    return delete_material_with(*db, id, sucai_thumbnail_dir(), op);
  }

  // Writes the chosen columns out as text in id order, so two equal dumps mean that nothing in
  // them changed. Including status and updated_at also exposes a source that was marked deleted
  // and not restored.
  std::string dump() {
    std::string out;
    for (const char* sql : {"SELECT id, path, relative_path FROM materials ORDER BY id",
                            "SELECT id, status, updated_at FROM source_materials ORDER BY id",
                            "SELECT id FROM material_embeddings ORDER BY id", "SELECT id FROM material_segments ORDER BY id",
                            "SELECT material_id FROM material_usage_events ORDER BY id"}) {
      auto select = skill_->db().prepare(sql);
      while (select->step().value_or(false)) {
        for (int c = 0; c < select->column_count(); ++c) out += select->column_text(c) + "|";
        out += "\n";
      }
    }
    return out;
  }

  fs::path lib_;
  std::optional<SucaiSkillStandIn> skill_;
};

TEST_F(SucaiDeleteTest, CanonicalizeAllowMissingResolvesTheDeepestExistingAncestor) {
  fs::create_directories(root() / "real/sub");
  fs::create_symlink(root() / "real", root() / "alias");
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // its resolved form.
  const fs::path canonical_root = fs::canonical(root());
  struct Case {
    const char* name;
    fs::path input;
    std::optional<fs::path> expected;
    std::string message;
  };
  // The part that exists is resolved and the missing rest is appended: for alias/sub/new/file.mp4,
  // alias/sub becomes real/sub and new/file.mp4 follows. A missing path that ends in two dots is
  // refused instead of being folded into its parent, and a bare relative name has no parent to
  // check.
  const std::vector<Case> cases = {
      {"Existing", root() / "real/sub", canonical_root / "real/sub", ""},
      {"MissingUnderLink", root() / "alias/sub/new/file.mp4", canonical_root / "real/sub/new/file.mp4", ""},
      {"OnlyRootExists", "/kanvo-missing-top/a/b", fs::path("/kanvo-missing-top/a/b"), ""},
      {"MissingEndingInDotDot", root() / "real/missing/..", std::nullopt, "No such file or directory"},
      {"RelativeWithNothingAbove", "kanvo-missing-relative", std::nullopt, "没有可验证的父目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = canonicalize_allow_missing(c.input);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST_F(SucaiDeleteTest, DeletesRowsFileAndMarksTheSourceDeleted) {
  const fs::path media = file("a/clip.mp4");
  full_material("m1", "a/clip.mp4", "fp-1");
  full_material("m2", "a/other.mp4", "fp-2");
  file("a/other.mp4");
  // The spaces around the id show that the command trims it before the lookup.
  const auto answer = dispatcher_->call("delete_sucai_material", Json{{"materialId", " m1 "}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  const Json result = parse_json(answer.json).value();
  EXPECT_EQ(result["warnings"], Json::array());
  // The answer carries the state after the deletion, so only m2 is still listed.
  EXPECT_EQ(result["status"]["materials"].size(), 1u);
  EXPECT_FALSE(fs::exists(media));
  EXPECT_EQ(rows_of("m1"), 0);
  EXPECT_EQ(rows_of("m2"), 4);
  // The source row is kept and marked as deleted. The source of m2 has another fingerprint and
  // must keep its status.
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM source_materials WHERE id = 'src_m1' AND status = 'deleted' "
                          "AND updated_at > 1"),
            1);
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM source_materials WHERE id = 'src_m2' AND status = 'completed'"), 1);
}

TEST_F(SucaiDeleteTest, RefusalsLeaveRowsAndFilesAsTheyWere) {
  const fs::path outside = root() / "elsewhere/x.mp4";
  testing::write_file(outside, "x");
  file("inside.mp4");
  // The link points to a file inside the library, so the refusal comes from its being a link and
  // not from where it leads.
  fs::create_symlink(lib_ / "inside.mp4", lib_ / "link.mp4");
  file("shared/one.mp4");
  skill_->add_library({.id = "lib_empty", .name = "E", .root_path = ""});
  skill_->add_library({.id = "lib_rel", .name = "R", .root_path = "relative/lib"});
  material("up", "../other.mp4");
  material("out", "", display_path(outside));
  // Names the library folder itself, once by stored path and once, in the next row, by a relative
  // dot. Neither may count as a file inside the library.
  material("itself", "", display_path(lib_));
  material("dotted", ".");
  material("link", "link.mp4");
  material("twin1", "shared/one.mp4");
  // Spells the path of twin1 differently, so comparing the stored text would miss that both rows
  // name one file.
  material("twin2", "./shared//one.mp4");
  material("noroot", "x.mp4", "", "lib_empty");
  material("relroot", "x.mp4", "", "lib_rel");
  struct Case {
    const char* id;
    std::string message;
  };
  // The last two entries have no row behind them: ghost is an unknown id, and the blank one is
  // refused as empty after trimming.
  const std::vector<Case> cases = {
      {"up", "素材相对路径超出素材库目录，已停止删除。"},
      {"out", fmt::format("素材文件不在素材库目录内，已停止删除：{}", display_path(outside))},
      {"itself", fmt::format("素材文件不在素材库目录内，已停止删除：{}", display_path(lib_))},
      {"dotted", fmt::format("素材文件不在素材库目录内，已停止删除：{}", display_path(lib_ / "."))},
      {"link", fmt::format("素材路径不是普通文件，已停止删除：{}", display_path(lib_ / "link.mp4"))},
      {"twin1", "其他素材记录仍引用同一个本地文件，已停止删除，避免损坏其他素材。"},
      {"twin2", "其他素材记录仍引用同一个本地文件，已停止删除，避免损坏其他素材。"},
      {"noroot", "素材库目录不是有效的绝对路径，已停止删除。"},
      {"relroot", "素材库目录不是有效的绝对路径，已停止删除。"},
      {"ghost", "没有找到要删除的素材。"},
      {"  ", "素材不能为空。"},
  };
  // One snapshot serves for all the refusals, so a change made by any of them shows up after the
  // loop.
  const std::string before = dump();
  for (const auto& c : cases) {
    auto result = remove(c.id);
    ASSERT_FALSE(result.has_value()) << c.id;
    EXPECT_EQ(result.error(), c.message) << c.id;
  }
  EXPECT_EQ(dump(), before);
  for (const fs::path& kept : {outside, lib_ / "inside.mp4", lib_ / "shared/one.mp4"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // The link must survive as well as its target, which is checked above.
  EXPECT_TRUE(fs::is_symlink(lib_ / "link.mp4"));

  // Once the twin row is gone by other means, the other one can go with the file.
  skill_->exec("DELETE FROM materials WHERE id = 'twin1'");
  auto twin = remove("twin2");
  ASSERT_TRUE(twin.has_value()) << twin.error();
  EXPECT_FALSE(fs::exists(lib_ / "shared/one.mp4"));
}

TEST_F(SucaiDeleteTest, HardLinksAreDistinctFiles) {
  const fs::path first = file("h/first.mp4");
  // Both names lead to the same data, yet they resolve to different paths, so the shared-file
  // check does not stop the deletion. Removing one name leaves the data reachable through the
  // other.
  fs::create_hard_link(first, lib_ / "h/second.mp4");
  material("first", "h/first.mp4");
  material("second", "h/second.mp4");
  ASSERT_TRUE(remove("first").has_value());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(lib_ / "h/second.mp4"));
}

TEST_F(SucaiDeleteTest, MissingFileStillDeletesTheRows) {
  // The file is never written, so there is nothing to remove. The rows still go and the source is
  // still marked.
  full_material("gone", "missing/clip.mp4", "fp-gone");
  material("same", "missing/clip.mp4");  // names the same missing file: no shared-file check
  auto result = remove("gone");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(rows_of("gone"), 0);
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM source_materials WHERE status = 'deleted'"), 1);
}

TEST_F(SucaiDeleteTest, ThumbnailsAreCleanedAfterTheCommitAsWarnings) {
  const fs::path thumbs = sucai_thumbnail_dir();
  {
    // Runs before the thumbnail table exists: its absence must cause neither an error nor a
    // warning.
    SCOPED_TRACE("NoThumbnailTable");
    file("t0.mp4");
    material("t0", "t0.mp4");
    auto result = remove("t0");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->empty());
  }
  thumbnail_table();
  testing::write_file(thumbs / "own.jpg", "j");
  testing::write_file(thumbs / "shared.jpg", "j");
  const fs::path stray = root() / "stray.jpg";
  testing::write_file(stray, "j");
  struct Case {
    const char* id;
    fs::path thumbnail;
    std::optional<std::string> warning;
    bool file_stays;
  };
  // A thumbnail is removed only if it lies in the thumbnail folder and no other material uses it.
  // t2 shares its file with keeper and t3 points outside the folder, so both files stay and a
  // warning is given. t4's file was never made, which counts as already cleaned.
  const std::vector<Case> cases = {
      {"t1", thumbs / "own.jpg", std::nullopt, false},
      {"t2", thumbs / "shared.jpg", "素材已删除，但缩略图缓存未清理：其他素材仍引用此缓存，已保留。", true},
      {"t3", stray,
       fmt::format("素材已删除，但缩略图缓存未清理：缓存路径不在预期目录内或不是普通文件：{}", stray.string()), true},
      {"t4", thumbs / "never-made.jpg", std::nullopt, false},
  };
  file("keeper.mp4");
  material("keeper", "keeper.mp4");
  // Has to be in place before the loop, so that shared.jpg still has another user when t2 is
  // deleted.
  thumbnail_row("keeper", thumbs / "shared.jpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    file(std::string(c.id) + ".mp4");
    material(c.id, std::string(c.id) + ".mp4");
    thumbnail_row(c.id, c.thumbnail);
    auto result = remove(c.id);
    ASSERT_TRUE(result.has_value()) << result.error();
    // An empty warning list is turned into nullopt so that it can be compared with the expected
    // value; otherwise the first warning is taken.
    EXPECT_EQ(result->empty() ? std::nullopt : std::optional<std::string>(result->front()), c.warning);
    EXPECT_EQ(fs::exists(c.thumbnail), c.file_stays);
    // The thumbnail row goes in every case, even where the image file is kept.
    EXPECT_EQ(skill_->count(fmt::format("SELECT COUNT(*) FROM material_thumbnails WHERE material_id = '{}'", c.id)), 0);
  }
}

TEST_F(SucaiDeleteTest, FailedRemovalRollsBackAndKeepsTheRows) {
  const fs::path media = file("r/clip.mp4");
  full_material("m1", "r/clip.mp4", "fp-1");
  const std::string before = dump();
  // Reports a failure without touching the file, so the transaction has to be undone and the media
  // must still be there.
  auto result = remove("m1", [](const fs::path&) { return std::make_error_code(std::errc::permission_denied); });
  ASSERT_FALSE(result.has_value());
  // The message names the resolved path, which can differ from the one the test wrote if the
  // temporary folder is reached through a link.
  EXPECT_EQ(result.error(), fmt::format("删除素材文件失败，数据库记录已保留：{}，Permission denied",
                                        display_path(fs::canonical(media))));
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(fs::exists(media));
}

TEST_F(SucaiDeleteTest, CommitFailureIsNamedAndARetryCompletesTheDeletion) {
  const fs::path media = file("c/clip.mp4");
  full_material("m1", "c/clip.mp4", "fp-1");
  // This material has no file on disk. Its failed commit loses nothing, and so it gets a different
  // message from m1's, whose file is already gone.
  full_material("m2", "c/missing.mp4", "fp-2");
  // The trigger leaves a row that breaks a deferred foreign key, so COMMIT itself fails.
  skill_->exec(
      "CREATE TABLE commit_guard (x TEXT REFERENCES libraries(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER break_commit AFTER DELETE ON materials BEGIN INSERT INTO commit_guard VALUES ('nope'); END;");
  const std::string before = dump();
  auto removed = remove("m1");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "素材文件已删除，但数据库提交失败：FOREIGN KEY constraint failed。请重试删除以清理残留记录。");
  EXPECT_FALSE(fs::exists(media));
  auto nothing = remove("m2");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), "素材删除记录提交失败：FOREIGN KEY constraint failed");
  // SQLite leaves the transaction open when a deferred key fails the COMMIT, so the old rows are
  // back only because it was rolled back afterwards.
  EXPECT_EQ(dump(), before);

  skill_->exec("DROP TRIGGER break_commit");
  // The retry finds the rows but no file, as in the missing-file test, and can now commit.
  ASSERT_TRUE(remove("m1").has_value());
  EXPECT_EQ(rows_of("m1"), 0);
}

}  // namespace
}  // namespace kanvo::material_store
