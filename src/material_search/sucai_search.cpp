#include "material_search/sucai_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "material_search/embeddings.h"
#include "material_search/number_array.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {

namespace {

namespace fs = std::filesystem;
using sqlite::ColumnType;
using sqlite::Statement;

constexpr std::string_view kVectorSql =
    "SELECT e.material_id,e.embedding_json,e.source_text,m.summary,m.keywords_json\n"
    "FROM material_embeddings e JOIN materials m ON m.id=e.material_id\n"
    "WHERE e.provider=?1 AND e.model=?2 AND e.dimension=?3 AND e.segment_id IS NULL\n"
    "AND m.analysis_status='completed' AND m.embedding_status='completed'\n"
    "AND (?4='' OR m.library_id=?4) AND (?5='' OR m.type=?5)";

constexpr std::string_view kResultSql =
    "SELECT m.id,m.library_id,m.collection_id,m.path,m.relative_path,m.file_name,m.type,m.duration_sec,"
    "m.width,m.height,m.orientation,m.summary,m.keywords_json,m.quality_score,m.analysis_status,"
    "m.embedding_status,m.updated_at,m.original_path,m.original_file_name,l.root_path,l.name\n"
    "FROM materials m JOIN libraries l ON l.id=m.library_id\n"
    "WHERE m.analysis_status='completed' AND (?1='' OR m.library_id=?1) AND (?2='' OR m.type=?2)\n"
    "ORDER BY m.updated_at DESC,m.id ASC";

constexpr std::string_view kKeywordModeMessage = "当前使用关键词搜索";

// Material id to the best similarity of this call.
using SimilarityMap = std::unordered_map<std::string, double>;

// One result row as scored: typed columns, the full path and the score. Only the page's rows
// become JSON records.
struct ScoredRow {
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
  double score = 0;
};

// ---- typed cells: text is TEXT only, integer INTEGER only, real REAL or INTEGER ----

Result<std::string> text_cell(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, column));
  return utf8_lossy(row.column_text_view(column));
}

Result<std::optional<std::string>> optional_text_cell(const Statement& row, int column) {
  if (row.column_type(column) == ColumnType::Null) return std::optional<std::string>();
  auto text = text_cell(row, column);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<double>> optional_real_cell(const Statement& row, int column) {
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

Result<std::optional<std::int64_t>> optional_integer_cell(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case ColumnType::Null:
      return std::optional<std::int64_t>();
    case ColumnType::Integer:
      return std::optional<std::int64_t>(row.column_int64(column));
    default:
      return fail(sqlite::invalid_column_type(row, column));
  }
}

bool is_cjk_ideograph(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

void add_term(std::vector<std::string>& terms, std::string term) {
  if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
}

void add_run(std::vector<std::string>& terms, std::string_view run) {
  add_term(terms, unicode_lower(run));
  std::vector<std::size_t> starts;  // byte offset of each character, then the end
  bool all_cjk = true;
  for (std::size_t pos = 0; pos < run.size();) {
    starts.push_back(pos);
    all_cjk = is_cjk_ideograph(next_scalar(run, pos)) && all_cjk;
  }
  starts.push_back(run.size());
  const std::size_t chars = starts.size() - 1;
  if (chars < 3 || !all_cjk) return;
  for (std::size_t i = 0; i + 2 <= chars; ++i) add_term(terms, std::string(run.substr(starts[i], starts[i + 2] - starts[i])));
}

// Step 4: the best similarity of each material whose current vector matches the query
// vector's provider, model and length.
Result<SimilarityMap> vector_pass(sqlite::Database& db, const std::vector<double>& query_vector,
                                  const std::string& provider, const std::string& model,
                                  const std::string& library_filter, const std::string& media_type) {
  SimilarityMap best;
  auto select = db.prepare(kVectorSql);
  if (!select) return fail_fmt("读取素材智能索引失败：{}", select.error());
  if (auto bound = select->bind_all(provider, model, static_cast<std::int64_t>(query_vector.size()), library_filter,
                                    media_type);
      !bound) {
    return fail_fmt("读取素材智能索引失败：{}", bound.error());
  }
  std::vector<double> stored;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    for (int column = 0; column < 5; ++column) {
      if (select->column_type(column) != ColumnType::Text) return fail(sqlite::invalid_column_type(*select, column));
    }
    const std::string_view source_text = select->column_text_view(2);
    if (material_embedding_source_text(select->column_text_view(3), select->column_text_view(4)) != source_text) {
      continue;  // the material's text changed since this vector was made
    }
    if (!parse_number_array(select->column_text_view(1), stored, query_vector.size())) continue;
    const auto similarity = cosine(query_vector, stored);
    if (!similarity) continue;
    auto [slot, inserted] = best.try_emplace(std::string(select->column_text_view(0)), *similarity);
    if (!inserted) slot->second = std::max(slot->second, *similarity);
  }
  return best;
}

Result<ScoredRow> read_row(const Statement& row) {
  ScoredRow out;
  // Every cell is checked, whatever the page: one unreadable row fails the search.
  auto id = text_cell(row, 0);
  auto library_id = text_cell(row, 1);
  auto collection_id = optional_text_cell(row, 2);
  if (!id) return fail(id.error());
  if (!library_id) return fail(library_id.error());
  if (!collection_id) return fail(collection_id.error());
  if (row.column_type(3) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, 3));
  if (row.column_type(4) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, 4));
  auto file_name = text_cell(row, 5);
  auto type = text_cell(row, 6);
  auto duration = optional_real_cell(row, 7);
  auto width = optional_integer_cell(row, 8);
  auto height = optional_integer_cell(row, 9);
  auto orientation = text_cell(row, 10);
  auto summary = text_cell(row, 11);
  auto keywords = text_cell(row, 12);
  auto quality = optional_real_cell(row, 13);
  auto analysis_status = text_cell(row, 14);
  auto embedding_status = text_cell(row, 15);
  auto updated_at = material_store::sqlite_cell_to_json(row, 16);
  auto original_path = optional_text_cell(row, 17);
  auto original_file_name = optional_text_cell(row, 18);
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
  auto library_name = text_cell(row, 20);
  if (!library_name) return fail(library_name.error());

  out.id = std::move(*id);
  out.library_id = std::move(*library_id);
  out.collection_id = std::move(*collection_id);
  out.relative_path = utf8_lossy(row.column_text_view(4));
  out.path = utf8_lossy(material_store::sucai_material_full_path(row.column_text_view(19), row.column_text_view(4),
                                                                 row.column_text_view(3)));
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
  out.updated_key = updated_at->is_number_integer() ? updated_at->get<std::int64_t>() : 0;
  out.updated_at = std::move(*updated_at);
  out.original_path = original_path->value_or(std::string());
  out.original_file_name = original_file_name->value_or(std::string());
  out.library_name = std::move(*library_name);
  return out;
}

double keyword_score(const ScoredRow& row, std::string_view normalised, const std::vector<std::string>& terms) {
  std::string joined;
  joined.reserve(row.file_name.size() + row.summary.size() + row.keywords_json.size() + row.library_name.size() + 3);
  joined.append(row.file_name).append(" ").append(row.summary).append(" ").append(row.keywords_json).append(" ");
  joined.append(row.library_name);
  const std::string haystack = unicode_lower(joined);
  std::size_t matched = 0;
  for (const auto& term : terms) {
    if (haystack.find(term) != std::string::npos) ++matched;
  }
  double kw = static_cast<double>(matched) / static_cast<double>(std::max<std::size_t>(terms.size(), 1));
  if (!normalised.empty() && haystack.find(normalised) != std::string::npos) kw += 1.0;
  return kw;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

Json material_record(const ScoredRow& row) {
  Json record = Json::object();
  record["id"] = row.id;
  record["library_id"] = row.library_id;
  record["collection_id"] = optional_json(row.collection_id);
  record["collection_name"] = nullptr;
  record["path"] = row.path;
  record["relative_path"] = row.relative_path;
  record["file_name"] = row.file_name;
  record["type"] = row.type;
  record["duration_sec"] = optional_json(row.duration_sec);
  record["width"] = optional_json(row.width);
  record["height"] = optional_json(row.height);
  record["orientation"] = row.orientation;
  record["summary"] = row.summary;
  record["keywords_json"] = row.keywords_json;
  record["quality_score"] = optional_json(row.quality_score);
  record["analysis_status"] = row.analysis_status;
  record["embedding_status"] = row.embedding_status;
  record["updated_at"] = row.updated_at;
  record["original_path"] = row.original_path;
  record["original_file_name"] = row.original_file_name;
  record["library_name"] = row.library_name;
  record["score"] = row.score;  // a double, so 1 is written 1.0
  return record;
}

// Descending IEEE-754 total order: negative values (and -0) below positive ones, NaNs at the ends.
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

bool ranks_before(const ScoredRow& a, const ScoredRow& b) {
  const auto ka = total_order_key(a.score);
  const auto kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  if (a.updated_key != b.updated_key) return a.updated_key > b.updated_key;
  return a.id < b.id;  // char_traits<char> compares bytes as unsigned
}

Status allow_previews(AssetScopePort& scope, const Json& materials) {
  for (const auto& record : materials) {
    const auto text = json_str(record, "path");
    if (!text) continue;
    const auto path = path_from_text(*text);
    if (!path) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) continue;  // links followed; a missing file is only returned
    auto canonical = fs::canonical(*path, ec);
    if (ec) canonical = *path;
    if (auto allowed = scope.allow_file(canonical); !allowed) return fail_fmt("允许素材预览失败：{}", allowed.error());
  }
  return ok();
}

}  // namespace

std::string normalise_search_query(std::string_view query) { return unicode_lower(trim_unicode(query)); }

std::vector<std::string> search_terms(std::string_view normalised_query) {
  std::vector<std::string> terms;
  std::size_t run_start = 0;
  bool in_run = false;
  for (std::size_t pos = 0; pos < normalised_query.size();) {
    const std::size_t here = pos;
    const char32_t c = next_scalar(normalised_query, pos);
    const bool alphanumeric = is_unicode_alphabetic(c) || is_unicode_number(c);
    if (alphanumeric && !in_run) {
      run_start = here;
      in_run = true;
    } else if (!alphanumeric && in_run) {
      add_run(terms, normalised_query.substr(run_start, here - run_start));
      in_run = false;
    }
  }
  if (in_run) add_run(terms, normalised_query.substr(run_start));
  return terms;
}

std::optional<double> cosine(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  for (const double x : a) {
    if (!std::isfinite(x)) return std::nullopt;
  }
  for (const double x : b) {
    if (!std::isfinite(x)) return std::nullopt;
  }
  double dot = 0;
  double na = 0;
  double nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const double denominator = std::sqrt(na) * std::sqrt(nb);
  if (!(denominator > 0)) return std::nullopt;
  return std::clamp(dot / denominator, -1.0, 1.0);
}

double search_score(bool semantic, std::optional<double> similarity, double kw) {
  if (!semantic) return kw;
  return 0.75 * similarity.value_or(0.0) + 0.25 * std::min(0.5 * kw, 1.0);
}

Result<Json> search_with_connection(sqlite::Database& db, const SucaiSearchRequest& request) {
  const std::string normalised = normalise_search_query(request.query);
  if (count_scalars(normalised) > kMaxSearchQueryChars) return fail("搜索内容最多 500 字。");
  const std::string media_type = request.media_type.value_or(std::string());
  if (!media_type.empty() && media_type != "image" && media_type != "video") {
    return fail("素材类型只能选择图片或视频。");
  }
  const std::string library_filter = request.library_id.value_or(std::string());
  const std::vector<std::string> terms = search_terms(normalised);

  SimilarityMap similarities;
  const bool vectors_asked = !normalised.empty() && request.query_embedding && request.embedding_provider &&
                             !request.embedding_provider->empty() && request.embedding_model &&
                             !request.embedding_model->empty();
  if (vectors_asked) {
    auto found = vector_pass(db, *request.query_embedding, *request.embedding_provider, *request.embedding_model,
                             library_filter, media_type);
    if (!found) return fail(std::move(found.error()));
    similarities = std::move(*found);
  }
  const bool semantic = !similarities.empty();

  auto select = db.prepare(kResultSql);
  if (!select) return fail_fmt("搜索素材失败：{}", select.error());
  if (auto bound = select->bind_all(library_filter, media_type); !bound) {
    return fail_fmt("搜索素材失败：{}", bound.error());
  }
  std::vector<ScoredRow> scored;
  for (;;) {
    auto step = select->step();
    if (!step) return fail_fmt("读取搜索结果失败：{}", step.error());
    if (!*step) break;
    auto row = read_row(*select);
    if (!row) return fail_fmt("读取搜索结果失败：{}", row.error());
    const double kw = keyword_score(*row, normalised, terms);
    std::optional<double> similarity;
    if (semantic) {
      if (const auto it = similarities.find(row->id); it != similarities.end()) similarity = it->second;
    }
    if (!normalised.empty() && kw <= 0 && !(similarity && *similarity > 0.25)) continue;
    row->score = search_score(semantic, similarity, kw);
    scored.push_back(std::move(*row));
  }
  if (scored.size() >= 2) std::stable_sort(scored.begin(), scored.end(), ranks_before);

  const std::uint64_t offset = std::min(request.offset, kMaxSearchOffset);
  const std::uint64_t page_size = request.limit == 0 ? 1 : std::min(request.limit, kMaxSearchLimit);
  const std::uint64_t total = scored.size();
  Json materials = Json::array();
  for (std::uint64_t i = offset; i < total && i < offset + page_size; ++i) materials.push_back(material_record(scored[i]));

  Json result = Json::object();
  result["materials"] = std::move(materials);
  result["total"] = total;
  result["offset"] = offset;
  result["limit"] = page_size;
  result["has_more"] = offset + page_size < total;
  result["mode"] = semantic ? "semantic" : "keyword";
  result["message"] = std::string(!semantic && !normalised.empty() ? kKeywordModeMessage : std::string_view());
  return result;
}

Result<Json> search_sucai_materials(const AppHandle& app, const SucaiSearchRequest& request) {
  Result<Json> result;
  {
    auto db = material_store::open_sucai_db();
    if (!db) return fail(std::move(db.error()));
    result = search_with_connection(*db, request);
  }  // the connection is closed before the files are allowed
  if (!result) return result;
  if (app.asset_scope) {
    if (auto allowed = allow_previews(*app.asset_scope, (*result)["materials"]); !allowed) {
      return fail(std::move(allowed.error()));
    }
  }
  return result;
}

Status reveal_sucai_material(std::string_view material_id, MaterialRevealPort& port) {
  std::string full_path;
  {
    auto db = material_store::open_sucai_db();
    if (!db) return fail(std::move(db.error()));
    auto select = db->prepare(
        "SELECT l.root_path,m.relative_path,m.path FROM materials m JOIN libraries l ON l.id=m.library_id "
        "WHERE m.id=?");
    if (!select) return fail_fmt("读取素材位置失败：{}", select.error());
    if (auto bound = select->bind(1, material_id); !bound) return fail_fmt("读取素材位置失败：{}", bound.error());
    auto row = select->step();
    if (!row) return fail_fmt("读取素材位置失败：{}", row.error());
    if (!*row) return fail("素材不存在，请刷新素材库。");
    for (int column = 0; column < 3; ++column) {
      if (select->column_type(column) != ColumnType::Text) {
        return fail_fmt("读取素材位置失败：{}", sqlite::invalid_column_type(*select, column));
      }
    }
    full_path = material_store::sucai_material_full_path(select->column_text_view(0), select->column_text_view(1),
                                                         select->column_text_view(2));
  }
  const auto path = path_from_text(full_path);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return fail("素材文件不存在或已移动。");
  const auto canonical = fs::canonical(*path, ec);
  if (ec) return fail_fmt("解析素材位置失败：{}", ec.message());
  if (auto shown = port.reveal(canonical); !shown) return fail_fmt("定位素材文件失败：{}", shown.error());
  return ok();
}

}  // namespace kanvo::material_search
