// What a material search reads from the database, and the answer computed from it. The reading
// is the search's cold road: one reader walks each statement and hands rows in chunks to the
// shared pool, which checks, parses and lowers them. The same rows, read once with no filter,
// are what the snapshot cache keeps; the answer applies the filters in memory then, so a
// filtered search meets the rows, errors and order the filtered statements would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "material_search/sucai_search.h"
#include "material_search/vector_scoring.h"

namespace kanvo::material_search {

// A filter column's cell: its bytes when it is TEXT, nothing for any other storage class.
using FilterCell = std::optional<std::string>;

// What `column = ?` with a TEXT parameter selects, the parameter "" meaning no filter.
inline bool filter_matches(const std::string& filter, const FilterCell& cell) {
  return filter.empty() || (cell && *cell == filter);
}

// One row of the result statement: its typed values, or the text of the first cell that
// could not be read; the lower-cased keyword haystack.
struct ResultRow {
  FilterCell filter_library;
  FilterCell filter_type;
  std::string error;  // empty when every cell was readable
  std::string id;
  std::string library_id;
  std::optional<std::string> collection_id;
  std::string path;  // the full path
  std::string relative_path;
  std::string file_name;
  std::string type;
  std::optional<double> duration_sec;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string orientation;
  std::string summary;
  std::string keywords_json;
  std::optional<double> quality_score;
  std::string analysis_status;
  std::string embedding_status;
  Json updated_at;
  std::int64_t updated_key = 0;  // updated_at as the sort reads it
  std::string original_path;
  std::string original_file_name;
  std::string library_name;
  std::string haystack;
};

struct ResultRows {
  std::vector<std::vector<ResultRow>> chunks;  // statement order
  std::size_t bytes = 0;
};

// The vectors one search compares with: same provider, model and dimension.
struct VectorKey {
  std::string provider;
  std::string model;
  std::size_t dimension = 0;
  bool operator==(const VectorKey&) const = default;
};

enum class VectorRowState : std::uint8_t { Error, Skipped, Kept };

// One row of the vector statement. Skipped: stale, not a number array of the key's length,
// or a non-finite element; such a row never has a similarity.
struct VectorRow {
  FilterCell filter_library;
  FilterCell filter_type;
  std::string material_id;
  std::string error;  // the database's text, for VectorRowState::Error
  VectorRowState state = VectorRowState::Skipped;
  std::uint32_t slot = 0;  // the kept vector's place in its chunk
};

struct VectorChunk {
  std::vector<VectorRow> rows;
  InterleavedVectors vectors;                        // kept vectors, when kept
  std::vector<std::optional<double>> similarities;  // for the reading's query, when not kept
};

inline constexpr std::uint32_t kNoResultLink = 0xFFFF'FFFF;

struct VectorRows {
  VectorKey key;
  std::vector<VectorChunk> chunks;  // statement order
  std::size_t bytes = 0;
  // For each row in statement order, the position of the result row with its material id (or
  // kNoResultLink), set by link_vectors_to_results; empty when not linked.
  std::vector<std::uint32_t> result_links;
};

// A validated request.
struct SearchPlan {
  std::string normalised;
  std::vector<std::string> terms;
  std::string library_filter;
  std::string media_type;
  bool vectors_asked = false;
  VectorKey key;
  const std::vector<double>* query_vector = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t page_size = kDefaultSearchLimit;
};

// "搜索内容最多 500 字。", "素材类型只能选择图片或视频。".
Result<SearchPlan> plan_search(const SucaiSearchRequest& request);

// How a reading treats filters and unreadable rows.
struct ReadOptions {
  std::string library_filter;  // bound into the statement
  std::string media_type;
  // false: the first unreadable row ends the reading with the search's error. true: its error
  // is kept with the row and the reading goes on (a snapshot for any filter).
  bool keep_going = false;
  // Stops the reading (over_budget) once its rows would take more memory; 0 for no bound.
  std::size_t byte_budget = 0;
};

struct VectorReading {
  VectorRows rows;
  bool over_budget = false;
  std::size_t counted_bytes = 0;  // what the byte budget was checked against
};

// The vector statement. With `query`, each kept vector's similarity is computed and the vector
// dropped; without, the vectors are kept. Errors are the search's own texts.
Result<VectorReading> read_vector_rows(sqlite::Database& db, const VectorKey& key, const ReadOptions& options,
                                       const QueryVector* query);

// How a vector reading may be split: the readers are other connections to the same database
// file; the reading runs `alongside` on the calling thread while they read.
struct SplitReading {
  std::span<sqlite::Database> readers;
  // Whether the readers still open the file of the search's connection, asked once they hold
  // their read transactions (none: they do).
  std::function<bool()> same_file;
  std::function<void()> alongside;
};

// The vector statement as read_vector_rows reads it, split by material rowid ranges over the
// readers when that is exact: `db` has an open read transaction on a rollback-journal database
// (no commit can land until it ends), each reader starts its own inside it, and the statement's
// plan walks materials in rowid order as its outer loop with the same inner loops for a range.
// Otherwise `alongside` runs first and `db` reads the statement alone.
Result<VectorReading> read_vector_rows_split(sqlite::Database& db, const VectorKey& key, const ReadOptions& options,
                                             const QueryVector* query, const SplitReading& split);

// Readings split over several readers since the process started (test seam).
std::uint64_t split_vector_readings();

struct ResultReading {
  ResultRows rows;
  bool over_budget = false;
};

// The result statement, in its order.
Result<ResultReading> read_result_rows(sqlite::Database& db, const ReadOptions& options);

// Links each vector row to the result row of its material, so that an answer finds
// similarities by position; left unlinked when two result rows read as the same id.
void link_vectors_to_results(const ResultRows& results, VectorRows& vectors);

// The search's answer from rows read (vectors null when none were asked). The plan's filters
// are applied in memory when `filter_in_memory`.
Result<Json> answer_search(const SearchPlan& plan, const ResultRows& results, const VectorRows* vectors,
                           bool filter_in_memory);

// The cold road on one connection: both statements with the filters bound, then the answer.
Result<Json> search_cold(sqlite::Database& db, const SearchPlan& plan);

// Full Unicode lower-casing, as unicode_lower gives it, of text made of ASCII and of
// characters without case (CJK punctuation and ideographs, full-width punctuation), done
// without ICU; false, with `out` unspecified, for text holding any other character.
bool lower_without_icu(std::string_view text, std::string& out);

// Sets the connection's memory-mapped reading (nothing is written to the file).
void map_database_for_search(sqlite::Database& db);

}  // namespace kanvo::material_search
