/*
 * Exercises the SQLite file behind the material store: creating and upgrading its schema, choosing
 * row ids, turning cells into JSON, cascading deletes and waiting for a write lock. Tests get a
 * connection from open(), which goes through open_sucai_db(), so schema work happens before any
 * row is written. add_library and add_source derive the root path and the fingerprint from the id,
 * and later lookups rely on those derived values. Sources always belong to lib_001, so that
 * library has to be inserted before the first source.
 */
#include "material_store/sucai_db.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sqlite::Database;
using testing::SucaiSkillStandIn;

class SucaiDbTest : public testing::TempAppDirTest {
 protected:
  // Each call gives the caller its own connection to the same file. Tests use that to check
  // reopening, and to let one connection hold a lock against another.
  Database open() {
    auto db = open_sucai_db();
    EXPECT_TRUE(db.has_value()) << db.error();
    return std::move(*db);
  }

  static std::set<std::string> schema_objects(Database& db, std::string_view type) {
    // An underscore is a wildcard in LIKE, so it is escaped here to match literally. The filter
    // drops the names SQLite reserves for itself, such as the automatic indexes behind primary
    // keys, which would otherwise show up in the index list.
    auto select = db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    EXPECT_TRUE(select.has_value());
    EXPECT_TRUE(select->bind(1, type).has_value());
    std::set<std::string> names;
    while (select->step().value_or(false)) names.insert(select->column_text(0));
    return names;
  }

  static std::vector<std::string> materials_columns(Database& db) {
    auto select = db.prepare("PRAGMA table_info(materials)");
    EXPECT_TRUE(select.has_value());
    std::vector<std::string> names;
    while (select->step().value_or(false)) names.push_back(select->column_text(1));
    return names;
  }

  // Stores the root path as /roots/ plus the id, so lib_004 is found under /roots/lib_004. It
  // returns void because gtest's ASSERT macros require that; a failed ASSERT leaves this helper,
  // not the calling test.
  void add_library(Database& db, std::string_view id) {
    auto insert = db.prepare(
        "INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES (?, 'n', ?, 1, 1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind_all(id, fmt::format("/roots/{}", id)).has_value());
    ASSERT_TRUE(insert->run().has_value()) << id;
  }

  // Stores the fingerprint as fp: plus the id, so src_0005 is found under fp:src_0005.
  void add_source(Database& db, std::string_view id) {
    auto insert = db.prepare(
        "INSERT INTO source_materials (id, library_id, original_path, fingerprint, created_at, updated_at) "
        "VALUES (?, 'lib_001', '/x', ?, 1, 1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind_all(id, fmt::format("fp:{}", id)).has_value());
    ASSERT_TRUE(insert->run().has_value()) << id;
  }
};

TEST_F(SucaiDbTest, FirstOpenCreatesFolderFileTablesAndIndexesAndSecondChangesNothing) {
  // Shows that the folder is absent before the open, so the open itself must have made it.
  EXPECT_FALSE(fs::exists(app_data() / "sucai"));
  EXPECT_EQ(sucai_db_path(), app_data() / "sucai" / "kanvo-sucai.db");
  {
    Database db = open();
    EXPECT_EQ(schema_objects(db, "table"),
              (std::set<std::string>{"libraries", "collections", "materials", "source_materials", "material_segments",
                                     "material_embeddings", "material_usage_events"}));
    EXPECT_EQ(schema_objects(db, "index"),
              (std::set<std::string>{"idx_sucai_collections_library", "idx_sucai_materials_library_collection",
                                     "idx_sucai_materials_embedding_status", "idx_sucai_embeddings_material",
                                     "idx_sucai_source_materials_library_status",
                                     "idx_sucai_source_materials_fingerprint", "idx_sucai_usage_library_used_at",
                                     "idx_sucai_usage_material_used_at", "idx_sucai_usage_script"}));
    // Adds the sizes of two sets, so the sum is zero only if the schema has neither views nor
    // triggers.
    EXPECT_EQ(schema_objects(db, "view").size() + schema_objects(db, "trigger").size(), 0u);
    // Pins the width of the table in a new file; adding a column to the schema means changing this
    // number.
    EXPECT_EQ(materials_columns(db).size(), 21u);
  }
  ASSERT_TRUE(fs::is_regular_file(sucai_db_path()));
  // Takes the whole file as bytes once the first connection has left its scope. A second open that
  // rewrote even a header field would make the comparison below fail.
  const std::string before = testing::read_file(sucai_db_path());
  { Database again = open(); }
  EXPECT_EQ(testing::read_file(sucai_db_path()), before);
}

TEST_F(SucaiDbTest, PlainFileWhereTheFolderBelongsFailsTheOpen) {
  // A plain file already holds the folder's name, so the directory cannot be created.
  testing::write_file(app_data() / "sucai", "not a folder");
  auto db = open_sucai_db();
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().starts_with("创建素材库目录失败：")) << db.error();
  // The message must be longer than its fixed prefix, which means some reason follows it.
  EXPECT_GT(db.error().size(), std::string("创建素材库目录失败：").size());
}

TEST_F(SucaiDbTest, OlderFileGainsBothColumnsWithEmptyTextInOldRows) {
  // The older file has to be in place before open(), so that the open meets an existing materials
  // table and must alter it instead of creating it.
  testing::build_older_sucai_db(sucai_db_path());
  Database db = open();
  const auto columns = materials_columns(db);
  // Guards the index below: size() is unsigned, so subtracting 2 from a smaller size would wrap to
  // a huge number.
  ASSERT_GE(columns.size(), 2u);
  // Added columns land at the end, in the order of the checks.
  EXPECT_EQ(columns[columns.size() - 2], "original_path");
  EXPECT_EQ(columns.back(), "original_file_name");
  // typeof tells an empty string from NULL, a difference that could be lost when both are read as
  // text.
  auto select = db.prepare(
      "SELECT original_path, original_file_name, typeof(original_path) FROM materials WHERE id = 'm_old'");
  ASSERT_TRUE(select.has_value());
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_text(0), "");
  EXPECT_EQ(select->column_text(1), "");
  EXPECT_EQ(select->column_text(2), "text");
  // The missing tables of the batch were made as well; a second open keeps the columns.
  EXPECT_EQ(schema_objects(db, "table").size(), 7u);
  // Runs while the first connection is still open; equal column lists mean that the upgrade did
  // not add the columns twice.
  Database again = open();
  EXPECT_EQ(materials_columns(again), columns);
}

TEST_F(SucaiDbTest, NextIdFollowsTheLargestWellFormedNumber) {
  struct Case {
    const char* name;
    SucaiIdFamily family;
    std::vector<std::string> ids;
    std::string expected;
  };
  // Ids compare as numbers and gaps stay unfilled: 1, 2 and 10 lead to lib_011. Zero padding is a
  // minimum width, three digits for libraries and four for sources and embeddings, so lib_999 is
  // followed by lib_1000. Ids that do not parse are skipped as if absent. A value just past 64
  // bits still counts, while 2 to the power of 128 is skipped, leaving src_0002 as the largest and
  // src_0003 as the next.
  const std::vector<Case> cases = {
      {"Empty", SucaiIdFamily::Library, {}, "lib_001"},
      {"Gap", SucaiIdFamily::Library, {"lib_001", "lib_002", "lib_010"}, "lib_011"},
      {"Widens", SucaiIdFamily::Library, {"lib_999"}, "lib_1000"},
      {"NotANumber", SucaiIdFamily::Library, {"lib_abc"}, "lib_001"},
      {"OtherCase", SucaiIdFamily::Library, {"LIB_005"}, "lib_001"},
      {"OtherSeparator", SucaiIdFamily::Library, {"lib-005"}, "lib_001"},
      {"SignAlone", SucaiIdFamily::Library, {"lib_+", "lib_"}, "lib_001"},
      {"Plus", SucaiIdFamily::Library, {"lib_+7"}, "lib_008"},
      {"Source", SucaiIdFamily::Source, {"src_0042"}, "src_0043"},
      {"Past64Bits", SucaiIdFamily::Source, {"src_18446744073709551615"}, "src_18446744073709551616"},
      // Every number the scan hands out is read back: the second one after the 64-bit edge too.
      {"SecondPast64Bits", SucaiIdFamily::Source, {"src_0002", "src_18446744073709551616"}, "src_18446744073709551617"},
      {"Past128Bits", SucaiIdFamily::Source, {"src_0002", "src_340282366920938463463374607431768211456"}, "src_0003"},
      {"Embedding", SucaiIdFamily::Embedding, {"emb_9999"}, "emb_10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs an empty database, since rows left from the previous one would raise the
    // largest number. The earlier connection ended with its loop pass.
    fs::remove_all(app_data() / "sucai");
    Database db = open();
    // Foreign keys require the parents first: an embedding needs a material, which needs a
    // library, and a source needs a library. The Library family gets no parent row, because a
    // seeded lib_001 would itself count in the scan.
    if (c.family == SucaiIdFamily::Embedding) {
      add_library(db, "lib_001");
      ASSERT_TRUE(db.exec("INSERT INTO materials (id, library_id, path, created_at, updated_at) "
                          "VALUES ('m1', 'lib_001', '/p', 1, 1)")
                      .has_value());
    } else if (c.family == SucaiIdFamily::Source) {
      add_library(db, "lib_001");
    }
    for (const auto& id : c.ids) {
      if (c.family == SucaiIdFamily::Library) add_library(db, id);
      if (c.family == SucaiIdFamily::Source) add_source(db, id);
      if (c.family == SucaiIdFamily::Embedding) {
        auto insert = db.prepare(
            "INSERT INTO material_embeddings (id, material_id, provider, model, source_text, source_hash, "
            "embedding_json, created_at, updated_at) VALUES (?, 'm1', 'p', 'm', 't', 'h', '[]', 1, 1)");
        ASSERT_TRUE(insert.has_value());
        ASSERT_TRUE(insert->bind(1, id).has_value());
        ASSERT_TRUE(insert->run().has_value());
      }
    }
    auto next = next_sucai_id(db, c.family);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(*next, c.expected);
  }
}

TEST_F(SucaiDbTest, ExistingOrNextReusesTheFoundRow) {
  Database db = open();
  add_library(db, "lib_004");
  constexpr std::string_view kByRoot = "SELECT id FROM libraries WHERE root_path = ?1 LIMIT 1";
  // The first lookup finds the row and returns its id unchanged. The second matches nothing, so
  // the numbering goes on from lib_004 to lib_005.
  EXPECT_EQ(existing_or_next_sucai_id(db, SucaiIdFamily::Library, kByRoot, {"/roots/lib_004"}).value(), "lib_004");
  EXPECT_EQ(existing_or_next_sucai_id(db, SucaiIdFamily::Library, kByRoot, {"/elsewhere"}).value(), "lib_005");

  // A lookup that cannot run must come back as an error. Treating it as "not found" would hand out
  // a new id for a row that may already exist.
  auto broken = existing_or_next_sucai_id(db, SucaiIdFamily::Library, "SELECT id FROM nowhere", {});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("读取已有素材编号失败：")) << broken.error();
}

TEST_F(SucaiDbTest, AllocatorAgreesWithAFreshScanThroughoutATransaction) {
  Database db = open();
  // The immediate transaction takes the write lock at once, so no other connection can add ids
  // between a scan and an allocation.
  auto tx = sqlite::ImmediateTransaction::begin(db);
  ASSERT_TRUE(tx.has_value());
  add_library(db, "lib_001");
  add_source(db, "src_0005");  // written earlier in the same transaction

  SucaiIdAllocator allocator(SucaiIdFamily::Source);
  constexpr std::string_view kByFingerprint =
      "SELECT id FROM source_materials WHERE library_id = ?1 AND fingerprint = ?2 LIMIT 1";
  // Starting from src_0005, the four rounds hand out src_0006 to src_0009. Each round scans before
  // it allocates, so both answers rest on the same rows.
  for (int round = 0; round < 4; ++round) {
    const std::string scanned = next_sucai_id(db, SucaiIdFamily::Source).value();
    // A known fingerprint takes no number.
    EXPECT_EQ(allocator.existing_or_next(db, kByFingerprint, {"lib_001", "fp:src_0005"}).value(), "src_0005");
    const std::string allocated = allocator.next(db).value();
    EXPECT_EQ(allocated, scanned);
    // Storing the row moves the next scan forward; without it the scan would repeat its number and
    // drift away from the allocator.
    add_source(db, allocated);
  }
  EXPECT_EQ(next_sucai_id(db, SucaiIdFamily::Source).value(), "src_0010");
  ASSERT_TRUE(tx->commit().has_value());
}

// A result of zero can mean an empty table as well as a failure. The last four checks cover a
// query that does not prepare, a surplus bound value, a missing row and a text result.
TEST_F(SucaiDbTest, RowCountGivesZeroOnEveryFailure) {
  Database db = open();
  add_library(db, "lib_001");
  EXPECT_EQ(row_count(db, "SELECT COUNT(*) FROM libraries"), 1);
  EXPECT_EQ(row_count(db, "SELECT COUNT(*) FROM libraries WHERE id = ?", std::string("lib_001")), 1);
  EXPECT_EQ(row_count(db, "SELECT COUNT(*) FROM nowhere"), 0);
  EXPECT_EQ(row_count(db, "SELECT COUNT(*) FROM libraries WHERE id = ?", 1, 2), 0);  // bad binding
  EXPECT_EQ(row_count(db, "SELECT id FROM libraries WHERE 0"), 0);                   // no row
  EXPECT_EQ(row_count(db, "SELECT 'seven'"), 0);                                      // not an integer
}

TEST_F(SucaiDbTest, CascadesFollowTheForeignKeys) {
  { Database db = open(); }
  SucaiSkillStandIn skill(sucai_db_path());
  skill.add_library({.id = "lib_001", .name = "A", .root_path = "/a"});
  skill.add_library({.id = "lib_002", .name = "B", .root_path = "/b"});
  skill.add_collection("c1", "lib_001", "cat");
  skill.add_collection("c2", "lib_002", "cat");
  skill.add_material({.id = "m1", .library_id = "lib_001", .collection_id = "c1", .path = "/a/1.mp4"});
  skill.add_material({.id = "m2", .library_id = "lib_002", .collection_id = "c2", .path = "/b/2.mp4"});
  skill.add_material({.id = "m3", .library_id = "lib_002", .collection_id = "c2", .path = "/b/3.mp4"});
  skill.add_segment("s2", "m2", 0, 1);
  skill.add_embedding({.id = "emb_0001", .material_id = "m2", .segment_id = "s2"});
  skill.add_embedding({.id = "emb_0002", .material_id = "m2"});
  skill.add_source({.id = "src_0001", .library_id = "lib_001", .original_path = "/x/1.mp4", .fingerprint = "f1"});
  // One event for each of the three materials, so the counts below show whose events were removed.
  skill.exec(
      "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES "
      "('lib_001', 'm1', 't', 's1', 1), ('lib_002', 'm2', 't', 's2', 1), ('lib_002', 'm3', 't', 's3', 1)");

  Database db = open();
  ASSERT_TRUE(db.exec("DELETE FROM libraries WHERE id = 'lib_001'").has_value());
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM collections WHERE library_id = 'lib_001'"), 0);
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM materials WHERE library_id = 'lib_001'"), 0);
  // No filter is needed, because the only source row belongs to lib_001.
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM source_materials"), 0);
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM material_usage_events WHERE library_id = 'lib_001'"), 0);

  // Takes the segment s2 and both embeddings along, the one tied to the segment and the one tied
  // to the material alone. Of the three events, m1's went with its library and m2's goes now,
  // which leaves m3's.
  ASSERT_TRUE(db.exec("DELETE FROM materials WHERE id = 'm2'").has_value());
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM material_segments"), 0);
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM material_embeddings"), 0);
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM material_usage_events"), 1);

  // Deleting a collection does not delete its materials: m3 stays and its collection_id becomes
  // NULL.
  ASSERT_TRUE(db.exec("DELETE FROM collections WHERE id = 'c2'").has_value());
  EXPECT_EQ(skill.count("SELECT COUNT(*) FROM materials WHERE id = 'm3' AND collection_id IS NULL"), 1);
}

TEST_F(SucaiDbTest, CellsBecomeJsonByTheirStorageClass) {
  Database db = open();
  // The column order here matches the indexes 0 to 7 in the cases. 9e999 is too large for a double
  // and becomes infinity, which JSON cannot express, so null is expected. The bytes 61 ff 62 are
  // an a, an invalid UTF-8 byte and a b; the bad byte turns into the replacement character.
  auto select = db.prepare(
      "SELECT 1.0, x'00ff', CAST(NULL AS INTEGER), CAST(x'61ff62' AS TEXT), 42, 'text', 9e999, -9e999");
  ASSERT_TRUE(select.has_value());
  ASSERT_EQ(select->step(), true);
  struct Case {
    const char* name;
    int column;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"Real", 0, Json(1.0)},
      {"Blob", 1, Json()},
      {"Null", 2, Json()},
      {"InvalidUtf8", 3, Json("a\xEF\xBF\xBD" "b")},
      {"Integer", 4, Json(42)},
      {"Text", 5, Json("text")},
      {"Infinite", 6, Json()},
      {"NegativeInfinite", 7, Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = sqlite_cell_to_json(*select, c.column);
    ASSERT_TRUE(cell.has_value()) << cell.error();
    EXPECT_EQ(*cell, c.expected);
    // Compares the type as well, since an integer and a float of equal value could pass the check
    // above.
    EXPECT_EQ(cell->type(), c.expected.type());
  }
  EXPECT_TRUE(sqlite_cell_to_json(*select, 0)->is_number_float());
  // The row has eight columns, so 8 and -1 are out of range. They must give errors, not the null
  // that a blob or NULL cell gives.
  EXPECT_FALSE(sqlite_cell_to_json(*select, 8).has_value());
  EXPECT_FALSE(sqlite_cell_to_json(*select, -1).has_value());
}

TEST_F(SucaiDbTest, FullPathJoinsRootAndTrimmedRelativePath) {
  struct Case {
    const char* name;
    std::string root;
    std::string relative;
    std::string path;
    std::string expected;
  };
  // The stored path is used only if the relative path is blank after trimming. Otherwise the
  // relative path is joined to the root without doubling a slash, and an absolute one replaces the
  // root altogether.
  const std::vector<Case> cases = {
      {"BlankRelative", "/lib", " \t ", "/stored/x.mp4", "/stored/x.mp4"},
      {"EmptyRelative", "/lib", "", "/stored/x.mp4", "/stored/x.mp4"},
      {"Joined", "/lib", "a/b.mp4", "/stored/x.mp4", "/lib/a/b.mp4"},
      {"Trimmed", "/lib", "  a/b.mp4 ", "", "/lib/a/b.mp4"},
      {"AbsoluteRelative", "/lib", "/elsewhere/c.mp4", "", "/elsewhere/c.mp4"},
      {"EmptyRoot", "", "a/b.mp4", "", "a/b.mp4"},
      {"RootWithSlash", "/lib/", "a.mp4", "", "/lib/a.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sucai_material_full_path(c.root, c.relative, c.path), c.expected);
  }
}

TEST_F(SucaiDbTest, WriterThatReadsFirstWaitsForAnotherConnectionsWriteLock) {
  { Database db = open(); }
  // The schema already exists at this point, so the later open can succeed while this connection
  // holds the write lock.
  Database holder = open();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").has_value());
  ASSERT_TRUE(holder.exec("INSERT INTO libraries (id, name, root_path, created_at, updated_at) "
                          "VALUES ('lib_001', 'held', '/held', 1, 1)")
                  .has_value());
  // Commits from a second thread, because the main thread is about to block on the same lock.
  std::thread release([&holder] {
    std::this_thread::sleep_for(400ms);
    (void)holder.exec("COMMIT");
  });

  const auto started = std::chrono::steady_clock::now();
  Database db = open();
  // Has to wait here until the holder commits. The id is read only after the lock is won, so the
  // scan sees the holder's lib_001 and gives lib_002; a scan made earlier would have picked
  // lib_001 as well.
  auto tx = sqlite::ImmediateTransaction::begin(db);
  std::string id;
  if (tx) {
    SucaiIdAllocator allocator(SucaiIdFamily::Library);
    id = allocator.next(db).value_or("");
    auto insert = db.prepare(
        "INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES (?, 'mine', '/mine', 1, 1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind(1, id).has_value());
    EXPECT_TRUE(insert->run().has_value());
    EXPECT_TRUE(tx->commit().has_value());
  }
  // The thread is joined before tx is asserted: a failed ASSERT returns from the test, and
  // destroying a joinable std::thread ends the process.
  release.join();
  ASSERT_TRUE(tx.has_value()) << tx.error();
  // The clock starts after the thread does, so part of its 400ms sleep may already have passed;
  // 300ms leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(id, "lib_002");
  EXPECT_EQ(row_count(db, "SELECT COUNT(*) FROM libraries"), 2);
}

}  // namespace
}  // namespace kanvo::material_store
