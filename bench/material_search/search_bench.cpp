// Material search on a generated library of 100,000 analysed materials in 20 libraries:
// summaries of 200 to 500 CJK and Latin characters, 3 to 10 keywords, one 1,024-element vector
// each (about 5 % stale). Measured: a keyword and a semantic search ("海边日落 sunset", page 24),
// each warm (answered from the snapshot cache) and cold (a commit before each iteration, so the
// cache refills). Reference, in the same run: the same vectors already parsed into contiguous
// doubles, a plain one-thread loop computing the cosine of each and keeping the 24 best;
// numpy's matrix-vector product on them is printed beside it. For the record, the search read
// literally (one thread, a JSON tree per vector and per row) is measured at 10,000 materials
// against the same reference at that size. The cache-off road: the same library made to stand
// over the cache's limit (the limit set just below what its fill counts, so that a fill is tried
// and given up as it would be for a library past 1.5 GiB), searched with no commit between
// (every search cold) and after a commit (a fill tried, then cold); its reference is the same
// exact scoring in one reader: one connection reading both statements, the vectors parsed
// straight into doubles, the cosine and keyword score of the search, the 24 best kept. The sizes
// are printed before these cases. The generated files are kept and reused.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "common/bench_data.h"
#include "common/material_generator.h"
#include "common/ratio_reporter.h"
#include "material_search/embeddings.h"
#include "material_search/number_array.h"
#include "material_search/search_cache.h"
#include "material_search/search_snapshot.h"
#include "material_search/sucai_search.h"
#include "material_store/sucai_db.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::material_search;
using bench::generate_materials;
using bench::must;

constexpr int kMaterials = 100'000;
constexpr int kSmallMaterials = 10'000;
constexpr int kLibraries = 20;
constexpr std::size_t kDimension = 1024;
constexpr std::size_t kPage = 24;
constexpr std::string_view kQuery = "海边日落 sunset";

fs::path bench_root() {
  const char* scratch = std::getenv("KANVO_BENCH_SCRATCH");
  return fs::path(scratch != nullptr ? scratch : "/tmp") / "kanvo-material-search-bench";
}

// A data folder holding a generated database of `count` materials; made once.
fs::path library_dir(int count) {
  const fs::path dir = bench_root() / fmt::format("n{}", count);
  const fs::path done = dir / "complete";
  setenv("LOCALAPPDATA", dir.c_str(), 1);
  if (fs::exists(done)) return dir;
  fs::remove_all(dir);
  std::fprintf(stderr, "generating %d materials in %s\n", count, dir.c_str());
  generate_materials({.materials = count, .libraries = kLibraries, .dimension = kDimension});
  std::ofstream(done) << "ok\n";
  return dir;
}

struct Reference {
  std::vector<double> matrix;  // every stored vector, row after row
  std::size_t rows = 0;
  fs::path file;               // the same doubles for numpy
};

// The stored vectors parsed once, outside any measurement.
const Reference& reference(int count) {
  static std::unordered_map<int, Reference> made;
  auto [it, inserted] = made.try_emplace(count);
  if (!inserted) return it->second;
  Reference& ref = it->second;
  library_dir(count);
  auto db = sqlite::Database::open(material_store::sucai_db_path(), sqlite::OpenMode::ReadOnly);
  must(db ? ok() : fail(db.error()));
  auto select = db->prepare("SELECT embedding_json FROM material_embeddings ORDER BY id");
  std::vector<double> parsed;
  ref.matrix.reserve(static_cast<std::size_t>(count) * kDimension);
  while (select->step().value_or(false)) {
    if (!parse_number_array(select->column_text_view(0), parsed, kDimension) || parsed.size() != kDimension) {
      std::abort();
    }
    ref.matrix.insert(ref.matrix.end(), parsed.begin(), parsed.end());
    ++ref.rows;
  }
  ref.file = bench_root() / fmt::format("vectors-{}.f64", count);
  if (!fs::exists(ref.file)) {
    std::ofstream out(ref.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ref.matrix.data()),
              static_cast<std::streamsize>(ref.matrix.size() * sizeof(double)));
  }
  return ref;
}

const std::vector<double>& query_vector() {
  static const std::vector<double> q = [] {
    std::mt19937_64 random(99);
    return bench::material_vector(random, kDimension);
  }();
  return q;
}

SucaiSearchRequest request(bool semantic) {
  SucaiSearchRequest r{.query = std::string(kQuery), .limit = kPage};
  if (semantic) {
    r.query_embedding = query_vector();
    r.embedding_provider = "bench";
    r.embedding_model = "bench-1";
  }
  return r;
}

void search_or_fail(benchmark::State& state, const SucaiSearchRequest& r) {
  auto result = search_sucai_materials(AppHandle{}, r);
  if (!result || (*result)["materials"].size() != kPage) state.SkipWithError("search failed");
  benchmark::DoNotOptimize(result);
}

// A commit by another connection: the next search must refill.
void outside_commit() {
  auto db = sqlite::Database::open(material_store::sucai_db_path());
  must(db ? ok() : fail(db.error()));
  must(db->exec("UPDATE libraries SET updated_at = updated_at + 1 WHERE id = 'lib_001'"));
}

void BM_KeywordWarm(benchmark::State& state) {
  library_dir(kMaterials);
  search_or_fail(state, request(false));
  for (auto _ : state) search_or_fail(state, request(false));
}

void BM_SemanticWarm(benchmark::State& state) {
  library_dir(kMaterials);
  search_or_fail(state, request(true));
  for (auto _ : state) search_or_fail(state, request(true));
}

void BM_KeywordCold(benchmark::State& state) {
  library_dir(kMaterials);
  for (auto _ : state) {
    state.PauseTiming();
    outside_commit();
    state.ResumeTiming();
    search_or_fail(state, request(false));
  }
}

void BM_SemanticCold(benchmark::State& state) {
  library_dir(kMaterials);
  for (auto _ : state) {
    state.PauseTiming();
    outside_commit();
    state.ResumeTiming();
    search_or_fail(state, request(true));
  }
}

// The cosine as the search defines it, in a plain loop, and the 24 best.
std::vector<std::pair<double, std::size_t>> reference_top(const Reference& ref, const std::vector<double>& q) {
  std::vector<std::pair<double, std::size_t>> best;
  best.reserve(kPage + 1);
  for (std::size_t row = 0; row < ref.rows; ++row) {
    const auto similarity = cosine(q, std::span<const double>(ref.matrix).subspan(row * kDimension, kDimension));
    if (!similarity) continue;
    if (best.size() == kPage && *similarity <= best.back().first) continue;
    best.emplace_back(*similarity, row);
    std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (best.size() > kPage) best.pop_back();
  }
  return best;
}

void BM_Reference(benchmark::State& state) {
  const Reference& ref = reference(kMaterials);
  for (auto _ : state) benchmark::DoNotOptimize(reference_top(ref, query_vector()));
}

void BM_Reference10k(benchmark::State& state) {
  const Reference& ref = reference(kSmallMaterials);
  for (auto _ : state) benchmark::DoNotOptimize(reference_top(ref, query_vector()));
}

// The best similarity of each material among its current vectors; `parse` reads one stored
// vector into `values`.
template <class Parse>
std::unordered_map<std::string, double> best_similarities(sqlite::Database& db, const SucaiSearchRequest& r,
                                                          Parse parse) {
  auto vectors = db.prepare(
      "SELECT e.material_id,e.embedding_json,e.source_text,m.summary,m.keywords_json "
      "FROM material_embeddings e JOIN materials m ON m.id=e.material_id "
      "WHERE e.provider=?1 AND e.model=?2 AND e.dimension=?3 AND e.segment_id IS NULL "
      "AND m.analysis_status='completed' AND m.embedding_status='completed'");
  must(vectors->bind_all(*r.embedding_provider, *r.embedding_model, static_cast<std::int64_t>(kDimension)));
  std::unordered_map<std::string, double> best;
  std::vector<double> values;
  while (vectors->step().value_or(false)) {
    if (material_embedding_source_text(vectors->column_text_view(3), vectors->column_text_view(4)) !=
        vectors->column_text_view(2)) {
      continue;
    }
    if (!parse(vectors->column_text_view(1), values)) continue;
    const auto similarity = cosine(*r.query_embedding, values);
    if (!similarity) continue;
    auto [slot, inserted] = best.try_emplace(vectors->column_text(0), *similarity);
    if (!inserted) slot->second = std::max(slot->second, *similarity);
  }
  return best;
}

// The semantic search read literally: one thread, a JSON tree for every vector and every row.
Json literal_search(const SucaiSearchRequest& r) {
  auto db = material_store::open_sucai_db();
  const auto best = best_similarities(*db, r, [](std::string_view text, std::vector<double>& values) {
    auto tree = parse_json(text);
    if (!tree || !tree->is_array()) return false;
    values.clear();
    for (const auto& x : *tree) values.push_back(x.get<double>());
    return true;
  });
  auto rows = db->prepare(
      "SELECT m.id,m.library_id,m.collection_id,m.path,m.relative_path,m.file_name,m.type,m.duration_sec,"
      "m.width,m.height,m.orientation,m.summary,m.keywords_json,m.quality_score,m.analysis_status,"
      "m.embedding_status,m.updated_at,m.original_path,m.original_file_name,l.root_path,l.name "
      "FROM materials m JOIN libraries l ON l.id=m.library_id WHERE m.analysis_status='completed' "
      "ORDER BY m.updated_at DESC,m.id ASC");
  const std::string normalised = normalise_search_query(r.query);
  const auto terms = search_terms(normalised);
  std::vector<Json> kept;
  while (rows->step().value_or(false)) {
    Json record = Json::object();
    for (int c = 0; c < rows->column_count(); ++c) record[rows->column_name(c)] = *material_store::sqlite_cell_to_json(*rows, c);
    const std::string haystack = unicode_lower(record["file_name"].get<std::string>() + " " +
                                               record["summary"].get<std::string>() + " " +
                                               record["keywords_json"].get<std::string>() + " " +
                                               record["name"].get<std::string>());
    std::size_t matched = 0;
    for (const auto& term : terms) matched += haystack.find(term) != std::string::npos ? 1 : 0;
    double kw = static_cast<double>(matched) / static_cast<double>(std::max<std::size_t>(terms.size(), 1));
    if (haystack.find(normalised) != std::string::npos) kw += 1;
    std::optional<double> similarity;
    if (auto it = best.find(record["id"].get<std::string>()); it != best.end()) similarity = it->second;
    if (kw <= 0 && !(similarity && *similarity > 0.25)) continue;
    record["score"] = search_score(!best.empty(), similarity, kw);
    kept.push_back(std::move(record));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
    if (a["score"].get<double>() != b["score"].get<double>()) return a["score"].get<double>() > b["score"].get<double>();
    if (a["updated_at"] != b["updated_at"]) return a["updated_at"] > b["updated_at"];
    return a["id"] < b["id"];
  });
  kept.resize(std::min(kept.size(), kPage));
  return Json(kept);
}

void BM_LiteralSemantic10k(benchmark::State& state) {
  library_dir(kSmallMaterials);
  for (auto _ : state) benchmark::DoNotOptimize(literal_search(request(true)));
}

// ---- The cache-off road ----

// What a full fill of the library counts, measured once with the cache's own limit.
std::size_t full_fill_bytes() {
  static const std::size_t bytes = [] {
    library_dir(kMaterials);
    set_search_cache_max_bytes(kSearchCacheMaxBytes);
    auto answer = search_sucai_materials(AppHandle{}, request(true));
    must(answer ? ok() : fail(answer.error()));
    return search_cache_bytes();
  }();
  return bytes;
}

// The limit for the cache-off cases: just under what the library's fill takes (the real one
// when the library is over it already).
std::size_t over_limit_bytes() { return full_fill_bytes() > 0 ? full_fill_bytes() / 10 * 9 : kSearchCacheMaxBytes; }

void report_over_limit_sizes() {
  library_dir(kMaterials);
  std::error_code ec;
  const auto file_bytes = fs::file_size(material_store::sucai_db_path(), ec);
  const double per_material = static_cast<double>(full_fill_bytes()) / kMaterials;
  std::printf("cache-off road: %d materials, database %.0f MiB, their fill counts %.0f MiB, limit set to %.0f MiB "
              "(the real limit %.0f MiB holds about %.0f such materials)\n",
              kMaterials, ec ? 0.0 : static_cast<double>(file_bytes) / (1 << 20),
              static_cast<double>(full_fill_bytes()) / (1 << 20), static_cast<double>(over_limit_bytes()) / (1 << 20),
              static_cast<double>(kSearchCacheMaxBytes) / (1 << 20),
              static_cast<double>(kSearchCacheMaxBytes) / per_material);
  std::fflush(stdout);
}

// Puts the library over the limit for one case and back after it.
class OverLimit {
 public:
  OverLimit() {
    report_over_limit_sizes_once();
    set_search_cache_max_bytes(over_limit_bytes());
  }
  ~OverLimit() { set_search_cache_max_bytes(kSearchCacheMaxBytes); }

 private:
  static void report_over_limit_sizes_once() {
    static const bool reported = (report_over_limit_sizes(), true);
    (void)reported;
  }
};

void check_over_limit(benchmark::State& state) {
  if (search_cache_bytes() != 0) state.SkipWithError("the cache kept a library over its limit");
}

void BM_SemanticOverLimit(benchmark::State& state) {
  const OverLimit over;
  search_or_fail(state, request(true));  // the one fill that is tried and given up
  for (auto _ : state) search_or_fail(state, request(true));
  check_over_limit(state);
}

void BM_KeywordOverLimit(benchmark::State& state) {
  const OverLimit over;
  search_or_fail(state, request(true));
  for (auto _ : state) search_or_fail(state, request(false));
  check_over_limit(state);
}

void BM_SemanticOverLimitAfterCommit(benchmark::State& state) {
  const OverLimit over;
  for (auto _ : state) {
    state.PauseTiming();
    outside_commit();
    state.ResumeTiming();
    search_or_fail(state, request(true));
  }
  check_over_limit(state);
}

struct Scored {
  double score = 0;
  std::int64_t updated_at = 0;
  std::string id;
};

// The search's scoring in one reader, with none of its machinery: one connection, the vector
// statement's rows parsed straight into doubles, the result statement's texts matched, the 24
// best ids.
std::vector<std::string> one_reader_search(const SucaiSearchRequest& r) {
  auto db = sqlite::Database::open(material_store::sucai_db_path(), sqlite::OpenMode::ReadOnly);
  must(db ? ok() : fail(db.error()));
  map_database_for_search(*db);  // the search's own connections read the file mapped too
  std::unordered_map<std::string, double> best;
  if (r.query_embedding) {
    best = best_similarities(*db, r, [](std::string_view text, std::vector<double>& values) {
      return parse_number_array(text, values, kDimension);
    });
  }
  auto rows = db->prepare(
      "SELECT m.id,m.file_name,m.summary,m.keywords_json,l.name,m.updated_at "
      "FROM materials m JOIN libraries l ON l.id=m.library_id WHERE m.analysis_status='completed'");
  const std::string normalised = normalise_search_query(r.query);
  const auto terms = search_terms(normalised);
  std::vector<Scored> kept;
  std::string haystack;
  std::string lowered;
  while (rows->step().value_or(false)) {
    haystack.clear();
    for (int c = 1; c <= 4; ++c) {
      if (c > 1) haystack += ' ';
      haystack += rows->column_text_view(c);
    }
    if (!lower_without_icu(haystack, lowered)) lowered = unicode_lower(haystack);
    std::size_t matched = 0;
    for (const auto& term : terms) matched += lowered.find(term) != std::string::npos ? 1 : 0;
    double kw = static_cast<double>(matched) / static_cast<double>(std::max<std::size_t>(terms.size(), 1));
    if (lowered.find(normalised) != std::string::npos) kw += 1;
    std::optional<double> similarity;
    std::string id = rows->column_text(0);
    if (auto it = best.find(id); it != best.end()) similarity = it->second;
    if (kw <= 0 && !(similarity && *similarity > 0.25)) continue;
    kept.push_back({search_score(!best.empty(), similarity, kw), rows->column_int64(5), std::move(id)});
  }
  const std::size_t page = std::min(kept.size(), kPage);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(page), kept.end(),
                    [](const Scored& a, const Scored& b) {
                      if (a.score != b.score) return a.score > b.score;
                      if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
                      return a.id < b.id;
                    });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < page; ++i) ids.push_back(std::move(kept[i].id));
  return ids;
}

// The reference must find the search's own page, or it measures other work.
void check_one_reader(bool semantic) {
  const auto ids = one_reader_search(request(semantic));
  auto answer = search_sucai_materials(AppHandle{}, request(semantic));
  must(answer ? ok() : fail(answer.error()));
  std::vector<std::string> found;
  for (const auto& material : (*answer)["materials"]) found.push_back(material["id"].get<std::string>());
  if (found != ids) {
    std::fprintf(stderr, "the one-reader reference does not find the search's page\n");
    std::abort();
  }
}

void BM_OneReaderSemantic(benchmark::State& state) {
  library_dir(kMaterials);
  check_one_reader(true);
  for (auto _ : state) benchmark::DoNotOptimize(one_reader_search(request(true)));
}

void BM_OneReaderKeyword(benchmark::State& state) {
  library_dir(kMaterials);
  check_one_reader(false);
  for (auto _ : state) benchmark::DoNotOptimize(one_reader_search(request(false)));
}

// Anonymous memory only: the database pages each connection maps count in VmRSS too.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// The cache's own count and the process's resident growth over one fill.
void report_cache_size() {
  library_dir(kMaterials);
  drop_search_cache();
  malloc_trim(0);  // the dropped cache's free pages go back, or the fill would reuse them unseen
  const std::size_t before = resident_kib();
  auto answer = search_sucai_materials(AppHandle{}, request(true));
  must(answer ? ok() : fail(answer.error()));
  const std::size_t after = resident_kib();
  std::printf("cache: %.0f MiB counted, anonymous resident growth over one fill %.0f MiB\n",
              static_cast<double>(search_cache_bytes()) / (1 << 20), static_cast<double>(after - before) / 1024);
}

void report_numpy() {
  const Reference& ref = reference(kMaterials);
  const auto run = testing::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import sys, time, statistics\n"
       "import numpy as np\n"
       "m = np.fromfile(sys.argv[1], dtype='<f8').reshape(-1, 1024)\n"
       "q = np.random.default_rng(1).uniform(-1, 1, 1024)\n"
       "times = []\n"
       "for _ in range(7):\n"
       "    t = time.perf_counter(); s = m @ q; times.append(time.perf_counter() - t)\n"
       "print('numpy matrix-vector product: median %.1f ms over %d rows' % (statistics.median(times) * 1e3, m.shape[0]))\n",
       ref.file.string()});
  std::printf("%s", run.exit_code == 0 ? run.output.c_str() : "numpy: not available\n");
}

BENCHMARK(BM_Reference)->Repetitions(7)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordWarm)->Repetitions(7)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticWarm)->Repetitions(7)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordCold)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticCold)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneReaderSemantic)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticOverLimit)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticOverLimitAfterCommit)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneReaderKeyword)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordOverLimit)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference10k)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralSemantic10k)->Repetitions(3)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A filtered run (profiling one case) skips the closing reports.
  const bool filtered = std::any_of(argv, argv + argc, [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_filter");
  });
  benchmark::Initialize(&argc, argv);
  kanvo::bench::RatioReporter reporter({{"BM_SemanticWarm", "BM_Reference"},
                                        {"BM_KeywordWarm", "BM_Reference"},
                                        {"BM_SemanticCold", "BM_Reference"},
                                        {"BM_KeywordCold", "BM_Reference"},
                                        {"BM_SemanticOverLimit", "BM_OneReaderSemantic"},
                                        {"BM_SemanticOverLimitAfterCommit", "BM_OneReaderSemantic"},
                                        {"BM_KeywordOverLimit", "BM_OneReaderKeyword"},
                                        {"BM_LiteralSemantic10k", "BM_Reference10k"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!filtered) {
    report_cache_size();
    report_numpy();
  }
  benchmark::Shutdown();
  return 0;
}
