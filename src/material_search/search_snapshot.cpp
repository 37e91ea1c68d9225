/*
 * Reads the rows of a material search from SQLite and ranks them into one page of JSON.
 * plan_search checks the request, read_vector_rows or read_vector_rows_split turns stored
 * embeddings into chunks, and read_result_rows turns materials into rows with a lower-cased
 * haystack. Statements are stepped by their readers while the pool does much of the parsing and
 * scoring, and chunks stay in statement order because merging and ties depend on it. answer_search
 * then joins both sets by material id, or by the links of link_vectors_to_results, and scores,
 * filters and sorts them.
 */
#include "material_search/search_snapshot.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <bit>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "base/text.h"
#include "material_search/embeddings.h"
#include "material_search/number_array.h"
#include "material_search/search_pool.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {

namespace {

using sqlite::ColumnType;
using sqlite::Statement;

// Rows per pool job. Chunk borders do not change an answer, because chunks are merged in statement
// order.
constexpr std::size_t kVectorChunkRows = 64;
constexpr std::size_t kResultChunkRows = 256;
// Several ranges per reader, taken in turn, so that uneven ranges still share the work.
constexpr std::size_t kRangesPerReader = 8;
constexpr std::int64_t kSearchMmapBytes = std::int64_t{1} << 40;  // SQLite clamps it to its own limit
// In KiB, so 512 MiB; it is passed negated because SQLite reads a positive cache_size as a number
// of pages.
constexpr std::int64_t kSearchSortKib = 512 * 1024;  // a limit, not an allocation

// The filter columns come last so that the checked columns keep their places and names.
constexpr std::string_view kSnapshotVectorSql =
    "SELECT e.material_id,e.embedding_json,e.source_text,m.summary,m.keywords_json,m.library_id,m.type\n"
    "FROM material_embeddings e JOIN materials m ON m.id=e.material_id\n"
    "WHERE e.provider=?1 AND e.model=?2 AND e.dimension=?3 AND e.segment_id IS NULL\n"
    "AND m.analysis_status='completed' AND m.embedding_status='completed'\n"
    "AND (?4='' OR m.library_id=?4) AND (?5='' OR m.type=?5)";

// snapshot_read_row takes these columns by number, so the list and that function must change
// together. An empty filter parameter switches its condition off. The ORDER BY fixes each row's
// position, which is the last tie-breaker of the ranking.
constexpr std::string_view kSnapshotResultSql =
    "SELECT m.id,m.library_id,m.collection_id,m.path,m.relative_path,m.file_name,m.type,m.duration_sec,"
    "m.width,m.height,m.orientation,m.summary,m.keywords_json,m.quality_score,m.analysis_status,"
    "m.embedding_status,m.updated_at,m.original_path,m.original_file_name,l.root_path,l.name\n"
    "FROM materials m JOIN libraries l ON l.id=m.library_id\n"
    "WHERE m.analysis_status='completed' AND (?1='' OR m.library_id=?1) AND (?2='' OR m.type=?2)\n"
    "ORDER BY m.updated_at DESC,m.id ASC";

constexpr std::string_view kKeywordModeMessage = "当前使用关键词搜索";

// A cell that is not TEXT gives nullopt rather than an error, so a filter can be tested even on a
// row that otherwise fails to read. The bytes stay as stored; snapshot_repair_texts leaves them
// alone.
FilterCell snapshot_filter_cell(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Text) return std::nullopt;
  return std::string(row.column_text_view(column));
}

// ---- typed cells: text is TEXT only, integer INTEGER only, real REAL or INTEGER ----

// The cell's bytes; the reader only copies them, and the pool makes them valid UTF-8 after
// (snapshot_repair_texts), as utf8_lossy would have.
Result<std::string> snapshot_text_cell(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, column));
  return std::string(row.column_text_view(column));
}

// NULL is a valid empty value here, while a number or blob is still an error.
Result<std::optional<std::string>> snapshot_optional_text_cell(const Statement& row, int column) {
  if (row.column_type(column) == ColumnType::Null) return std::optional<std::string>();
  auto text = snapshot_text_cell(row, column);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<double>> snapshot_optional_real_cell(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case ColumnType::Null:
      return std::optional<double>();
    case ColumnType::Real:
      return std::optional<double>(row.column_double(column));
    case ColumnType::Integer:
      return std::optional<double>(static_cast<double>(row.column_int64(column)));
    default:
      return fail(sqlite::invalid_column_type(row, column));
  }
}

Result<std::optional<std::int64_t>> snapshot_optional_integer_cell(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case ColumnType::Null:
      return std::optional<std::int64_t>();
    case ColumnType::Integer:
      return std::optional<std::int64_t>(row.column_int64(column));
    default:
      return fail(sqlite::invalid_column_type(row, column));
  }
}

// The row's values, checked in column order; every cell is checked, whatever the page: one
// unreadable row fails the search.
Status snapshot_read_row(const Statement& row, ResultRow& out) {
  // Cells are read in groups and their errors reported in column order, so with several bad cells
  // the lowest column names the failure.
  auto id = snapshot_text_cell(row, 0);
  auto library_id = snapshot_text_cell(row, 1);
  auto collection_id = snapshot_optional_text_cell(row, 2);
  if (!id) return fail(id.error());
  if (!library_id) return fail(library_id.error());
  if (!collection_id) return fail(collection_id.error());
  if (row.column_type(3) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, 3));
  if (row.column_type(4) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, 4));
  auto file_name = snapshot_text_cell(row, 5);
  auto type = snapshot_text_cell(row, 6);
  auto duration = snapshot_optional_real_cell(row, 7);
  auto width = snapshot_optional_integer_cell(row, 8);
  auto height = snapshot_optional_integer_cell(row, 9);
  auto orientation = snapshot_text_cell(row, 10);
  auto summary = snapshot_text_cell(row, 11);
  auto keywords = snapshot_text_cell(row, 12);
  auto quality = snapshot_optional_real_cell(row, 13);
  auto analysis_status = snapshot_text_cell(row, 14);
  auto embedding_status = snapshot_text_cell(row, 15);
  // Taken as JSON whatever its storage class, since the answer returns the value as it was stored.
  auto updated_at = material_store::sqlite_cell_to_json(row, 16);
  auto original_path = snapshot_optional_text_cell(row, 17);
  auto original_file_name = snapshot_optional_text_cell(row, 18);
  if (!file_name) return fail(file_name.error());
  if (!type) return fail(type.error());
  if (!duration) return fail(duration.error());
  if (!width) return fail(width.error());
  if (!height) return fail(height.error());
  if (!orientation) return fail(orientation.error());
  if (!summary) return fail(summary.error());
  if (!keywords) return fail(keywords.error());
  if (!quality) return fail(quality.error());
  if (!analysis_status) return fail(analysis_status.error());
  if (!embedding_status) return fail(embedding_status.error());
  if (!updated_at) return fail(updated_at.error());
  if (!original_path) return fail(original_path.error());
  if (!original_file_name) return fail(original_file_name.error());
  if (row.column_type(19) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, 19));
  auto library_name = snapshot_text_cell(row, 20);
  if (!library_name) return fail(library_name.error());

  // `out` is written only after every cell has passed, so a failing row leaves it as the caller
  // prepared it.
  out.id = std::move(*id);
  out.library_id = std::move(*library_id);
  out.collection_id = std::move(*collection_id);
  // The text views belong to the statement's current row, so the bytes are copied here, before the
  // next step.
  out.relative_path = row.column_text_view(4);
  out.path = material_store::sucai_material_full_path(row.column_text_view(19), row.column_text_view(4),
                                                      row.column_text_view(3));
  out.file_name = std::move(*file_name);
  out.type = std::move(*type);
  out.duration_sec = *duration;
  out.width = *width;
  out.height = *height;
  out.orientation = std::move(*orientation);
  out.summary = std::move(*summary);
  out.keywords_json = std::move(*keywords);
  out.quality_score = *quality;
  out.analysis_status = std::move(*analysis_status);
  out.embedding_status = std::move(*embedding_status);
  // Only an integer time takes part in ranking; any other value sorts as 0 but still appears
  // unchanged in the record.
  out.updated_key = updated_at->is_number_integer() ? updated_at->get<std::int64_t>() : 0;
  out.updated_at = std::move(*updated_at);
  // NULL becomes an empty string here, whereas collection_id, duration and the sizes keep their
  // null through to the JSON.
  out.original_path = original_path->value_or(std::string());
  out.original_file_name = original_file_name->value_or(std::string());
  out.library_name = std::move(*library_name);
  return ok();
}

void snapshot_repair_text(std::string& text) {
  // Valid text, the usual case, costs one scan and no new string.
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

// Every text of a row read by snapshot_read_row, as utf8_lossy gives it.
void snapshot_repair_texts(ResultRow& row) {
  for (std::string* text : {&row.id, &row.library_id, &row.path, &row.relative_path, &row.file_name, &row.type,
                            &row.orientation, &row.summary, &row.keywords_json, &row.analysis_status,
                            &row.embedding_status, &row.original_path, &row.original_file_name, &row.library_name}) {
    snapshot_repair_text(*text);
  }
  if (row.collection_id) snapshot_repair_text(*row.collection_id);
}

// Characters whose full lower-case mapping is themselves whatever surrounds them: CJK
// punctuation, the ideographs and the full-width punctuation (not the full-width letters).
bool snapshot_caseless(char32_t c) {
  // The gaps leave out the full-width letters: U+FF21 to U+FF3A and U+FF41 to U+FF5A are in no
  // range. A character outside these ranges only sends the text to the slower full lower-casing,
  // so a range may be too narrow but never too wide.
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

// The lower-cased "file_name summary keywords_json library_name" (full Unicode lower-casing;
// the common texts, ASCII with CJK, without ICU).
void snapshot_build_haystack(ResultRow& row) {
  std::string joined;
  // The 3 is for the spaces between the four parts.
  joined.reserve(row.file_name.size() + row.summary.size() + row.keywords_json.size() + row.library_name.size() + 3);
  joined.append(row.file_name).append(" ").append(row.summary).append(" ").append(row.keywords_json).append(" ");
  joined.append(row.library_name);
  // On false the haystack may hold a half-written text, which the assignment replaces as a whole.
  if (!lower_without_icu(joined, row.haystack)) row.haystack = unicode_lower(joined);
}

// An estimate made when the row is read, before its haystack exists. Summary, keywords and library
// name count twice because the haystack will hold a second copy of them.
std::size_t snapshot_row_bytes(const ResultRow& row) {
  return sizeof(ResultRow) + row.id.size() + row.library_id.size() + row.path.size() * 2 + row.relative_path.size() +
         row.file_name.size() + row.summary.size() * 2 + row.keywords_json.size() * 2 + row.original_path.size() +
         row.original_file_name.size() + row.library_name.size() * 2 + row.orientation.size() + 64;
}

// One vector row as the reader copied it; the checks and parsing happen on the pool.
struct RawVectorRow {
  FilterCell filter_library;
  FilterCell filter_type;
  // Empty for a readable row. Otherwise the text fields below stay empty, except the material id
  // when that cell was TEXT.
  std::string error;
  std::string material_id;
  std::string embedding_json;
  std::string source_text;
  std::string summary;
  std::string keywords_json;
};

// The database's text for the first of a vector row's five text cells that is not TEXT; empty
// when all are.
std::string snapshot_vector_row_error(const Statement& row) {
  // Only columns 0 to 4 can make a row unreadable; the two filter columns after them go through
  // snapshot_filter_cell, which does not fail.
  for (int column = 0; column < 5; ++column) {
    if (row.column_type(column) != ColumnType::Text) return sqlite::invalid_column_type(row, column);
  }
  return {};
}

// What a vector row counts against a reading's byte budget, for every reader alike.
std::size_t snapshot_vector_row_bytes(const std::string& material_id, const std::string& error, std::size_t dimension,
                                      const QueryVector* query) {
  // With a query only a similarity is charged, 8 bytes; without one the whole vector is, so 1024
  // dimensions count (1024 + 1) * 8 = 8200 bytes. The figure does not depend on whether the vector
  // is later kept, so a skipped row costs the same.
  return sizeof(VectorRow) + material_id.size() + error.size() + 32 +
         (query ? sizeof(double) : (dimension + 1) * sizeof(double));
}

// Vector rows in statement order, made into chunks: each row is checked and its text parsed as
// it is added (from the reader's copy, or straight from the statement's cell).
class VectorChunkBuilder {
 public:
  explicit VectorChunkBuilder(std::size_t dimension) : dimension_(dimension) { rows_.reserve(kVectorChunkRows); }

  std::size_t size() const { return rows_.size(); }

  // A row whose cells could not be read: `error` is the database's text.
  void add_error(FilterCell library, FilterCell type, std::string material_id, std::string error) {
    // An unreadable row keeps its place in the chunk without a slot, so that a search whose
    // filters select it can fail with its text.
    VectorRow& out = add_row(std::move(library), std::move(type), std::move(material_id));
    out.state = VectorRowState::Error;
    out.error = std::move(error);
  }

  void add(FilterCell library, FilterCell type, std::string material_id, std::string_view embedding_json,
           std::string_view source_text, std::string_view summary, std::string_view keywords_json) {
    VectorRow& out = add_row(std::move(library), std::move(type), std::move(material_id));
    // Each early return below leaves the row as Skipped but present, because result_links counts
    // all rows, not just those with vectors.
    out.state = VectorRowState::Skipped;
    // The text is parsed only for a vector made from the material's current text.
    if (material_embedding_source_text(summary, keywords_json) != source_text) return;
    if (!parse_number_array(embedding_json, parsed_, dimension_)) return;
    // The wrong number of values makes a row unusable, and a dimension of 0 keeps none at all.
    if (parsed_.size() != dimension_ || dimension_ == 0) return;
    if (!std::all_of(parsed_.begin(), parsed_.end(), [](double x) { return std::isfinite(x); })) return;
    out.state = VectorRowState::Kept;
    // Slots number the kept vectors of one chunk without gaps: Kept, Skipped, Kept gives slots 0
    // and 1 to the first and third rows. Vectors and similarities are both indexed by slot, not by
    // row.
    out.slot = kept_++;
    kept_values_.insert(kept_values_.end(), parsed_.begin(), parsed_.end());
  }

  // The rows added since the last chunk; with `query`, their similarities instead of vectors.
  void finish(const QueryVector* query, VectorChunk& chunk) {
    chunk.rows = std::move(rows_);
    chunk.vectors.reset(dimension_, kept_);
    for (std::uint32_t slot = 0; slot < kept_; ++slot) {
      // The values lie end to end, so with dimension 3 the vector of slot 2 starts at value 6.
      chunk.vectors.store(slot, std::span<const double>(kept_values_).subspan(slot * dimension_, dimension_));
    }
    if (query) {
      chunk.similarities.resize(kept_);
      cosines(*query, chunk.vectors, chunk.similarities);
      // The similarities are all a single search needs, so the vectors are let go at once.
      // snapshot_similarities falls back on chunk.similarities for a chunk without vectors.
      chunk.vectors = InterleavedVectors{.dimension = dimension_};
    }
    // The builder is made ready for another chunk, with slots counting from 0 again; parsed_ needs
    // no reset because it is filled anew for each row.
    rows_ = {};
    rows_.reserve(kVectorChunkRows);
    kept_values_.clear();
    kept_ = 0;
  }

 private:
  VectorRow& add_row(FilterCell library, FilterCell type, std::string material_id) {
    // The reference is good only until the next row is added, which may move the rows.
    VectorRow& out = rows_.emplace_back();
    out.filter_library = std::move(library);
    out.filter_type = std::move(type);
    out.material_id = std::move(material_id);
    return out;
  }

  std::size_t dimension_;
  std::vector<VectorRow> rows_;
  std::vector<double> kept_values_;  // row-major, `dimension_` per kept vector
  // Scratch space reused from row to row to spare an allocation per vector.
  std::vector<double> parsed_;
  std::uint32_t kept_ = 0;
};

// Runs on the pool and uses up `raw`: ids and filter cells are moved into the chunk, while the
// texts are only read. Rows are added in their given order, which is the statement's.
void snapshot_build_vector_chunk(std::vector<RawVectorRow>& raw, std::size_t dimension, const QueryVector* query,
                                 VectorChunk& chunk) {
  VectorChunkBuilder builder(dimension);
  for (RawVectorRow& in : raw) {
    if (!in.error.empty()) {
      builder.add_error(std::move(in.filter_library), std::move(in.filter_type), std::move(in.material_id),
                        std::move(in.error));
    } else {
      builder.add(std::move(in.filter_library), std::move(in.filter_type), std::move(in.material_id),
                  in.embedding_json, in.source_text, in.summary, in.keywords_json);
    }
  }
  // Frees the copied JSON texts before finish() builds the vectors and cosines, which lowers the
  // peak memory.
  raw.clear();
  builder.finish(query, chunk);
}

// Material id to the best similarity of this call.
using SimilarityMap = std::unordered_map<std::string_view, double>;

// A term prepared once per search and matched against every haystack: the scan looks for the
// term's last byte (the most varied byte of UTF-8 text) with memchr, then compares the rest.
class TermSearcher {
 public:
  // Holds a reference, so the string must outlive the searcher; answer_search takes both the terms
  // and the whole query from the plan.
  explicit TermSearcher(const std::string& needle) : needle_(needle) {}
  bool found_in(std::string_view haystack) const {
    const std::size_t n = needle_.size();
    if (n == 0) return true;
    if (haystack.size() < n) return false;
    const char last = needle_.back();
    const char* const begin = haystack.data();
    const char* const end = begin + haystack.size();
    // The scan starts at index n - 1, the first place where a match can end, so hit - (n - 1)
    // never falls before the haystack. For "ab" in "xbab" it meets 'b' at 1, finds 'x' before it,
    // goes on from 2, meets 'b' at 3 and matches.
    for (const char* at = begin + n - 1; at < end;) {
      const auto* hit = static_cast<const char*>(std::memchr(at, last, static_cast<std::size_t>(end - at)));
      if (hit == nullptr) return false;
      if (std::memcmp(hit - (n - 1), needle_.data(), n - 1) == 0) return true;
      at = hit + 1;
    }
    return false;
  }

 private:
  const std::string& needle_;
};

// A kept row on its way to the page: the sort key, then the row's place in the statement.
struct RankEntry {
  std::uint64_t score_key;
  std::int64_t updated_key;
  // Counted over all chunks, so it is unique and no two entries compare as equal.
  std::uint64_t position;
  double score;
  // Points into the ResultRows being answered, which must stay in place until the page is written.
  const ResultRow* row;
};

// Descending IEEE-754 total order: negative values (and -0) below positive ones, NaNs at the ends.
std::uint64_t snapshot_total_order_key(double value) {
  // A positive value gets its top bit set and a negative one has all its bits flipped, so that
  // plain unsigned comparison orders them. 1.0 is 0x3FF0... and becomes 0xBFF0..., while -1.0 is
  // 0xBFF0... and becomes 0x400F..., which is lower.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Score, then time, then id bytes; the statement position makes the order that of a stable sort.
bool snapshot_ranks_before(const RankEntry& a, const RankEntry& b) {
  // Integer keys are compared instead of the doubles, because a NaN score would break the strict
  // ordering that std::sort requires.
  if (a.score_key != b.score_key) return a.score_key > b.score_key;
  if (a.updated_key != b.updated_key) return a.updated_key > b.updated_key;
  if (const int c = a.row->id.compare(b.row->id); c != 0) return c < 0;  // bytes compared as unsigned
  return a.position < b.position;
}

template <class T>
Json snapshot_optional_json(const std::optional<T>& value) {
  // An absent value becomes JSON null; the key itself is still written.
  return value ? Json(*value) : Json();
}

Json snapshot_material_record(const ResultRow& row, double score) {
  Json record = Json::object();
  record["id"] = row.id;
  record["library_id"] = row.library_id;
  record["collection_id"] = snapshot_optional_json(row.collection_id);
  // The result statement selects no collection name, so this key is null in each record.
  record["collection_name"] = nullptr;
  record["path"] = row.path;
  record["relative_path"] = row.relative_path;
  record["file_name"] = row.file_name;
  record["type"] = row.type;
  record["duration_sec"] = snapshot_optional_json(row.duration_sec);
  record["width"] = snapshot_optional_json(row.width);
  record["height"] = snapshot_optional_json(row.height);
  record["orientation"] = row.orientation;
  record["summary"] = row.summary;
  record["keywords_json"] = row.keywords_json;
  record["quality_score"] = snapshot_optional_json(row.quality_score);
  record["analysis_status"] = row.analysis_status;
  record["embedding_status"] = row.embedding_status;
  record["updated_at"] = row.updated_at;
  record["original_path"] = row.original_path;
  record["original_file_name"] = row.original_file_name;
  record["library_name"] = row.library_name;
  record["score"] = score;  // a double, so 1 is written 1.0
  return record;
}

// The query's cosine with every kept vector, chunk by chunk on the pool (empty for a chunk
// that keeps no vectors).
std::vector<std::vector<std::optional<double>>> snapshot_chunk_cosines(const SearchPlan& plan,
                                                                       const VectorRows& vectors) {
  // Prepared once and then only read by the chunk jobs.
  const QueryVector query(*plan.query_vector);
  // Sized before the jobs start, so each one writes only its own element and no lock is needed.
  std::vector<std::vector<std::optional<double>>> computed(vectors.chunks.size());
  for_each_chunk(vectors.chunks.size(), [&](std::size_t c) {
    const VectorChunk& chunk = vectors.chunks[c];
    if (chunk.vectors.count == 0) return;
    computed[c].resize(chunk.vectors.count);
    cosines(query, chunk.vectors, computed[c]);
  });
  return computed;
}

// The best similarity per material, merged in statement order (the order only shows for a NaN
// from overflowing squares, which std::max keeps or passes by as the scalar pass does).
Result<SimilarityMap> snapshot_similarities(const SearchPlan& plan, const VectorRows& vectors, bool filter_in_memory) {
  // If the statement has already applied the filters, empty ones are used here instead of the
  // plan's.
  const std::string no_filter;
  const std::string& library = filter_in_memory ? plan.library_filter : no_filter;
  const std::string& media_type = filter_in_memory ? plan.media_type : no_filter;
  const auto computed = snapshot_chunk_cosines(plan, vectors);
  // The keys are views of the rows' material ids, so the map must not outlive `vectors`.
  SimilarityMap best;
  for (std::size_t c = 0; c < vectors.chunks.size(); ++c) {
    const VectorChunk& chunk = vectors.chunks[c];
    // A chunk either still has its vectors, and its cosines were computed just now, or was read
    // with a query and brings its similarities along.
    const auto& similarities = chunk.vectors.count != 0 ? computed[c] : chunk.similarities;
    for (const VectorRow& row : chunk.rows) {
      // The filters come before the error test: a row outside them would not have come from a
      // filtered statement and must not fail this search.
      if (!filter_matches(library, row.filter_library) || !filter_matches(media_type, row.filter_type)) continue;
      if (row.state == VectorRowState::Error) return fail(row.error);
      if (row.state != VectorRowState::Kept) continue;
      const auto& similarity = similarities[row.slot];
      // No cosine is not the same as a cosine of 0; the material gets no entry from this row.
      if (!similarity) continue;
      auto [slot, inserted] = best.try_emplace(row.material_id, *similarity);
      // A material may have several vector rows; 0.4 followed by 0.7 leaves 0.7.
      if (!inserted) slot->second = std::max(slot->second, *similarity);
    }
  }
  return best;
}

// The best similarity per result row, by the links: the same values, merged in the same
// statement order, as snapshot_similarities gives by id. `any` tells whether any material,
// with a result row or not, has one.
struct LinkedSimilarities {
  // Indexed by the result row's position over all chunks. The value counts only where `has` is 1,
  // since 0.0 is also a possible similarity.
  std::vector<double> best;
  std::vector<std::uint8_t> has;
  bool any = false;
};

Result<LinkedSimilarities> snapshot_linked_similarities(const SearchPlan& plan, const VectorRows& vectors,
                                                        std::size_t result_count, bool filter_in_memory) {
  const std::string no_filter;
  const std::string& library = filter_in_memory ? plan.library_filter : no_filter;
  const std::string& media_type = filter_in_memory ? plan.media_type : no_filter;
  const auto computed = snapshot_chunk_cosines(plan, vectors);
  LinkedSimilarities out;
  out.best.assign(result_count, 0.0);
  out.has.assign(result_count, 0);
  std::size_t index = 0;
  for (std::size_t c = 0; c < vectors.chunks.size(); ++c) {
    const VectorChunk& chunk = vectors.chunks[c];
    for (const VectorRow& row : chunk.rows) {
      // Links run parallel to all vector rows, so the index must advance before any `continue`;
      // otherwise later rows would take their neighbours' links.
      const std::uint32_t link = vectors.result_links[index++];
      if (!filter_matches(library, row.filter_library) || !filter_matches(media_type, row.filter_type)) continue;
      if (row.state == VectorRowState::Error) return fail(row.error);
      if (row.state != VectorRowState::Kept) continue;
      // Only freshly computed cosines are read here, so linked rows must have been read without a
      // query and still hold their vectors.
      const auto& similarity = computed[c][row.slot];
      if (!similarity) continue;
      // Set before the link is tested: a match on a material without a result row still makes the
      // search semantic, as it does when merging by id.
      out.any = true;
      if (link == kNoResultLink) continue;
      if (out.has[link] == 0) {
        out.best[link] = *similarity;
        out.has[link] = 1;
      } else {
        out.best[link] = std::max(out.best[link], *similarity);
      }
    }
  }
  return out;
}

}  // namespace

// Gives each vector row, in chunk order, the position of its material among all result rows, so
// that later searches need no lookup by id. The links hold only while both sets keep their rows
// and order. Where linking is impossible they stay empty, and answer_search goes by id instead.
void link_vectors_to_results(const ResultRows& results, VectorRows& vectors) {
  // Cleared first, so each early return below leaves no links rather than old or partial ones.
  vectors.result_links.clear();
  std::unordered_map<std::string_view, std::uint32_t> positions;
  std::uint32_t position = 0;
  for (const auto& chunk : results.chunks) {
    for (const ResultRow& row : chunk) {
      // A row that failed to read has no id; an answer that meets it fails before it looks.
      if (row.error.empty() && !positions.try_emplace(row.id, position).second) return;
      // Unreadable rows advance the position too, which keeps it equal to the index answer_search
      // uses. kNoResultLink is reserved as the mark for no result, so a set large enough to reach
      // it is not linked.
      if (++position == kNoResultLink) return;
    }
  }
  std::vector<std::uint32_t> links;
  for (const auto& chunk : vectors.chunks) {
    for (const VectorRow& row : chunk.rows) {
      const auto it = positions.find(row.material_id);
      // A vector row without a result row still gets an entry, because entries are found by
      // counting rows.
      links.push_back(it == positions.end() ? kNoResultLink : it->second);
    }
  }
  vectors.result_links = std::move(links);
}

// Works in place of full lower-casing as long as the length in bytes cannot change: A to Z become
// a to z, and caseless characters are copied. The first other character gives false, and `out` is
// then only partly written.
bool lower_without_icu(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out[pos] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // next_scalar moves `pos` past the character, so the bytes from `start` to `pos` are the ones
    // to copy.
    if (!snapshot_caseless(next_scalar(text, pos))) return false;
    for (std::size_t i = start; i < pos; ++i) out[i] = text[i];
  }
  return true;
}

Result<SearchPlan> plan_search(const SucaiSearchRequest& request) {
  SearchPlan plan;
  plan.normalised = normalise_search_query(request.query);
  // The limit is in characters of the normalised query, not bytes, so 500 Chinese characters pass
  // although they take 1500 bytes.
  if (count_scalars(plan.normalised) > kMaxSearchQueryChars) return fail("搜索内容最多 500 字。");
  plan.media_type = request.media_type.value_or(std::string());
  if (!plan.media_type.empty() && plan.media_type != "image" && plan.media_type != "video") {
    return fail("素材类型只能选择图片或视频。");
  }
  plan.library_filter = request.library_id.value_or(std::string());
  plan.terms = search_terms(plan.normalised);
  // Similarity needs the query text, its embedding, and a provider and model that are not empty.
  // If one is missing the search falls back to keywords without an error.
  plan.vectors_asked = !plan.normalised.empty() && request.query_embedding && request.embedding_provider &&
                       !request.embedding_provider->empty() && request.embedding_model &&
                       !request.embedding_model->empty();
  if (plan.vectors_asked) {
    // Points at the request's own embedding, so the request must stay alive and unchanged as long
    // as the plan is used.
    plan.query_vector = &*request.query_embedding;
    // The dimension comes from the query's embedding, so only stored vectors of the same length
    // are selected.
    plan.key = {*request.embedding_provider, *request.embedding_model, request.query_embedding->size()};
  }
  // Too large an offset or limit is lowered without an error, and a limit of 0 becomes 1.
  plan.offset = std::min(request.offset, kMaxSearchOffset);
  plan.page_size = request.limit == 0 ? 1 : std::min(request.limit, kMaxSearchLimit);
  return plan;
}

void map_database_for_search(sqlite::Database& db) {
  // Only speed reading up, for this connection; nothing is written to the file, and a
  // connection that refuses them reads as before. The result statement sorts every analysed
  // row: with the default cache it would spill to temporary files and merge them back.
  (void)db.exec(fmt::format("PRAGMA mmap_size={}", kSearchMmapBytes));
  (void)db.exec(fmt::format("PRAGMA cache_size={}", -kSearchSortKib));
  (void)db.exec("PRAGMA temp_store=MEMORY");
}

namespace {

// The vector statement limited to an inclusive range of material rowids.
const std::string& snapshot_range_vector_sql() {
  static const std::string sql = std::string(kSnapshotVectorSql) + "\nAND m.rowid>=?6 AND m.rowid<=?7";
  return sql;
}

// A longer plan counts as a failure, which only means that the reading is not split.
constexpr std::size_t kMaxPlanRows = 16;

Result<std::vector<std::string>> snapshot_plan_rows(sqlite::Database& db, std::string_view sql) {
  auto plan = db.prepare(fmt::format("EXPLAIN QUERY PLAN {}", sql));
  if (!plan) return fail(std::move(plan.error()));
  std::vector<std::string> rows;
  for (;;) {
    auto step = plan->step();
    if (!step) return fail(std::move(step.error()));
    if (!*step) break;
    if (rows.size() == kMaxPlanRows) return fail("plan too long");
    // Column 3 of EXPLAIN QUERY PLAN is the readable description of the step, the text that
    // snapshot_split_keeps_order compares.
    rows.push_back(plan->column_text(3));
  }
  return rows;
}

// Whether idx_sucai_materials_embedding_status keys only embedding_status, so that its entries
// for one value come in rowid order.
bool snapshot_status_index_is_plain(sqlite::Database& db) {
  auto info = db.prepare("PRAGMA index_info(idx_sucai_materials_embedding_status)");
  if (!info) return false;
  std::size_t columns = 0;
  bool plain = true;
  for (;;) {
    auto step = info->step();
    if (!step) return false;
    if (!*step) break;
    if (++columns > 1 || info->column_text(2) != "embedding_status") plain = false;
  }
  return plain && columns == 1;
}

// True when the vector statement's outer loop walks materials in rowid order and the statement
// limited to a rowid range runs the very same inner loops: the ranges read one after another
// then give exactly the statement's rows in its order.
bool snapshot_split_keeps_order(sqlite::Database& db) {
  // The plan texts must match exactly. A SQLite that words or plans them differently only loses
  // the split, not the right order, because the caller then reads serially.
  static const std::array<std::string_view, 2> whole_outer = {
      "SCAN m", "SEARCH m USING INDEX idx_sucai_materials_embedding_status (embedding_status=?)"};
  static const std::array<std::string_view, 2> range_outer = {
      "SEARCH m USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)",
      "SEARCH m USING INDEX idx_sucai_materials_embedding_status (embedding_status=? AND rowid>? AND rowid<?)"};
  auto whole = snapshot_plan_rows(db, kSnapshotVectorSql);
  auto range = snapshot_plan_rows(db, snapshot_range_vector_sql());
  if (!whole || !range || whole->size() < 2 || whole->size() != range->size()) return false;
  const auto is_one_of = [](const auto& list, const std::string& row) {
    return std::find(list.begin(), list.end(), row) != list.end();
  };
  if (!is_one_of(whole_outer, whole->front()) || !is_one_of(range_outer, range->front())) return false;
  // The inner loops decide the order of several embeddings of one material, so they must be the
  // same in both plans.
  if (!std::equal(whole->begin() + 1, whole->end(), range->begin() + 1)) return false;
  // Entries with equal status come in rowid order only if the index has no further column; one
  // more column would order them first, and the joined ranges would no longer match the whole
  // statement.
  const bool uses_index = whole->front().find("idx_sucai") != std::string::npos ||
                          range->front().find("idx_sucai") != std::string::npos;
  return !uses_index || snapshot_status_index_is_plain(db);
}

// Read transactions on the readers that see exactly what `db`'s open read transaction sees.
// In rollback-journal mode `db` holds its shared lock until its transaction ends, so no commit
// can land before every reader has taken its own. WAL readers do not hold writers off, and
// this SQLite has no snapshot API to pin them: a WAL database is never split.
class PinnedReaders {
 public:
  PinnedReaders() = default;
  PinnedReaders(const PinnedReaders&) = delete;
  PinnedReaders& operator=(const PinnedReaders&) = delete;
  ~PinnedReaders() {
    for (sqlite::Database* reader : begun_) (void)reader->exec("COMMIT");  // it only read
  }

  bool pin(sqlite::Database& db, std::span<sqlite::Database> readers) {
    // `db` must already be inside a read transaction, as it is that transaction's view the readers
    // are to share.
    if (readers.empty() || sqlite3_txn_state(db.handle(), "main") != SQLITE_TXN_READ) return false;
    auto mode = db.prepare("PRAGMA journal_mode");
    if (!mode) return false;
    auto row = mode->step();
    if (!row || !*row || mode->column_text(0) == "wal") return false;
    for (sqlite::Database& reader : readers) {
      if (!reader.exec("BEGIN")) return false;
      // Recorded straight after BEGIN, so the destructor also ends the transaction when a later
      // check fails.
      begun_.push_back(&reader);
      // Takes the shared lock; busy (a writer waiting for `db` to end) means no split.
      auto version = reader.prepare("PRAGMA data_version");
      if (!version) return false;
      // A plain BEGIN takes no lock; the first read does, and so this value is read although it is
      // not used.
      auto step = version->step();
      if (!step || !*step) return false;
      if (sqlite3_txn_state(reader.handle(), "main") != SQLITE_TXN_READ) return false;
    }
    return true;
  }

 private:
  std::vector<sqlite::Database*> begun_;
};

struct RowidRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Inclusive ranges covering [low, high] in order, about `count` of them.
std::vector<RowidRange> snapshot_rowid_ranges(std::int64_t low, std::int64_t high, std::size_t count) {
  // Subtracted as unsigned numbers, because the distance between two signed rowids can exceed the
  // signed range.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  // For rowids 1 to 100 and a count of 16 the span is 99 and the width 99 / 16 + 1 = 7. That gives
  // 1-7, 8-14 and so on up to 99-100, which is 15 ranges.
  const std::uint64_t width = span / std::max<std::size_t>(count, 1) + 1;
  std::vector<RowidRange> ranges;
  for (std::uint64_t offset = 0;;) {
    // Compared by subtraction, because offset + width could wrap around near the top of the range.
    const std::uint64_t end = width - 1 > span - offset ? span : offset + (width - 1);
    ranges.push_back({static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset),
                      static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + end)});
    // Leaves before `offset` moves past the span, so it cannot wrap and start over.
    if (end == span) break;
    offset = end + 1;
  }
  return ranges;
}

// What one range gave, in statement order.
struct RangeRows {
  std::vector<VectorChunk> chunks;
  std::optional<std::string> failure;
};

// Shared by the readers of one split reading.
struct SplitState {
  const VectorKey& key;
  const ReadOptions& options;
  const QueryVector* query;
  const std::vector<RowidRange>& ranges;
  // One entry per range, sized before the readers start. Only the reader that took a range writes
  // its entry, so no lock is needed.
  std::vector<RangeRows> out;
  std::atomic<std::size_t> next{0};
  // Counted across all readers, so the budget holds for the whole reading and not per connection.
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> over_budget{false};
  // The lowest index of a failed range; the maximum value means that none has failed.
  std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};
};

// One reader's share: ranges taken in turn until none is left. Each row is checked and its
// vector parsed straight from the statement's cell, with no copy of the text.
void snapshot_read_ranges(sqlite::Database& reader, SplitState& state) {
  const std::size_t dimension = state.key.dimension;
  auto select = reader.prepare(snapshot_range_vector_sql());
  for (std::size_t r = state.next++; r < state.ranges.size(); r = state.next++) {
    RangeRows& out = state.out[r];
    // The first range this reader takes carries the failure, which then fails the whole reading.
    // If the others have already taken all ranges, the statement was not needed and nothing is
    // reported.
    if (!select) {
      out.failure = fmt::format("读取素材智能索引失败：{}", select.error());
      return;
    }
    // Ranges before the failed one are still read, because an earlier failure there is the one to
    // report.
    if (state.over_budget || r > state.first_failed) continue;  // a row before it already ends the reading
    // SQLite refuses to bind values to a statement that is still running, so it is reset first.
    select->reset();
    if (auto bound = select->bind_all(state.key.provider, state.key.model, static_cast<std::int64_t>(dimension),
                                      state.options.library_filter, state.options.media_type, state.ranges[r].first,
                                      state.ranges[r].last);
        !bound) {
      out.failure = fmt::format("读取素材智能索引失败：{}", bound.error());
    }
    VectorChunkBuilder builder(dimension);
    // The budget flag is looked at for each row, so all readers stop soon after one of them trips
    // it.
    while (!out.failure && !state.over_budget) {
      auto step = select->step();
      if (!step) {
        out.failure = std::move(step.error());
        break;
      }
      if (!*step) break;
      FilterCell library = snapshot_filter_cell(*select, 5);
      FilterCell type = snapshot_filter_cell(*select, 6);
      std::string error = snapshot_vector_row_error(*select);
      // Without keep_going an unreadable row ends the range; with it the row is stored, and fails
      // only a search whose filters select it.
      if (!error.empty() && !state.options.keep_going) {
        out.failure = std::move(error);
        break;
      }
      std::string material_id;
      if (select->column_type(0) == ColumnType::Text) material_id = select->column_text_view(0);
      const std::size_t row_bytes = snapshot_vector_row_bytes(material_id, error, dimension, state.query);
      // fetch_add returns the total before this row, so the row is added once more to compare:
      // with a budget of 1000, 900 counted and a row of 150 gives 1050 and trips it. A budget of 0
      // means no limit.
      if (state.bytes.fetch_add(row_bytes) + row_bytes > state.options.byte_budget && state.options.byte_budget != 0) {
        state.over_budget = true;
        break;
      }
      if (!error.empty()) {
        builder.add_error(std::move(library), std::move(type), std::move(material_id), std::move(error));
      } else {
        // The views last until the next step, and add() is done with them before it returns.
        builder.add(std::move(library), std::move(type), std::move(material_id), select->column_text_view(1),
                    select->column_text_view(2), select->column_text_view(3), select->column_text_view(4));
      }
      if (builder.size() >= kVectorChunkRows) builder.finish(state.query, out.chunks.emplace_back());
    }
    // The rest of a range makes a short chunk, so no chunk crosses from one range into the next.
    if (builder.size() != 0) builder.finish(state.query, out.chunks.emplace_back());
    if (out.failure) {
      // Lowers first_failed to the smallest index even when readers fail at once: with 5 stored,
      // range 3 replaces it, while with 3 stored, range 5 leaves it. A failed exchange reloads
      // `seen` and tries again.
      for (std::size_t seen = state.first_failed; r < seen && !state.first_failed.compare_exchange_weak(seen, r);) {
      }
    }
  }
}

std::atomic<std::uint64_t> snapshot_split_count{0};

}  // namespace

std::uint64_t split_vector_readings() { return snapshot_split_count; }

Result<VectorReading> read_vector_rows_split(sqlite::Database& db, const VectorKey& key, const ReadOptions& options,
                                             const QueryVector* query, const SplitReading& split) {
  // Declared before the state and the group, so it is destroyed after them: the readers'
  // transactions end only when no job uses their connections.
  PinnedReaders pinned;
  std::optional<std::vector<RowidRange>> ranges;
  // The cheap conditions come first and the plans last. Any false result leads to the serial
  // reading below, so splitting is only a matter of speed.
  if (pinned.pin(db, split.readers) && (!split.same_file || split.same_file()) && snapshot_split_keeps_order(db)) {
    auto bounds = db.prepare("SELECT min(rowid),max(rowid) FROM materials");
    // An empty table gives NULL for both bounds, which is not an Integer, and so is read serially.
    if (bounds && bounds->step().value_or(false) && bounds->column_type(0) == ColumnType::Integer) {
      ranges = snapshot_rowid_ranges(bounds->column_int64(0), bounds->column_int64(1),
                                     split.readers.size() * kRangesPerReader);
    }
  }
  if (!ranges) {
    // Called once on either path: here before the serial reading, or below while the readers are
    // at work.
    if (split.alongside) split.alongside();
    return read_vector_rows(db, key, options, query);
  }
  ++snapshot_split_count;
  SplitState state{.key = key, .options = options, .query = query, .ranges = *ranges};
  state.out.resize(ranges->size());
  {
    // One job per reader, so each connection is used by one thread at a time while the calling
    // thread works on `db`.
    ChunkGroup group(split.readers.size());
    for (sqlite::Database& reader : split.readers) {
      group.run([&reader, &state] { snapshot_read_ranges(reader, state); });
    }
    if (split.alongside) split.alongside();
    snapshot_read_ranges(db, state);  // the ranges still left; `db` reads the same snapshot
    // The jobs refer to `state`, so its results may be read only after this. If something throws
    // earlier, the group's destructor does the waiting.
    group.wait();
  }
  VectorReading reading;
  reading.rows.key = key;
  for (RangeRows& range : state.out) {
    // Failures are looked for in range order and before the budget, so the earliest failed range
    // is reported whichever reader finished first.
    if (range.failure) return fail(std::move(*range.failure));
  }
  if (state.over_budget) {
    // An over-budget reading returns without rows; the chunks read so far are dropped.
    reading.over_budget = true;
    return reading;
  }
  for (RangeRows& range : state.out) {
    for (VectorChunk& chunk : range.chunks) {
      reading.rows.bytes += chunk.vectors.bytes() + chunk.rows.capacity() * sizeof(VectorRow);
      // Joining the chunks range by range restores the order of the unsplit statement.
      reading.rows.chunks.push_back(std::move(chunk));
    }
  }
  reading.counted_bytes = state.bytes;
  // The larger of the memory held and the count charged, so the reported size is never below what
  // the budget was checked against.
  reading.rows.bytes = std::max(reading.rows.bytes, reading.counted_bytes);
  return reading;
}

// The calling thread steps the statement and copies the cells, and the pool checks and parses them
// a chunk at a time. `query` must stay alive until this returns, which is after the last job has
// ended.
Result<VectorReading> read_vector_rows(sqlite::Database& db, const VectorKey& key, const ReadOptions& options,
                                       const QueryVector* query) {
  VectorReading reading;
  reading.rows.key = key;
  auto select = db.prepare(kSnapshotVectorSql);
  if (!select) return fail_fmt("读取素材智能索引失败：{}", select.error());
  if (auto bound = select->bind_all(key.provider, key.model, static_cast<std::int64_t>(key.dimension),
                                    options.library_filter, options.media_type);
      !bound) {
    return fail_fmt("读取素材智能索引失败：{}", bound.error());
  }
  // Jobs write through a pointer to their chunk, so each chunk has its own allocation that stays
  // put when this vector grows. It is declared outside the group's block so that it outlives the
  // jobs.
  std::vector<std::unique_ptr<VectorChunk>> chunks;
  std::optional<std::string> failure;
  std::size_t bytes = 0;
  {
    ChunkGroup group(2 * search_workers());
    auto raw = std::make_unique<std::vector<RawVectorRow>>();
    auto dispatch = [&] {
      if (raw->empty()) return;
      // The target is added before its job is posted, which fixes the chunk's place in statement
      // order however late the job finishes.
      auto& chunk = chunks.emplace_back(std::make_unique<VectorChunk>());
      // The rows are held by a shared_ptr because std::function needs a copyable callable, which a
      // captured unique_ptr would not give.
      group.run([rows = std::shared_ptr<std::vector<RawVectorRow>>(std::move(raw)), dimension = key.dimension, query,
                 target = chunk.get()] { snapshot_build_vector_chunk(*rows, dimension, query, *target); });
      raw = std::make_unique<std::vector<RawVectorRow>>();
      raw->reserve(kVectorChunkRows);
    };
    raw->reserve(kVectorChunkRows);
    for (;;) {
      auto step = select->step();
      if (!step) {
        failure = std::move(step.error());
        break;
      }
      if (!*step) break;
      RawVectorRow& row = raw->emplace_back();
      row.filter_library = snapshot_filter_cell(*select, 5);
      row.filter_type = snapshot_filter_cell(*select, 6);
      row.error = snapshot_vector_row_error(*select);
      if (!row.error.empty()) {
        if (!options.keep_going) {
          failure = std::move(row.error);
          break;
        }
        // The id may itself be the cell that is not TEXT, and then it stays empty.
        if (select->column_type(0) == ColumnType::Text) row.material_id = select->column_text_view(0);
      } else {
        // Copied, because the cells are gone at the next step while the job may run much later.
        row.material_id = select->column_text_view(0);
        row.embedding_json = select->column_text_view(1);
        row.source_text = select->column_text_view(2);
        row.summary = select->column_text_view(3);
        row.keywords_json = select->column_text_view(4);
      }
      bytes += snapshot_vector_row_bytes(row.material_id, row.error, key.dimension, query);
      // The row that crosses the budget ends the reading; rows not yet dispatched are dropped.
      if (options.byte_budget != 0 && bytes > options.byte_budget) {
        reading.over_budget = true;
        break;
      }
      if (raw->size() >= kVectorChunkRows) dispatch();
    }
    if (!failure && !reading.over_budget) dispatch();
    // Waits for the jobs before `chunks` is read and rethrows an exception from any of them.
    group.wait();
  }
  if (failure) return fail(std::move(*failure));
  if (reading.over_budget) return reading;
  reading.rows.chunks.reserve(chunks.size());
  for (auto& chunk : chunks) {
    reading.rows.bytes += chunk->vectors.bytes() + chunk->rows.capacity() * sizeof(VectorRow);
    reading.rows.chunks.push_back(std::move(*chunk));
  }
  reading.counted_bytes = bytes;
  reading.rows.bytes = std::max(reading.rows.bytes, bytes);
  return reading;
}

// Works as read_vector_rows does: the caller steps the statement and copies the rows, while the
// pool repairs texts and builds haystacks. The chunks come back in the statement's order.
Result<ResultReading> read_result_rows(sqlite::Database& db, const ReadOptions& options) {
  ResultReading reading;
  auto select = db.prepare(kSnapshotResultSql);
  if (!select) return fail_fmt("搜索素材失败：{}", select.error());
  if (auto bound = select->bind_all(options.library_filter, options.media_type); !bound) {
    return fail_fmt("搜索素材失败：{}", bound.error());
  }
  std::vector<std::unique_ptr<std::vector<ResultRow>>> chunks;
  std::optional<std::string> failure;
  {
    ChunkGroup group(2 * search_workers());
    auto current = std::make_unique<std::vector<ResultRow>>();
    current->reserve(kResultChunkRows);
    auto dispatch = [&] {
      if (current->empty()) return;
      // The pointer stays good while `chunks` grows, because only the unique_ptr moves and not the
      // rows it owns.
      auto* rows = chunks.emplace_back(std::move(current)).get();
      group.run([rows] {
        for (ResultRow& row : *rows) {
          if (!row.error.empty()) continue;
          // Repair comes first, since the haystack is built from these texts and is not repaired
          // itself.
          snapshot_repair_texts(row);
          snapshot_build_haystack(row);
        }
      });
      current = std::make_unique<std::vector<ResultRow>>();
      current->reserve(kResultChunkRows);
    };
    for (;;) {
      auto step = select->step();
      if (!step) {
        failure = fmt::format("读取搜索结果失败：{}", step.error());
        break;
      }
      if (!*step) break;
      ResultRow& row = current->emplace_back();
      row.filter_library = snapshot_filter_cell(*select, 1);
      row.filter_type = snapshot_filter_cell(*select, 6);
      if (auto read = snapshot_read_row(*select, row); !read) {
        if (!options.keep_going) {
          failure = fmt::format("读取搜索结果失败：{}", read.error());
          break;
        }
        // With keep_going an unreadable row stays as a marker holding just its filter cells and
        // its error. It keeps its position, and answer_search fails if the filters select it.
        row = ResultRow{.filter_library = std::move(row.filter_library), .filter_type = std::move(row.filter_type),
                        .error = std::move(read.error())};
      }
      reading.rows.bytes += snapshot_row_bytes(row);
      if (options.byte_budget != 0 && reading.rows.bytes > options.byte_budget) {
        reading.over_budget = true;
        break;
      }
      if (current->size() >= kResultChunkRows) dispatch();
    }
    if (!failure && !reading.over_budget) dispatch();
    group.wait();
  }
  if (failure) return fail(std::move(*failure));
  if (reading.over_budget) return reading;
  reading.rows.chunks.reserve(chunks.size());
  for (auto& chunk : chunks) reading.rows.chunks.push_back(std::move(*chunk));
  return reading;
}

// Ranks the rows against the plan and writes one page, without touching the database. `vectors`
// may be null, which gives a keyword search. filter_in_memory must be true if the rows were read
// without the plan's filters.
Result<Json> answer_search(const SearchPlan& plan, const ResultRows& results, const VectorRows* vectors,
                           bool filter_in_memory) {
  SimilarityMap similarities;
  std::optional<LinkedSimilarities> linked;
  std::size_t result_count = 0;
  for (const auto& chunk : results.chunks) result_count += chunk.size();
  // Uses the links when there are any; otherwise similarities are looked up by material id, which
  // gives the same values.
  if (plan.vectors_asked && vectors && !vectors->result_links.empty()) {
    auto found = snapshot_linked_similarities(plan, *vectors, result_count, filter_in_memory);
    if (!found) return fail(std::move(found.error()));
    linked = std::move(*found);
  } else if (plan.vectors_asked && vectors) {
    auto found = snapshot_similarities(plan, *vectors, filter_in_memory);
    if (!found) return fail(std::move(found.error()));
    similarities = std::move(*found);
  }
  // Depends on whether any similarity was found, not on whether vectors were asked for, so a
  // library without fitting vectors is answered in keyword mode.
  const bool semantic = linked ? linked->any : !similarities.empty();
  const std::string no_filter;
  const std::string& library = filter_in_memory ? plan.library_filter : no_filter;
  const std::string& media_type = filter_in_memory ? plan.media_type : no_filter;

  std::vector<TermSearcher> terms;
  terms.reserve(plan.terms.size());
  for (const auto& term : plan.terms) terms.emplace_back(term);
  std::optional<TermSearcher> whole;
  if (!plan.normalised.empty()) whole.emplace(plan.normalised);
  // At least 1, so that a plan without terms divides 0 by 1 and not by 0.
  const double term_count = static_cast<double>(std::max<std::size_t>(plan.terms.size(), 1));

  // Running totals of the chunk sizes: chunks of 256, 256 and 40 rows start at 0, 256 and 512, and
  // row 3 of the second chunk has position 259.
  std::vector<std::size_t> first_position(results.chunks.size() + 1, 0);
  for (std::size_t c = 0; c < results.chunks.size(); ++c) {
    first_position[c + 1] = first_position[c] + results.chunks[c].size();
  }
  struct ChunkRanks {
    std::vector<RankEntry> kept;
    const ResultRow* error = nullptr;  // the chunk's first unreadable row the filters select
  };
  std::vector<ChunkRanks> ranked(results.chunks.size());
  for_each_chunk(results.chunks.size(), [&](std::size_t c) {
    ChunkRanks& out = ranked[c];
    const auto& rows = results.chunks[c];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ResultRow& row = rows[i];
      if (!filter_matches(library, row.filter_library) || !filter_matches(media_type, row.filter_type)) continue;
      if (!row.error.empty()) {
        // The whole search will fail, so the rest of the chunk need not be scored.
        out.error = &row;
        return;
      }
      std::size_t matched = 0;
      for (const auto& term : terms) matched += term.found_in(row.haystack) ? 1 : 0;
      // The share of terms found, plus 1 if the whole query occurs: one of two terms gives 0.5,
      // both terms and the phrase give 2.0.
      double kw = static_cast<double>(matched) / term_count;
      if (whole && whole->found_in(row.haystack)) kw += 1.0;
      std::optional<double> similarity;
      if (linked) {
        if (const std::size_t at = first_position[c] + i; linked->has[at] != 0) similarity = linked->best[at];
      } else if (semantic) {
        if (const auto it = similarities.find(row.id); it != similarities.end()) similarity = it->second;
      }
      // With a query, a row needs a keyword match or a similarity above 0.25; exactly 0.25 is not
      // enough, and a NaN fails the comparison too. An empty query keeps each row the filters
      // select.
      if (!plan.normalised.empty() && kw <= 0 && !(similarity && *similarity > 0.25)) continue;
      const double score = search_score(semantic, similarity, kw);
      out.kept.push_back({snapshot_total_order_key(score), row.updated_key, first_position[c] + i, score, &row});
    }
  });
  std::vector<RankEntry> entries;
  std::size_t total = 0;
  for (const auto& chunk : ranked) {
    // The chunks are checked in order, so the first unreadable row of the statement is reported
    // whichever job finished first.
    if (chunk.error) return fail_fmt("读取搜索结果失败：{}", chunk.error->error);
    total += chunk.kept.size();
  }
  entries.reserve(total);
  for (auto& chunk : ranked) entries.insert(entries.end(), chunk.kept.begin(), chunk.kept.end());
  ranked.clear();

  const std::uint64_t offset = plan.offset;
  const std::uint64_t page_size = plan.page_size;
  // For a total of 25, an offset of 20 and a page of 10, `end` is 25. An offset past the total
  // makes `end` no larger than the offset, and the page stays empty.
  const std::uint64_t end = std::min<std::uint64_t>(total, offset + page_size);
  if (offset < end) {
    // Only the entries up to the page's end need their final order; rows after it are merely known
    // to rank lower.
    if (end < entries.size()) {
      std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(end), entries.end(),
                        snapshot_ranks_before);
    } else {
      std::sort(entries.begin(), entries.end(), snapshot_ranks_before);
    }
  }
  Json materials = Json::array();
  for (std::uint64_t i = offset; i < end; ++i) materials.push_back(snapshot_material_record(*entries[i].row, entries[i].score));

  Json result = Json::object();
  result["materials"] = std::move(materials);
  result["total"] = total;
  result["offset"] = offset;
  result["limit"] = page_size;
  // Tested against all kept rows: 20 + 10 < 25 is false, so that page is the last.
  result["has_more"] = offset + page_size < total;
  result["mode"] = semantic ? "semantic" : "keyword";
  // The notice appears only when there was a query and no similarity was used; otherwise the
  // message is empty.
  result["message"] = std::string(!semantic && !plan.normalised.empty() ? kKeywordModeMessage : std::string_view());
  return result;
}

Result<Json> search_cold(sqlite::Database& db, const SearchPlan& plan) {
  map_database_for_search(db);
  // The filters go into both statements, so answer_search is told not to apply them again.
  const ReadOptions options{.library_filter = plan.library_filter, .media_type = plan.media_type};
  std::optional<VectorRows> vectors;
  if (plan.vectors_asked) {
    // Handing the query to the reader makes each chunk keep its similarities instead of its
    // vectors, since nothing is stored for a later search.
    const QueryVector query(*plan.query_vector);
    auto read = read_vector_rows(db, plan.key, options, &query);
    if (!read) return fail(std::move(read.error()));
    vectors = std::move(read->rows);
  }
  auto results = read_result_rows(db, options);
  if (!results) return fail(std::move(results.error()));
  return answer_search(plan, results->rows, vectors ? &*vectors : nullptr, false);
}

}  // namespace kanvo::material_search
