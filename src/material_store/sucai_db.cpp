// Opening kanvo-sucai.db with its schema, the client's row ids, and the cell helpers. The
// database carries no version: every open runs the whole batch and the column checks, and the
// upgrade only ever adds.
#include "material_store/sucai_db.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;
using sqlite::ColumnType;
using sqlite::Database;

namespace {

// Opens the material database with its tables in place and hands out readable row ids such as
// lib_001. open_sucai_db creates the folder, runs this batch, then lets ensure_sucai_column add
// what an existing materials table lacks. New ids come from scan_next_number, which reads the
// family's ids back through id_number, and from format_id, which writes the next one. The free
// functions scan the table on each new id, while SucaiIdAllocator scans once and then counts in
// memory. The existing_or_next variants first run the caller's lookup and keep an id that is
// already there.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS libraries (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
  id TEXT PRIMARY KEY,
  library_id TEXT NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
  parent_id TEXT,
  name TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'category',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS materials (
  id TEXT PRIMARY KEY,
  library_id TEXT NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
  collection_id TEXT REFERENCES collections(id) ON DELETE SET NULL,
  path TEXT NOT NULL,
  relative_path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  original_path TEXT NOT NULL DEFAULT '',
  original_file_name TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT 'unknown',
  duration_sec REAL,
  width INTEGER,
  height INTEGER,
  orientation TEXT NOT NULL DEFAULT '',
  fingerprint TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  keywords_json TEXT NOT NULL DEFAULT '[]',
  quality_score REAL,
  analysis_status TEXT NOT NULL DEFAULT 'pending',
  embedding_status TEXT NOT NULL DEFAULT 'pending',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS source_materials (
  id TEXT PRIMARY KEY,
  library_id TEXT NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
  original_path TEXT NOT NULL,
  file_name TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT 'unknown',
  fingerprint TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  error_message TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(library_id, fingerprint)
);
CREATE TABLE IF NOT EXISTS material_segments (
  id TEXT PRIMARY KEY,
  material_id TEXT NOT NULL REFERENCES materials(id) ON DELETE CASCADE,
  start_sec REAL NOT NULL DEFAULT 0,
  end_sec REAL NOT NULL DEFAULT 0,
  summary TEXT NOT NULL DEFAULT '',
  keywords_json TEXT NOT NULL DEFAULT '[]',
  quality_score REAL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS material_embeddings (
  id TEXT PRIMARY KEY,
  material_id TEXT NOT NULL REFERENCES materials(id) ON DELETE CASCADE,
  segment_id TEXT REFERENCES material_segments(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  source_text TEXT NOT NULL,
  source_hash TEXT NOT NULL,
  embedding_json TEXT NOT NULL,
  dimension INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS material_usage_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  library_id TEXT NOT NULL REFERENCES libraries(id) ON DELETE CASCADE,
  material_id TEXT NOT NULL REFERENCES materials(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL,
  slot_id TEXT NOT NULL,
  batch_key TEXT NOT NULL DEFAULT '',
  script_fingerprint TEXT NOT NULL DEFAULT '',
  draft_path TEXT NOT NULL DEFAULT '',
  used_at INTEGER NOT NULL,
  UNIQUE(task_id, slot_id)
);
CREATE INDEX IF NOT EXISTS idx_sucai_collections_library ON collections(library_id);
CREATE INDEX IF NOT EXISTS idx_sucai_materials_library_collection ON materials(library_id, collection_id);
CREATE INDEX IF NOT EXISTS idx_sucai_materials_embedding_status ON materials(embedding_status);
CREATE INDEX IF NOT EXISTS idx_sucai_embeddings_material ON material_embeddings(material_id, source_hash);
CREATE INDEX IF NOT EXISTS idx_sucai_source_materials_library_status ON source_materials(library_id, status);
CREATE INDEX IF NOT EXISTS idx_sucai_source_materials_fingerprint ON source_materials(library_id, fingerprint);
CREATE INDEX IF NOT EXISTS idx_sucai_usage_library_used_at ON material_usage_events(library_id, used_at DESC);
CREATE INDEX IF NOT EXISTS idx_sucai_usage_material_used_at ON material_usage_events(material_id, used_at DESC);
CREATE INDEX IF NOT EXISTS idx_sucai_usage_script ON material_usage_events(script_fingerprint, used_at DESC);
)sql";

// Columns that older builds lacked; only these names are ever formatted into SQL.
constexpr std::string_view kUpgradeColumns[] = {"original_path", "original_file_name"};

// Makes the column present whether or not it was there before, so it can run on each open. A table
// just created by kSchema already has it and returns from the loop.
Status ensure_sucai_column(Database& db, std::string_view column) {
  auto info = db.prepare("PRAGMA table_info(materials)");
  if (!info) return fail_fmt("读取素材库表结构失败：{}", info.error());
  for (;;) {
    auto row = info->step();
    if (!row) return fail_fmt("读取素材库表结构失败：{}", row.error());
    if (!*row) break;
    // Column 1 of a table_info row is the column's name.
    if (info->column_text(1) == column) return ok();
  }
  // A column name cannot be a bound parameter, hence the formatting. SQLite adds a NOT NULL column
  // only with a default that is not null; rows already in the table then read as the empty string.
  if (auto added = db.exec(fmt::format("ALTER TABLE materials ADD COLUMN {} TEXT NOT NULL DEFAULT ''", column));
      !added) {
    return fail_fmt("升级素材库表结构失败：{}", added.error());
  }
  return ok();
}

// How one family spells its ids and where they are stored. The width is a minimum number of
// digits, not a limit.
struct FamilyInfo {
  std::string_view table;
  std::string_view prefix;
  int width;
};

FamilyInfo family_info(SucaiIdFamily family) {
  switch (family) {
    case SucaiIdFamily::Library:
      return {"libraries", "lib", 3};
    case SucaiIdFamily::Source:
      return {"source_materials", "src", 4};
    case SucaiIdFamily::Embedding:
      return {"material_embeddings", "emb", 4};
  }
  // Reached only by a value outside the enumerators, which is then handled as Library.
  return {"libraries", "lib", 3};
}

// The number of "<prefix>_<digits>", an optional '+' allowed; nothing past 128 bits. The scan
// must read back every number it hands out, and those go one past the largest 64-bit one.
std::optional<uint128> id_number(std::string_view id, std::string_view prefix) {
  // The length test comes first because the later tests index one character past the prefix.
  if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix || id[prefix.size()] != '_') {
    return std::nullopt;
  }
  std::string_view rest = id.substr(prefix.size() + 1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  // Rejects ids with nothing to count, such as "lib_" and "lib_+".
  if (rest.empty()) return std::nullopt;
  uint128 value = 0;
  constexpr uint128 kMax = ~uint128{0};
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint128>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently to a small number. The
    // division rounds down, so value * 10 + digit stays within kMax exactly when this lets it
    // pass. On a scale where kMax is 255, value 25 with digit 5 passes because 250 / 10 is 25, and
    // digit 6 is refused because 249 / 10 is 24.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Peels digits off from the right, so each goes to the front. For the Library family 7 becomes
// "7", then "007", then "lib_007", while 1234 is already wide enough and becomes "lib_1234". The
// loop body runs once even for 0, which keeps the digits from being empty.
std::string format_id(const FamilyInfo& info, uint128 number) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
    number /= 10;
  } while (number != 0);
  if (digits.size() < static_cast<std::size_t>(info.width)) {
    digits.insert(0, static_cast<std::size_t>(info.width) - digits.size(), '0');
  }
  return fmt::format("{}_{}", info.prefix, digits);
}

// One more than the largest number in use, 1 when there is none. The sum needs 65 bits at
// the edge: after the largest 64-bit number comes its successor, never a wrapped 0.
Result<uint128> scan_next_number(Database& db, const FamilyInfo& info) {
  // The ids are compared as numbers here rather than with MAX in SQL, because as text "lib_999"
  // sorts after "lib_1000".
  auto select = db.prepare(fmt::format("SELECT id FROM {} WHERE id LIKE ?1", info.table));
  if (!select) return fail_fmt("读取素材编号失败：{}", select.error());
  // Only a coarse filter: in LIKE the underscore matches any one character and ASCII case is
  // ignored, so id_number decides below which ids really belong to the family.
  if (auto bound = select->bind(1, fmt::format("{}_%", info.prefix)); !bound) {
    return fail_fmt("读取素材编号失败：{}", bound.error());
  }
  std::optional<uint128> largest;
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材编号失败：{}", row.error());
    if (!*row) break;
    if (const auto number = id_number(select->column_text(0), info.prefix)) {
      if (!largest || *number > *largest) largest = number;
    }
  }
  // At the top of the 128-bit range the addition below would wrap to 0, so the scan fails instead.
  if (largest && *largest == ~uint128{0}) return fail_fmt("读取素材编号失败：{}", "no number is left after the largest");
  // With lib_001, lib_007 and lib_x in the table the answer is 8: the gap is not filled and the
  // malformed id is ignored. If the row with the largest number has been deleted, its number is
  // given out again.
  return largest ? *largest + 1 : uint128{1};
}

// The lookup's first column, or nothing when it finds no row.
Result<std::optional<std::string>> run_lookup(Database& db, std::string_view lookup,
                                              std::initializer_list<std::string_view> params) {
  auto statement = db.prepare(lookup);
  if (!statement) return fail_fmt("读取已有素材编号失败：{}", statement.error());
  int index = 0;
  for (const std::string_view param : params) {
    // SQLite numbers parameters from 1, so the index is raised before it is used.
    if (auto bound = statement->bind(++index, param); !bound) {
      return fail_fmt("读取已有素材编号失败：{}", bound.error());
    }
  }
  auto row = statement->step();
  if (!row) return fail_fmt("读取已有素材编号失败：{}", row.error());
  // An empty optional inside a successful result means "no such row". Callers have to keep that
  // apart from a failed lookup, since only the former may lead to a new id.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

}  // namespace

fs::path sucai_data_dir() { return app_data_dir() / "sucai"; }

fs::path sucai_db_path() { return sucai_data_dir() / "kanvo-sucai.db"; }

Result<Database> open_sucai_db() {
  std::error_code ec;
  // SQLite creates a missing database file but not its folder, so this has to come before the
  // open. A folder that already exists is no error.
  fs::create_directories(sucai_data_dir(), ec);
  if (ec) return fail_fmt("创建素材库目录失败：{}", ec.message());
  auto db = Database::open(sucai_db_path());
  if (!db) return fail_fmt("打开素材库数据库失败：{}", db.error());
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the batch alone never adds a
  // column; the loop below does that, and it needs the materials table to exist by then.
  if (auto schema = db->exec(kSchema); !schema) return fail_fmt("初始化素材库数据库失败：{}", schema.error());
  for (const std::string_view column : kUpgradeColumns) {
    if (auto upgraded = ensure_sucai_column(*db, column); !upgraded) return fail(upgraded.error());
  }
  return db;
}

// Nothing is reserved: two calls without an insert between them return the same id. The caller
// should hold the write lock from this call to its insert if other connections may write.
Result<std::string> next_sucai_id(Database& db, SucaiIdFamily family) {
  const FamilyInfo info = family_info(family);
  auto number = scan_next_number(db, info);
  if (!number) return fail(number.error());
  return format_id(info, *number);
}

Result<std::string> existing_or_next_sucai_id(Database& db, SucaiIdFamily family, std::string_view lookup,
                                              std::initializer_list<std::string_view> params) {
  auto found = run_lookup(db, lookup, params);
  // A failed lookup ends here instead of falling through, as a new id could duplicate a row that
  // does exist.
  if (!found) return fail(found.error());
  if (*found) return std::move(**found);
  return next_sucai_id(db, family);
}

Result<std::string> SucaiIdAllocator::next(Database& db) {
  const FamilyInfo info = family_info(family_);
  // The scan is put off until a new id is really needed, and the connection is used only for it.
  // The number stays for the allocator's lifetime, so one kept beyond its transaction would miss
  // rows added by others.
  if (!next_number_) {
    auto number = scan_next_number(db, info);
    if (!number) return fail(number.error());
    next_number_ = *number;
  }
  // Returns the current number and leaves the next one stored. If the largest id is src_0041, the
  // scan gives 42, this call returns src_0042, and the next returns src_0043 without reading the
  // table.
  return format_id(info, (*next_number_)++);
}

Result<std::string> SucaiIdAllocator::existing_or_next(Database& db, std::string_view lookup,
                                                       std::initializer_list<std::string_view> params) {
  auto found = run_lookup(db, lookup, params);
  if (!found) return fail(found.error());
  // A found id leaves the counter alone, so a batch in which every row already exists never scans
  // the table.
  if (*found) return std::move(**found);
  return next(db);
}

Result<Json> sqlite_cell_to_json(const sqlite::Statement& row, int column) {
  // SQLite leaves reading a column outside the row undefined, so the index is checked before the
  // type is asked for.
  if (column < 0 || column >= row.column_count()) return fail_fmt("Invalid column index: {}", column);
  switch (row.column_type(column)) {
    case ColumnType::Integer:
      return Json(row.column_int64(column));
    case ColumnType::Real: {
      const double value = row.column_double(column);
      // JSON has no notation for infinity or NaN.
      return std::isfinite(value) ? Json(value) : Json();
    }
    case ColumnType::Text:
      return Json(utf8_lossy(row.column_text(column)));
    case ColumnType::Blob:
    case ColumnType::Null:
      return Json();
  }
  return Json();
}

std::string sucai_material_full_path(std::string_view root_path, std::string_view relative_path,
                                     std::string_view path) {
  const std::string_view relative = trim_unicode(relative_path);
  // The stored path is returned untrimmed and unchanged here; only the relative path has its
  // surrounding blanks removed before it is joined.
  if (relative.empty()) return std::string(path);
  return display_path(fs::path(std::string(root_path)) / fs::path(std::string(relative)));
}

}  // namespace kanvo::material_store
