/*
 * Writes rows into an existing database over one connection held for the object's lifetime. Each
 * add_ method binds its values to a fixed INSERT through run(), which prepares, binds and executes
 * it. A failing statement is recorded as a test failure and the method still returns normally, so
 * callers that must stop have to look at the test's failure state. build_older_sucai_db stands
 * apart and creates a database of its own with a smaller schema.
 */
#include "support/sucai_skill.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kanvo::testing {

namespace {

// The constructor needs a Database to initialise db_, so there is nothing to carry on with when
// opening fails: the failure is recorded and the process aborts.
sqlite::Database open_or_die(const std::filesystem::path& path) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWrite);
  if (!db) {
    ADD_FAILURE() << "opening " << path << ": " << db.error();
    std::abort();
  }
  // The result is a named local, so the database has to be moved out of it explicitly.
  return std::move(*db);
}

// Arguments bind to the ? marks from left to right, so their order must follow the column list of
// the statement.
template <class... Args>
void run(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error();
    return;
  }
  // Each stage returns on failure, so one bad row yields one message, from the first stage that
  // failed.
  if (auto bound = statement->bind_all(args...); !bound) {
    ADD_FAILURE() << sql << ": " << bound.error();
    return;
  }
  if (auto done = statement->run(); !done) ADD_FAILURE() << sql << ": " << done.error();
}

}  // namespace

SucaiSkillStandIn::SucaiSkillStandIn(const std::filesystem::path& db_path) : db_(open_or_die(db_path)) {}

void SucaiSkillStandIn::add_library(const SucaiLibraryRow& row) {
  run(db_,
      "INSERT INTO libraries (id, name, root_path, description, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      row.id, row.name, row.root_path, row.description, row.created_at, row.updated_at);
}

void SucaiSkillStandIn::add_source(const SucaiSourceRow& row) {
  run(db_,
      "INSERT INTO source_materials (id, library_id, original_path, file_name, type, fingerprint, status, "
      "error_message, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.id, row.library_id, row.original_path, row.file_name, row.type, row.fingerprint, row.status,
      row.error_message, row.created_at, row.updated_at);
}

// Collections are made top-level (parent_id NULL) with fixed type and timestamps.
void SucaiSkillStandIn::add_collection(std::string_view id, std::string_view library_id, std::string_view name) {
  run(db_,
      "INSERT INTO collections (id, library_id, parent_id, name, type, created_at, updated_at) "
      "VALUES (?, ?, NULL, ?, 'category', 1, 1)",
      id, library_id, name);
}

// Columns, placeholders and arguments must be changed together. The statement names original_path
// and original_file_name, so it cannot be prepared against the tables build_older_sucai_db
// creates.
void SucaiSkillStandIn::add_material(const SucaiMaterialRow& row) {
  run(db_,
      "INSERT INTO materials (id, library_id, collection_id, path, relative_path, file_name, original_path, "
      "original_file_name, type, duration_sec, width, height, orientation, fingerprint, summary, keywords_json, "
      "quality_score, analysis_status, embedding_status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.id, row.library_id, row.collection_id, row.path, row.relative_path, row.file_name, row.original_path,
      row.original_file_name, row.type, row.duration_sec, row.width, row.height, row.orientation, row.fingerprint,
      row.summary, row.keywords_json, row.quality_score, row.analysis_status, row.embedding_status, row.created_at,
      row.updated_at);
}

void SucaiSkillStandIn::add_segment(std::string_view id, std::string_view material_id, double start_sec,
                                    double end_sec) {
  run(db_,
      "INSERT INTO material_segments (id, material_id, start_sec, end_sec, summary, keywords_json, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, '', '[]', 1, 1)",
      id, material_id, start_sec, end_sec);
}

// dimension is stored as given and not checked against embedding_json, so the caller keeps the two
// in step.
void SucaiSkillStandIn::add_embedding(const SucaiEmbeddingRow& row) {
  run(db_,
      "INSERT INTO material_embeddings (id, material_id, segment_id, provider, model, source_text, source_hash, "
      "embedding_json, dimension, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.id, row.material_id, row.segment_id, row.provider, row.model, row.source_text, row.source_hash,
      row.embedding_json, row.dimension, row.created_at, row.updated_at);
}

// Updates every row with this library and fingerprint. When none matches, the UPDATE succeeds with
// no change and no failure is recorded. Leaving out error_message overwrites an earlier message
// with an empty one.
void SucaiSkillStandIn::set_source_status(std::string_view library_id, std::string_view fingerprint,
                                          std::string_view status, std::string_view error_message) {
  // Adding 1 makes each change visible in updated_at without a clock: a row stored with 1 has 2
  // after the first call.
  run(db_,
      "UPDATE source_materials SET status = ?, error_message = ?, updated_at = updated_at + 1 "
      "WHERE library_id = ? AND fingerprint = ?",
      status, error_message, library_id, fingerprint);
}

void SucaiSkillStandIn::exec(std::string_view sql) {
  if (auto done = db_.exec(sql); !done) ADD_FAILURE() << sql << ": " << done.error();
}

// Reads the first column of the first row and ignores further rows. An error gives -1, which no
// COUNT(*) can return.
std::int64_t SucaiSkillStandIn::count(std::string_view sql) {
  auto statement = db_.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error();
    return -1;
  }
  auto row = statement->step();
  // The first test catches a failed step, the second a query that ended without a row.
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  return statement->column_int64(0);
}

void build_older_sucai_db(const std::filesystem::path& db_path) {
  // SQLite creates a missing database file but not the folders above it.
  std::filesystem::create_directories(db_path.parent_path());
  auto db = sqlite::Database::open(db_path);
  // An ASSERT here leaves only this function; the calling test goes on unless it checks for
  // failure itself.
  ASSERT_TRUE(db.has_value()) << db.error();
  // The material insert names few columns, so the table defaults fill the rest: m_old gets type
  // 'unknown', keywords '[]' and both statuses 'pending'.
  auto done = db->exec(R"sql(
CREATE TABLE libraries (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, root_path TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE materials (
  id TEXT PRIMARY KEY, library_id TEXT NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
  collection_id TEXT, path TEXT NOT NULL, relative_path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT 'unknown', duration_sec REAL,
  width INTEGER, height INTEGER, orientation TEXT NOT NULL DEFAULT '', fingerprint TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '', keywords_json TEXT NOT NULL DEFAULT '[]', quality_score REAL,
  analysis_status TEXT NOT NULL DEFAULT 'pending', embedding_status TEXT NOT NULL DEFAULT 'pending',
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO libraries VALUES ('lib_001', 'Old', '/old/lib', '', 5, 5);
INSERT INTO materials (id, library_id, path, relative_path, file_name, created_at, updated_at)
  VALUES ('m_old', 'lib_001', '/old/lib/a.mp4', 'a.mp4', 'a.mp4', 5, 5);
)sql");
  ASSERT_TRUE(done.has_value()) << done.error();
}

}  // namespace kanvo::testing
