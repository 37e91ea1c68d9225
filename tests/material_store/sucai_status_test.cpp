/*
 * Checks the snapshot of libraries and materials that get_sucai_db_status builds from the material
 * database. A test writes rows through skill(), reads them back with snapshot(), and some tests
 * ask again through the dispatcher, whose JSON must be equal to the direct call's. One test first
 * lays down looser tables with loose_schema(), so that rows can hold NULLs and types the snapshot
 * has to judge for itself. The remaining tests cover counts, order, the list limit, path building
 * and the wording of failures.
 */
#include "material_store/sucai_status.h"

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


class SucaiStatusTest : public StoreCommandTest {
 protected:
  // A failed call is recorded and turned into a null Json, so the test continues without reading a
  // value that is not there. The streamed error() is evaluated only when the expectation fails,
  // which is the only time there is an error to read.
  Json snapshot() {
    auto status = get_sucai_db_status();
    EXPECT_TRUE(status.has_value()) << status.error();
    return status.value_or(Json());
  }

  // The snapshot through the dispatcher; its answer must equal the direct call's.
  Json dispatched() {
    // The dispatcher hands its result back as JSON text, so it is parsed before anyone compares
    // it. A call that did not resolve gives null, which then also differs from the direct
    // snapshot.
    const auto answer = dispatcher_->call("get_sucai_db_status", Json::object());
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? parse_json(answer.json).value() : Json();
  }

  // Returns a reference into snap, so the caller must keep the snapshot in a variable for as long
  // as it uses the result. Looking up by id keeps the count checks independent of the order of the
  // list.
  static const Json& library(const Json& snap, std::string_view id) {
    for (const auto& l : snap["libraries"]) {
      if (l["id"] == id) return l;
    }
    // Static, so that the reference returned after a miss stays valid.
    static const Json none;
    ADD_FAILURE() << "no library " << id;
    return none;
  }

  // Tables without NOT NULL on the columns the snapshot refuses, as a careless writer's file.
  void loose_schema() {
    // SQLite creates a missing database file but not the folder it lies in.
    std::filesystem::create_directories(sucai_db_path().parent_path());
    auto db = sqlite::Database::open(sucai_db_path());
    // An ASSERT inside this helper leaves only the helper; the calling test carries on after it.
    ASSERT_TRUE(db.has_value());
    // libraries.name, materials.path and the time columns accept NULL here. The declared types
    // stay, because SQLite treats them as a preference and still stores text in an INTEGER column,
    // which is what the loose-row test uses.
    ASSERT_TRUE(db->exec(R"sql(
CREATE TABLE libraries (id TEXT PRIMARY KEY, name TEXT, root_path TEXT, description TEXT NOT NULL DEFAULT '',
  created_at INTEGER, updated_at INTEGER);
CREATE TABLE materials (id TEXT PRIMARY KEY, library_id TEXT, collection_id TEXT, path TEXT,
  relative_path TEXT NOT NULL DEFAULT '', file_name TEXT NOT NULL DEFAULT '', original_path TEXT,
  original_file_name TEXT, type TEXT NOT NULL DEFAULT 'unknown', duration_sec REAL, width INTEGER, height INTEGER,
  orientation TEXT NOT NULL DEFAULT '', fingerprint TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '',
  keywords_json TEXT NOT NULL DEFAULT '[]', quality_score REAL, analysis_status TEXT NOT NULL DEFAULT 'pending',
  embedding_status TEXT NOT NULL DEFAULT 'pending', created_at INTEGER, updated_at INTEGER);
)sql")
                    .has_value());
  }

};

TEST_F(SucaiStatusTest, EmptyDatabaseGivesEmptyArraysAndThePath) {
  const Json snap = snapshot();
  // The whole object is compared, so a member too many fails as well as one missing. An empty
  // table must give an empty array, not null.
  EXPECT_EQ(snap, (Json{{"collections", Json::array()},
                        {"db_path", display_path(sucai_db_path())},
                        {"libraries", Json::array()},
                        {"materials", Json::array()}}));
  EXPECT_EQ(dispatched(), snap);
  // The test wrote no row, yet the database file has to be there afterwards.
  EXPECT_TRUE(std::filesystem::exists(sucai_db_path()));
}

// lib_001 gets a mix of analysis and source statuses, lib_002 is fully done, and lib_003 stays
// empty. Their times are chosen so that both sort keys are needed to put them in order.
TEST_F(SucaiStatusTest, LibraryCountsFollowStatusesAndNewestChangeComesFirst) {
  skill().add_library({.id = "lib_001", .name = "旅行", .root_path = "/lib/a", .description = "d",
                       .created_at = 10, .updated_at = 30});
  skill().add_library({.id = "lib_002", .name = "B", .root_path = "/lib/b", .created_at = 20, .updated_at = 30});
  skill().add_library({.id = "lib_003", .name = "C", .root_path = "/lib/c", .created_at = 5, .updated_at = 40});
  skill().add_material({.id = "m1", .library_id = "lib_001", .path = "/p1", .analysis_status = "completed"});
  skill().add_material({.id = "m2", .library_id = "lib_001", .path = "/p2", .analysis_status = "pending"});
  skill().add_material({.id = "m3", .library_id = "lib_001", .path = "/p3", .analysis_status = "failed"});
  // Five analysed materials, all with vectors, leave nothing pending.
  for (int i = 0; i < 5; ++i) {
    // All five rows share the path /q and differ by id, n0 to n4. The library's counts must
    // therefore be per row, giving 5 and not 1.
    skill().add_material({.id = fmt::format("n{}", i), .library_id = "lib_002", .path = "/q",
                          .embedding_status = "completed"});
  }
  int n = 0;
  // One source per status, with ids src_0001 to src_0005 and fingerprints f1 to f5.
  for (const char* status : {"pending", "failed", "processing", "completed", "deleted"}) {
    ++n;
    skill().add_source({.id = fmt::format("src_{:04}", n), .library_id = "lib_001", .original_path = "/o",
                        .fingerprint = fmt::format("f{}", n), .status = status});
  }

  const Json snap = snapshot();
  ASSERT_EQ(snap["libraries"].size(), 3u);
  // updated_at descending, then created_at descending.
  EXPECT_EQ(snap["libraries"][0]["id"], "lib_003");
  // lib_001 and lib_002 tie at updated_at 30, so created_at decides and 20 goes before 10. lib_003
  // leads with 40 although its created_at of 5 is the lowest.
  EXPECT_EQ(snap["libraries"][1]["id"], "lib_002");
  EXPECT_EQ(snap["libraries"][2]["id"], "lib_001");

  // Of the three materials only m1 is analysed, so pending_count is 3 - 1 = 2, and the failed m3
  // is part of it. m1 has no vector, yet that does not make it pending. source_count takes all
  // five sources, the deleted one included, while pending_source_count is 3.
  EXPECT_EQ(library(snap, "lib_001"), (Json{{"id", "lib_001"},
                                           {"name", "旅行"},
                                           {"root_path", "/lib/a"},
                                           {"description", "d"},
                                           {"created_at", 10},
                                           {"updated_at", 30},
                                           {"collection_count", 0},
                                           {"material_count", 3},
                                           {"analyzed_count", 1},
                                           {"embedded_count", 0},
                                           {"pending_count", 2},
                                           {"source_count", 5},
                                           {"pending_source_count", 3}}));
  const Json& b = library(snap, "lib_002");
  EXPECT_EQ(b["material_count"], 5);
  EXPECT_EQ(b["analyzed_count"], 5);
  EXPECT_EQ(b["embedded_count"], 5);
  EXPECT_EQ(b["pending_count"], 0);
  // A library without rows in the other tables must still be listed, with counts of 0.
  const Json& c = library(snap, "lib_003");
  EXPECT_EQ(c["material_count"], 0);
  EXPECT_EQ(c["source_count"], 0);
  EXPECT_EQ(dispatched(), snap);
}

// One material more than the list holds: updated_at runs from 1000 for m0000 to 3000 for m2000, so
// m0000 is the oldest and the one to drop out.
TEST_F(SucaiStatusTest, MaterialListKeepsTheNewest2000AndCountsKeepAll) {
  skill().add_library({.id = "lib_001", .name = "A", .root_path = "/lib"});
  // One transaction around the inserts. Without it SQLite would commit each of the 2001 rows
  // separately, which is far slower.
  skill().exec("BEGIN");
  for (int i = 0; i < 2001; ++i) {
    skill().add_material({.id = fmt::format("m{:04}", i), .library_id = "lib_001", .path = "/p",
                          .updated_at = 1000 + i});
  }
  skill().exec("COMMIT");
  const Json snap = snapshot();
  // ASSERT, because the indexes 0 and 1999 below are valid only with this size.
  ASSERT_EQ(snap["materials"].size(), 2000u);
  EXPECT_EQ(snap["materials"][0]["id"], "m2000");
  EXPECT_EQ(snap["materials"][1999]["id"], "m0001");
  for (const auto& m : snap["materials"]) ASSERT_NE(m["id"], "m0000");
  // The count must come from the table and not from the shortened list, which would give 2000.
  EXPECT_EQ(library(snap, "lib_001")["material_count"], 2001);
}

// Two extremes: "full" sets nearly every value, "bare" only what it needs. The updated_at values
// 20 and 10 fix their order, so index 0 is "full" and index 1 is "bare".
TEST_F(SucaiStatusTest, MaterialObjectsCarryEveryMemberByItsRule) {
  skill().add_library({.id = "lib_001", .name = "A", .root_path = "/lib"});
  skill().add_collection("c1", "lib_001", "cat");
  skill().add_material({.id = "full", .library_id = "lib_001", .collection_id = "c1", .path = "/stored/a.mp4",
                        .relative_path = "sub/a.mp4", .file_name = "a.mp4", .original_path = "/orig/a.mp4",
                        .original_file_name = "a.mp4", .type = "video", .duration_sec = 2.5, .width = 1920,
                        .height = 1080, .orientation = "landscape", .summary = "海边", .keywords_json = "[\"海\",\"天\"]",
                        .quality_score = 0.75, .analysis_status = "completed", .embedding_status = "completed",
                        .updated_at = 20});
  skill().add_material({.id = "bare", .library_id = "lib_001", .path = "/stored/b.jpg", .type = "image",
                        .updated_at = 10});
  const Json snap = snapshot();
  ASSERT_EQ(snap["materials"].size(), 2u);
  // The path is the library's root joined with relative_path, /lib + sub/a.mp4, and not the stored
  // /stored/a.mp4. keywords_json stays a string holding JSON text and is not unfolded into an
  // array. collection_name is null even though the material points to the existing collection c1.
  EXPECT_EQ(snap["materials"][0], (Json{{"id", "full"},
                                        {"library_id", "lib_001"},
                                        {"collection_id", "c1"},
                                        {"path", "/lib/sub/a.mp4"},
                                        {"relative_path", "sub/a.mp4"},
                                        {"file_name", "a.mp4"},
                                        {"type", "video"},
                                        {"duration_sec", 2.5},
                                        {"width", 1920},
                                        {"height", 1080},
                                        {"orientation", "landscape"},
                                        {"summary", "海边"},
                                        {"keywords_json", "[\"海\",\"天\"]"},
                                        {"quality_score", 0.75},
                                        {"analysis_status", "completed"},
                                        {"embedding_status", "completed"},
                                        {"updated_at", 20},
                                        {"original_path", "/orig/a.mp4"},
                                        {"original_file_name", "a.mp4"},
                                        {"collection_name", nullptr}}));
  const Json& bare = snap["materials"][1];
  // With no relative_path to join to the root, the stored path is used as it is.
  EXPECT_EQ(bare["path"], "/stored/b.jpg");
  // Values left out of the row must appear as null members, not as 0 or an empty string.
  for (const char* key : {"collection_id", "duration_sec", "width", "height", "quality_score", "collection_name"}) {
    EXPECT_TRUE(bare[key].is_null()) << key;
  }
  EXPECT_EQ(bare["keywords_json"], "[]");
  // Keys in ascending order on the wire.
  const auto answer = dispatcher_->call("get_sucai_db_status", Json::object());
  ASSERT_TRUE(answer.resolved);
  // The search text starts at the opening brace, so it is found only if analysis_status is the
  // first member and collection_id follows it directly, with no blanks between. The value c1 ties
  // it to the "full" row.
  EXPECT_NE(answer.json.find("{\"analysis_status\":\"completed\",\"collection_id\":\"c1\""), std::string::npos);
}

TEST_F(SucaiStatusTest, OrphanMaterialIsListedWithoutARoot) {
  skill().add_library({.id = "lib_001", .name = "A", .root_path = "/lib"});
  // SQLite checks foreign keys per connection. With the check on, a declared reference to the
  // library "gone" would make the inserts below fail.
  skill().exec("PRAGMA foreign_keys = OFF");
  skill().add_material({.id = "rel", .library_id = "gone", .path = "/stored/r.mp4", .relative_path = "x/r.mp4",
                        .updated_at = 2});
  skill().add_material({.id = "abs", .library_id = "gone", .path = "/stored/a.mp4", .updated_at = 1});
  const Json snap = snapshot();
  ASSERT_EQ(snap["materials"].size(), 2u);
  // No library row means no root, so the relative path is returned alone. The second material has
  // no relative path and falls back to its stored one.
  EXPECT_EQ(snap["materials"][0]["path"], "x/r.mp4");
  EXPECT_EQ(snap["materials"][1]["path"], "/stored/a.mp4");
  // The unknown library id must not add an entry to the list of libraries.
  EXPECT_EQ(snap["libraries"].size(), 1u);
}

TEST_F(SucaiStatusTest, LooseRowsFollowTheNullAndTypeRules) {
  // Has to run before anything else creates these tables, since a plain CREATE TABLE fails on a
  // name that is already taken.
  loose_schema();
  skill().add_library({.id = "lib_001", .name = "A", .root_path = "/lib", .updated_at = 7});
  skill().add_material({.id = "m1", .library_id = "lib_001", .path = "/p", .original_path = std::nullopt,
                        .original_file_name = std::nullopt});
  Json snap = snapshot();
  ASSERT_EQ(snap["materials"].size(), 1u);
  // NULL in these two columns becomes an empty string, unlike collection_id or width, where NULL
  // stays null.
  EXPECT_EQ(snap["materials"][0]["original_path"], "");
  EXPECT_EQ(snap["materials"][0]["original_file_name"], "");

  // Times keep the type they were stored with.
  skill().exec("UPDATE libraries SET created_at = 1.5, updated_at = 'soon'");
  // SQLite converts a value for an INTEGER column only if nothing is lost, so 1.5 and 2.25 stay
  // REAL and 'soon' stays text.
  skill().exec("UPDATE materials SET updated_at = 2.25");
  snap = snapshot();
  EXPECT_EQ(snap["libraries"][0]["created_at"], 1.5);
  EXPECT_EQ(snap["libraries"][0]["updated_at"], "soon");
  EXPECT_EQ(snap["materials"][0]["updated_at"], 2.25);

  // An integer in a REAL column reads as a number; text in an INTEGER column fails the list.
  skill().exec("UPDATE materials SET duration_sec = 3");
  snap = snapshot();
  EXPECT_EQ(snap["materials"][0]["duration_sec"], 3.0);
  // A single bad value fails the whole call; the row is not skipped and no partial snapshot is
  // returned.
  skill().exec("UPDATE materials SET width = 'wide'");
  auto failed = get_sucai_db_status();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("读取素材列表失败：")) << failed.error();

  // width goes back to NULL, which is allowed, so that the failure can only come from the NULL
  // path.
  skill().exec("UPDATE materials SET width = NULL, path = NULL");
  failed = get_sucai_db_status();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("读取素材列表失败：")) << failed.error();

  // The material row is still broken at this point, yet the message is now about the libraries:
  // their failure is the one reported when both lists are bad.
  skill().exec("UPDATE libraries SET name = NULL");
  failed = get_sucai_db_status();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("读取素材库失败：")) << failed.error();
  const auto answer = dispatcher_->call("get_sucai_db_status", Json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, failed.error());
}

TEST_F(SucaiStatusTest, OpenFailureIsReturnedAsItIs) {
  // An ordinary file takes the name of the data folder, so the folder for the database cannot be
  // created. The message must begin with that step's own words, with no list-reading prefix before
  // it.
  testing::write_file(app_data() / "sucai", "");
  auto failed = get_sucai_db_status();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("创建素材库目录失败：")) << failed.error();
}

}  // namespace
}  // namespace kanvo::material_store
