/*
 * Splits queries into terms, scores matches and carries out the search and reveal commands. A
 * search request first becomes a plan; the plan then runs directly on the caller's connection or,
 * for the command, through the cache on a connection opened for it. Both commands finish with the
 * database before they touch the files: the search then allows previews, the reveal hands a
 * canonical path to its port. The term and scoring functions keep no state and depend on their
 * arguments alone.
 */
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
#include "material_search/search_cache.h"
#include "material_search/search_snapshot.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {

namespace {

namespace fs = std::filesystem;
using sqlite::ColumnType;
using sqlite::Statement;

// Ideographs above U+9FFF, such as those from U+20000 on, are outside this range, so a run
// containing one gets no two-character windows.
bool is_cjk_ideograph(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

// Keeps the first occurrence and its place, so terms stay in query order.
void add_term(std::vector<std::string>& terms, std::string term) {
  if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
}

// Adds the whole run, then its overlapping pairs if it is long enough and purely CJK: 红色汽车 gives
// 红色汽车, 红色, 色汽 and 汽车.
void add_run(std::vector<std::string>& terms, std::string_view run) {
  add_term(terms, unicode_lower(run));
  std::vector<std::size_t> starts;  // byte offset of each character, then the end
  bool all_cjk = true;
  for (std::size_t pos = 0; pos < run.size();) {
    starts.push_back(pos);
    // next_scalar must stay on the left of &&, since it also advances pos. On the right it would
    // be skipped after the first other character, and the loop would never end.
    all_cjk = is_cjk_ideograph(next_scalar(run, pos)) && all_cjk;
  }
  starts.push_back(run.size());
  const std::size_t chars = starts.size() - 1;
  // A run of two characters is its own only pair, so windows start at three.
  if (chars < 3 || !all_cjk) return;
  // Four characters of three bytes each give starts 0, 3, 6, 9, 12. The last window, i = 2, spans
  // bytes 6 to 12 and needs the end offset stored above.
  for (std::size_t i = 0; i + 2 <= chars; ++i) add_term(terms, std::string(run.substr(starts[i], starts[i + 2] - starts[i])));
}

// Entries without a usable path are skipped, but a refusal by the scope stops the loop; files
// allowed before it stay allowed.
Status allow_previews(AssetScopePort& scope, const Json& materials) {
  for (const auto& record : materials) {
    const auto text = json_str(record, "path");
    if (!text) continue;
    const auto path = path_from_text(*text);
    if (!path) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) continue;  // links followed; a missing file is only returned
    auto canonical = fs::canonical(*path, ec);
    // The file may vanish or become unreachable after the check above; the path as stored is used
    // then.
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
    // next_scalar moves pos past the character, so its start is kept to begin or end a run exactly
    // there.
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
  // A query ending inside a run has no separator to close it: "red-car" adds "red" at the hyphen
  // and "car" here.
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
  // Taking each root first avoids an overflow: with both sums at 1e200 their product would be
  // infinite, while the roots multiply to 1e200.
  const double denominator = std::sqrt(na) * std::sqrt(nb);
  // Written as a negation so that NaN is refused along with zero.
  if (!(denominator > 0)) return std::nullopt;
  // Rounding can carry the quotient of parallel vectors slightly past 1.
  return std::clamp(dot / denominator, -1.0, 1.0);
}

double search_score(bool semantic, std::optional<double> similarity, double kw) {
  if (!semantic) return kw;
  // Similarity 0.8 with kw 1 gives 0.6 + 0.125 = 0.725. From kw 2 upward the keyword part stays at
  // its full 0.25.
  return 0.75 * similarity.value_or(0.0) + 0.25 * std::min(0.5 * kw, 1.0);
}

Result<Json> search_with_connection(sqlite::Database& db, const SucaiSearchRequest& request) {
  auto plan = plan_search(request);
  if (!plan) return fail(std::move(plan.error()));
  return search_cold(db, *plan);
}

Result<Json> search_sucai_materials(const AppHandle& app, const SucaiSearchRequest& request) {
  Result<Json> result;
  {
    // Opened before the request is checked, so a database that cannot be opened is reported ahead
    // of an invalid request.
    auto db = material_store::open_sucai_db();
    if (!db) return fail(std::move(db.error()));
    auto plan = plan_search(request);
    if (!plan) return fail(std::move(plan.error()));
    result = search_with_cache(*db, *plan);
  }  // the connection is closed before the files are allowed
  if (!result) return result;
  if (app.asset_scope) {
    // A refusal fails the whole command, and the results already found are not returned.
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
    // A NULL or a number in any of the three columns is reported here and does not become part of
    // a path.
    for (int column = 0; column < 3; ++column) {
      if (select->column_type(column) != ColumnType::Text) {
        return fail_fmt("读取素材位置失败：{}", sqlite::invalid_column_type(*select, column));
      }
    }
    // The views belong to the statement, so the path is built into a string of its own before this
    // block closes it.
    full_path = material_store::sucai_material_full_path(select->column_text_view(0), select->column_text_view(1),
                                                         select->column_text_view(2));
  }
  const auto path = path_from_text(full_path);
  std::error_code ec;
  // A text that cannot be made into a path gets the same message as a missing file.
  if (!path || !fs::is_regular_file(*path, ec)) return fail("素材文件不存在或已移动。");
  // The port expects a canonical path, so links are resolved here and a failure ends the reveal.
  const auto canonical = fs::canonical(*path, ec);
  if (ec) return fail_fmt("解析素材位置失败：{}", ec.message());
  if (auto shown = port.reveal(canonical); !shown) return fail_fmt("定位素材文件失败：{}", shown.error());
  return ok();
}

}  // namespace kanvo::material_search
