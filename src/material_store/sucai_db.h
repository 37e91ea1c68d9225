// The material database kanvo-sucai.db: where it lives, how a connection is opened and its
// schema brought up to date, the text ids of the rows the client creates, and the small cell
// helpers its readers share. Material search and the agent API open the database through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::material_store {

// `sucai` in the application data folder (only computed).
std::filesystem::path sucai_data_dir();
// kanvo-sucai.db in the material data folder (only computed).
std::filesystem::path sucai_db_path();

// Creates the material data folder, opens the file (creating it) and runs the schema batch
// and the column upgrade. Messages: "创建素材库目录失败：{}", "打开素材库数据库失败：{}",
// "初始化素材库数据库失败：{}", "读取素材库表结构失败：{}", "升级素材库表结构失败：{}".
Result<sqlite::Database> open_sucai_db();

// The tables whose rows carry ids made by the client. Table names reach SQL only from here.
enum class SucaiIdFamily {
  Library,    // libraries, lib_001
  Source,     // source_materials, src_0001
  Embedding,  // material_embeddings, emb_0001
};

// The next free id of the family's table: one more than the largest well-formed number,
// zero-padded to the family's width. "读取素材编号失败：{}".
Result<std::string> next_sucai_id(sqlite::Database& db, SucaiIdFamily family);

// The first column of the lookup's first row, else next_sucai_id. The lookup is fixed SQL of
// the caller with text parameters. "读取已有素材编号失败：{}".
Result<std::string> existing_or_next_sucai_id(sqlite::Database& db, SucaiIdFamily family, std::string_view lookup,
                                              std::initializer_list<std::string_view> params);

// Hands out ids for a batch of inserts inside one write transaction: the first new id comes
// from the table scan, the following ones are counted up in memory. The transaction holds the
// write lock, so each equals what a fresh scan would give, provided every id handed out is
// inserted before the next one is asked for.
class SucaiIdAllocator {
 public:
  explicit SucaiIdAllocator(SucaiIdFamily family) : family_(family) {}

  Result<std::string> next(sqlite::Database& db);
  Result<std::string> existing_or_next(sqlite::Database& db, std::string_view lookup,
                                       std::initializer_list<std::string_view> params);

 private:
  SucaiIdFamily family_;
  std::optional<uint128> next_number_;
};

// First column of the first row as an integer; 0 on any failure, an empty result or a value
// that is not an integer.
template <class... Args>
std::int64_t row_count(sqlite::Database& db, std::string_view sql, const Args&... params) {
  auto statement = db.prepare(sql);
  if (!statement) return 0;
  if (!statement->bind_all(params...)) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  if (statement->column_type(0) != sqlite::ColumnType::Integer) return 0;
  return statement->column_int64(0);
}

// Runs one statement with its parameters bound in order; `failure` holds one "{}" for the
// database's text.
template <class... Args>
Status run_sucai_statement(sqlite::Database& db, std::string_view sql, std::string_view failure, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(fmt::format(fmt::runtime(failure), statement.error()));
  if (auto bound = statement->bind_all(args...); !bound) return fail(fmt::format(fmt::runtime(failure), bound.error()));
  if (auto done = statement->run(); !done) return fail(fmt::format(fmt::runtime(failure), done.error()));
  return ok();
}

// One cell as JSON: INTEGER an integer, REAL a number (null when not finite), TEXT a string
// (invalid UTF-8 replaced), NULL and BLOB null. A column past the row is an error.
Result<Json> sqlite_cell_to_json(const sqlite::Statement& row, int column);

// The file of a material: `path` as stored when the relative path is blank, else the library
// root joined with the trimmed relative path (an absolute relative path replaces the root).
std::string sucai_material_full_path(std::string_view root_path, std::string_view relative_path,
                                     std::string_view path);

}  // namespace kanvo::material_store
