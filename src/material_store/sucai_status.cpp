// Builds the status snapshot without a transaction: the counts and the list may straddle a
// write of the outside analysis skill, which the next snapshot catches up with.
#include "material_store/sucai_status.h"

#include <map>
#include <string>

#include "base/paths.h"
#include "base/text.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_store {

namespace {

using sqlite::ColumnType;
using sqlite::Database;
using sqlite::Statement;

// Per-library totals from materials. The zeros also stand for a library that has no rows or whose
// count query failed.
struct MaterialCounts {
  std::int64_t materials = 0;
  std::int64_t analyzed = 0;
  std::int64_t embedded = 0;
};

struct SourceCounts {
  std::int64_t sources = 0;
  std::int64_t pending = 0;
};

// Keeps a count from failing the snapshot: NULL or any other type reads as 0.
std::int64_t integer_or_zero(const Statement& row, int column) {
  return row.column_type(column) == ColumnType::Integer ? row.column_int64(column) : 0;
}

// One grouped pass per table gives every library's counts. A query that fails counts 0 in
// every member it serves, as a failed count does.
template <class Counts, class Fill>
std::map<std::string, Counts> grouped_counts(Database& db, std::string_view sql, Fill fill) {
  std::map<std::string, Counts> out;
  // A failure part way through drops the groups already read, so the caller gets all the counts or
  // none.
  auto select = db.prepare(sql);
  if (!select) return {};
  for (;;) {
    auto row = select->step();
    if (!row) return {};
    if (!*row) break;
    // Indexing creates a zeroed entry on first sight of a library. When the query yields several
    // rows per library, fill must add to the entry; when it yields one, fill may assign.
    fill(out[select->column_text(0)], *select);
  }
  return out;
}

// A text column that must hold text; NULL or another type fails the row.
Result<std::string> required_text(const Statement& row, int column, std::string_view name) {
  if (row.column_type(column) != ColumnType::Text) {
    return fail_fmt("Invalid column type {} at index: {}, name: {}",
                    row.column_is_null(column) ? "Null" : "non-text", column, name);
  }
  return utf8_lossy(row.column_text(column));
}

// NULL becomes JSON null; a value that is neither NULL nor text still fails the row.
Result<Json> optional_text(const Statement& row, int column, std::string_view name) {
  if (row.column_is_null(column)) return Json();
  auto text = required_text(row, column, name);
  if (!text) return fail(text.error());
  return Json(std::move(*text));
}

// REAL columns accept stored integers too; they come out as numbers.
Result<Json> optional_real(const Statement& row, int column, std::string_view name) {
  // A stored integer 12 becomes 12.0, so readers meet one number type. Text or a blob fails the
  // row.
  switch (row.column_type(column)) {
    case ColumnType::Null:
      return Json();
    case ColumnType::Integer:
      return Json(static_cast<double>(row.column_int64(column)));
    case ColumnType::Real:
      return sqlite_cell_to_json(row, column);
    default:
      return fail_fmt("Invalid column type at index: {}, name: {}", column, name);
  }
}

Result<Json> optional_integer(const Statement& row, int column, std::string_view name) {
  switch (row.column_type(column)) {
    case ColumnType::Null:
      return Json();
    case ColumnType::Integer:
      return Json(row.column_int64(column));
    default:
      return fail_fmt("Invalid column type at index: {}, name: {}", column, name);
  }
}

// "" for NULL; other values as their text.
std::string lenient_text(const Statement& row, int column) {
  return row.column_is_null(column) ? std::string() : utf8_lossy(row.column_text(column));
}

// Both count queries run first into maps, which each library row then looks up by id. Their
// failures show as zeros, but a failure in the libraries query itself, or a bad cell in it, fails
// the whole snapshot.
Result<Json> read_library_snapshots(Database& db) {
  const auto materials = grouped_counts<MaterialCounts>(
      db,
      "SELECT library_id, COUNT(*), "
      "SUM(CASE WHEN analysis_status = 'completed' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN embedding_status = 'completed' THEN 1 ELSE 0 END) "
      "FROM materials GROUP BY library_id",
      [](MaterialCounts& c, const Statement& row) {
        c.materials = integer_or_zero(row, 1);
        c.analyzed = integer_or_zero(row, 2);
        c.embedded = integer_or_zero(row, 3);
      });
  // One row per library and status, summed here: cheaper for SQLite than a CASE per row over a
  // queue that may hold a great many sources.
  const auto sources = grouped_counts<SourceCounts>(
      db, "SELECT library_id, status, COUNT(*) FROM source_materials GROUP BY library_id, status",
      [](SourceCounts& c, const Statement& row) {
        const std::int64_t count = integer_or_zero(row, 2);
        // Added before the type check, so a source whose status is not text still counts as a
        // source. Rows of ('pending', 3), ('completed', 5) and ('failed', 1) give 9 sources, 4 of
        // them pending.
        c.sources += count;
        if (row.column_type(1) != ColumnType::Text) return;
        const std::string_view status = row.column_text_view(1);
        if (status == "pending" || status == "failed" || status == "processing") c.pending += count;
      });

  auto select = db.prepare(
      "SELECT id, name, root_path, description, created_at, updated_at FROM libraries "
      "ORDER BY updated_at DESC, created_at DESC");
  if (!select) return fail_fmt("读取素材库失败：{}", select.error());
  Json libraries = Json::array();
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材库失败：{}", row.error());
    if (!*row) break;
    Json library = Json::object();
    static constexpr std::string_view kTextColumns[] = {"id", "name", "root_path", "description"};
    // The names follow the SELECT's first four columns by position, so the two must change
    // together. A NULL description fails here like a NULL id.
    for (int column = 0; column < 4; ++column) {
      auto text = required_text(*select, column, kTextColumns[column]);
      if (!text) return fail_fmt("读取素材库失败：{}", text.error());
      library[std::string(kTextColumns[column])] = std::move(*text);
    }
    auto created = sqlite_cell_to_json(*select, 4);
    auto updated = sqlite_cell_to_json(*select, 5);
    if (!created) return fail_fmt("读取素材库失败：{}", created.error());
    if (!updated) return fail_fmt("读取素材库失败：{}", updated.error());
    library["created_at"] = std::move(*created);
    library["updated_at"] = std::move(*updated);

    // This refers into the library object itself, so both lookups are done before more members are
    // added.
    const std::string& id = library["id"].get_ref<const std::string&>();
    MaterialCounts m;
    if (const auto it = materials.find(id); it != materials.end()) m = it->second;
    SourceCounts s;
    if (const auto it = sources.find(id); it != sources.end()) s = it->second;
    library["collection_count"] = 0;
    library["material_count"] = m.materials;
    library["analyzed_count"] = m.analyzed;
    library["embedded_count"] = m.embedded;
    // Whatever is not 'completed' counts as pending here, failed analyses included: 10 materials
    // with 7 analysed give 3. The source count below goes by named statuses instead.
    library["pending_count"] = m.materials - m.analyzed > 0 ? m.materials - m.analyzed : 0;
    library["source_count"] = s.sources;
    library["pending_source_count"] = s.pending;
    libraries.push_back(std::move(library));
  }
  return libraries;
}

// Turns the current row of read_materials' query into one JSON object. The table below gives each
// column's name and how strictly it is read, matched to the query purely by position: adding or
// moving a column means changing both, and the index of the root column after them.
Result<Json> material_object(const Statement& row) {
  Json m = Json::object();
  // Columns 0..18 of materials in the query's order, then the library root.
  enum Kind { Text, OptText, OptReal, OptInt, Cell, Lenient };
  struct Column {
    const char* name;
    Kind kind;
  };
  static constexpr Column kColumns[] = {
      {"id", Text},           {"library_id", Text},         {"collection_id", OptText},
      {"path", Text},         {"relative_path", Text},      {"file_name", Text},
      {"type", Text},         {"duration_sec", OptReal},    {"width", OptInt},
      {"height", OptInt},     {"orientation", Text},        {"summary", Text},
      {"keywords_json", Text}, {"quality_score", OptReal},  {"analysis_status", Text},
      {"embedding_status", Text}, {"updated_at", Cell},     {"original_path", Lenient},
      {"original_file_name", Lenient},
  };
  for (int column = 0; column < static_cast<int>(std::size(kColumns)); ++column) {
    const Column& c = kColumns[column];
    Result<Json> value = Json();
    switch (c.kind) {
      // Required text: a NULL or a value of another type fails this row, and with it the whole
      // list.
      case Text: {
        auto text = required_text(row, column, c.name);
        value = text ? Result<Json>(Json(std::move(*text))) : Result<Json>(fail(text.error()));
        break;
      }
      case OptText:
        value = optional_text(row, column, c.name);
        break;
      case OptReal:
        value = optional_real(row, column, c.name);
        break;
      case OptInt:
        value = optional_integer(row, column, c.name);
        break;
      case Cell:
        value = sqlite_cell_to_json(row, column);
        break;
      case Lenient:
        value = Json(lenient_text(row, column));
        break;
    }
    if (!value) return fail(value.error());
    m[c.name] = std::move(*value);
  }
  // The LEFT JOIN yields NULL when the material's library row is gone, which becomes an empty root
  // rather than an error.
  const std::string root = lenient_text(row, 19);
  // The stored path is replaced by the resolved one. Both members were read as required text
  // above, so get_ref finds strings and does not throw; the new value is complete before the old
  // path is overwritten.
  m["path"] = sucai_material_full_path(root, m["relative_path"].get_ref<const std::string&>(),
                                       m["path"].get_ref<const std::string&>());
  m["collection_name"] = nullptr;
  return m;
}

// Lists only the most recently updated materials, up to the limit, while the library counts cover
// every row; material_count can therefore exceed the number listed. Materials whose library is
// gone are kept by the LEFT JOIN.
Result<Json> read_materials(Database& db) {
  auto select = db.prepare(fmt::format(
      "SELECT m.id, m.library_id, m.collection_id, m.path, m.relative_path, m.file_name, m.type, "
      "m.duration_sec, m.width, m.height, m.orientation, m.summary, m.keywords_json, m.quality_score, "
      "m.analysis_status, m.embedding_status, m.updated_at, m.original_path, m.original_file_name, "
      "l.root_path FROM materials m LEFT JOIN libraries l ON l.id = m.library_id "
      "ORDER BY m.updated_at DESC LIMIT {}",
      kSnapshotMaterialLimit));
  if (!select) return fail_fmt("读取素材列表失败：{}", select.error());
  Json materials = Json::array();
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材列表失败：{}", row.error());
    if (!*row) break;
    auto material = material_object(*select);
    if (!material) return fail_fmt("读取素材列表失败：{}", material.error());
    materials.push_back(std::move(*material));
  }
  return materials;
}

}  // namespace

// Opens its own connection for one snapshot; a caller that already holds one passes it to the
// overload below.
Result<Json> get_sucai_db_status() {
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  return get_sucai_db_status(*db);
}

// Either both lists succeed or only the error is returned, so a snapshot never lacks a member. The
// collections list stays empty, in step with the fixed collection_count of 0 in each library.
Result<Json> get_sucai_db_status(Database& db) {
  auto libraries = read_library_snapshots(db);
  if (!libraries) return fail(libraries.error());
  auto materials = read_materials(db);
  if (!materials) return fail(materials.error());
  Json snapshot = Json::object();
  snapshot["collections"] = Json::array();
  snapshot["db_path"] = display_path(sucai_db_path());
  snapshot["libraries"] = std::move(*libraries);
  snapshot["materials"] = std::move(*materials);
  return snapshot;
}

// Wraps a fresh snapshot as {status}, for commands that have nothing else to answer.
Result<Json> with_status() {
  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  return Json{{"status", std::move(*status)}};
}

}  // namespace kanvo::material_store
