// Material vectors on a generated database of 100,000 analysed materials, each with one
// 1,024-element vector of its current text, except the 100 oldest, which have none. Measured:
// a save of 500 new vectors (for 500 materials whose text was rewritten), and a list with
// limit 100 that finds only the 100 oldest. References, on a copy of the same file: the same
// upserts and status updates through plain prepared statements in one transaction, and one
// plain statement reading the list's columns of every analysed material.
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench_data.h"
#include "base/hashing.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "common/ratio_reporter.h"
#include "material_search/embeddings.h"
#include "material_store/sucai_db.h"
#include "support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::material_search;

// The index of a material also serves as its creation time, so this must stay below the 1,000,000
// from which prepare_round tells saved rows from generated ones.
constexpr int kMaterials = 100'000;
// Equal to the limit that BM_ListOldest asks for, so the list is filled by exactly these
// materials.
constexpr int kWithoutVector = 100;
constexpr int kSaved = 500;
constexpr int kDimension = 1024;

using bench::must;

std::string material_id(int i) { return fmt::format("mat_{:06}", i); }
// The number makes each text, and so each source hash, different from the others.
std::string summary_of(int i) { return fmt::format("第 {} 段素材：海边日落与城市夜景", i); }
constexpr std::string_view kKeywords = R"(["海边","日落","夜景"])";

// Draws from the caller's generator, so successive vectors differ while the fixed seed in input
// keeps the sequence the same from run to run.
std::vector<double> vector_of(std::mt19937_64& random) {
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  std::vector<double> v(kDimension);
  for (double& x : v) x = any(random);
  return v;
}

// What the benchmarks share: the copy of the database for the reference runs, and the vectors that
// both sides save.
struct Input {
  fs::path reference_db;
  std::vector<SucaiEmbeddingSaveItem> items;  // the 500 new vectors
};

// The save rewrites the texts of the 500 newest materials first, so their vectors are new rows.
const Input& input() {
  // Runs once, on the first call, and later calls answer the same data. That first call must come
  // after main has set the data folder, since the database is opened below it.
  static Input in = [] {
    Input made;
    std::mt19937_64 random(12);
    auto db = material_store::open_sucai_db();
    must(db ? ok() : fail(db.error()));
    // One transaction holds all 199,900 material and vector rows; otherwise each insert would be
    // committed on its own, which is far slower.
    auto tx = sqlite::ImmediateTransaction::begin(*db);
    must(db->exec("INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES ('lib_001', 'b', '/b', 1, 1)"));
    auto material = db->prepare(
        "INSERT INTO materials (id, library_id, path, summary, keywords_json, analysis_status, embedding_status, "
        "created_at, updated_at) VALUES (?, 'lib_001', '/b/x.mp4', ?, ?, 'completed', ?, ?, ?)");
    auto vector = db->prepare(
        "INSERT INTO material_embeddings (id, material_id, provider, model, source_text, source_hash, embedding_json, "
        "dimension, created_at, updated_at) VALUES (?, ?, 'p', 'm', ?, ?, ?, ?, ?, ?)");
    int emb = 0;
    for (int i = 0; i < kMaterials; ++i) {
      // Materials 0 to 99 get no vector. Since i is also stored as both times, the lowest numbers
      // are the oldest.
      const bool has_vector = i >= kWithoutVector;  // the oldest have none
      // SQLite refuses new values for a statement that has been stepped until it is reset.
      material->reset();
      must(material->bind_all(material_id(i), summary_of(i), kKeywords, has_vector ? "completed" : "pending", i, i));
      must(material->run());
      if (!has_vector) continue;
      // Built from the same summary and keywords as the material's row, so that the stored hash
      // belongs to its current text.
      const std::string text = material_embedding_source_text(summary_of(i), kKeywords);
      vector->reset();
      // The vector ids run behind the material numbers: material 100 gets emb_0001 and the last
      // one, 99,999, gets emb_99900.
      must(vector->bind_all(fmt::format("emb_{:04}", ++emb), material_id(i), text, sha256_hex(text),
                            to_compact(Json(vector_of(random))), kDimension, i, i));
      must(vector->run());
    }
    // The file copied below can only hold rows that have been committed.
    must(tx->commit());
    // Materials 99,500 to 99,999. The suffix must be the same as the one prepare_round writes, or
    // these hashes would not belong to the texts in the database.
    for (int i = kMaterials - kSaved; i < kMaterials; ++i) {
      const std::string text = material_embedding_source_text(summary_of(i) + "（改）", kKeywords);
      made.items.push_back({material_id(i), sha256_hex(text), vector_of(random)});
    }
    // Copied before any save, so both files start from the same rows.
    made.reference_db = material_store::sucai_db_path().parent_path() / "reference.db";
    fs::copy_file(material_store::sucai_db_path(), made.reference_db, fs::copy_options::overwrite_existing);
    return made;
  }();
  return in;
}

// Rewrites the 500 texts, and removes what an earlier round saved (rows made after time 1e6).
void prepare_round(const fs::path& file) {
  auto db = sqlite::Database::open(file);
  must(db ? ok() : fail(db.error()));
  must(db->exec("BEGIN IMMEDIATE"));
  // Generated vectors carry times from 100 to 99,999 and stay; those of the reference save carry
  // 2,000,000 and go.
  must(db->exec("DELETE FROM material_embeddings WHERE created_at > 1000000"));
  // The status goes back to pending too, since a save leaves it completed. Every round thus starts
  // from the same state.
  auto rewrite = db->prepare("UPDATE materials SET summary = ?, embedding_status = 'pending' WHERE id = ?");
  for (int i = kMaterials - kSaved; i < kMaterials; ++i) {
    rewrite->reset();
    must(rewrite->bind_all(summary_of(i) + "（改）", material_id(i)));
    must(rewrite->run());
  }
  must(db->exec("COMMIT"));
}

void BM_SaveVectors(benchmark::State& state) {
  // Fetched before the loop, so that generating the database is not timed.
  const Input& in = input();
  for (auto _ : state) {
    // Restoring the texts is not part of a save, so the clock stands still meanwhile.
    state.PauseTiming();
    prepare_round(material_store::sucai_db_path());
    state.ResumeTiming();
    auto saved = save_sucai_embeddings("p", "m", in.items);
    // A save that skipped some vectors would look fast; the count turns it into an error.
    if (!saved || (*saved)["saved"] != kSaved) state.SkipWithError("save failed");
  }
}

void BM_SaveVectorsReference(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    state.PauseTiming();
    prepare_round(in.reference_db);
    state.ResumeTiming();
    // Opening the file, preparing the statements and the commit all fall within the timed part.
    auto db = sqlite::Database::open(in.reference_db);
    auto tx = sqlite::ImmediateTransaction::begin(*db);
    // Seven values fill eleven columns: ?7 serves as both times, and the segment, provider and
    // model are written into the statement.
    auto upsert = db->prepare(
        "INSERT INTO material_embeddings (id, material_id, segment_id, provider, model, source_text, source_hash, "
        "embedding_json, dimension, created_at, updated_at) VALUES (?1, ?2, NULL, 'p', 'm', ?3, ?4, ?5, ?6, ?7, ?7) "
        "ON CONFLICT(id) DO UPDATE SET embedding_json = excluded.embedding_json, updated_at = excluded.updated_at");
    auto mark = db->prepare("UPDATE materials SET embedding_status = 'completed', updated_at = ? WHERE id = ?");
    // Ids start at emb_200001, above the highest generated emb_99900, so each upsert inserts a new
    // row. The count can restart in every round because prepare_round has removed the earlier
    // rows.
    int n = 200'000;
    for (const auto& item : in.items) {
      upsert->reset();
      must(upsert->bind_all(fmt::format("emb_{}", ++n), item.id, "text", item.source_hash,
                            to_compact(Json(item.embedding)), kDimension, 2'000'000));
      must(upsert->run());
      mark->reset();
      must(mark->bind_all(2'000'000, item.id));
      must(mark->run());
    }
    must(tx->commit());
  }
}

void BM_ListOldest(benchmark::State& state) {
  // Called only to have the database filled before the clock starts.
  input();
  for (auto _ : state) {
    auto listed = list_sucai_embedding_items(std::nullopt, std::nullopt, 100);
    if (!listed || (*listed)["items"].size() != 100) state.SkipWithError("list failed");
  }
}

void BM_ListOldestReference(benchmark::State& state) {
  const Input& in = input();
  // The connection and the statement are made once, outside the loop, so only the reading is
  // timed.
  auto db = sqlite::Database::open(in.reference_db);
  // There is no limit here: all 100,000 materials are completed and have a summary, so each pass
  // reads every one and looks up the hash of its latest vector.
  auto select = db->prepare(
      "SELECT m.id, m.summary, m.keywords_json, m.embedding_status, (SELECT e.source_hash FROM material_embeddings e "
      "WHERE e.material_id = m.id AND e.segment_id IS NULL ORDER BY e.updated_at DESC LIMIT 1) "
      "FROM materials m WHERE m.analysis_status = 'completed' AND TRIM(m.summary) != ''");
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (select->step().value_or(false)) bytes += select->column_text(1).size() + select->column_text(4).size();
    // Puts the statement back before its first row for the next pass.
    select->reset();
    // Keeps the sum in use, so that the compiler can't drop the work behind it.
    benchmark::DoNotOptimize(bytes);
  }
}

// Five repetitions of a single iteration each, of which only the aggregates, such as the median,
// are printed.
BENCHMARK(BM_SaveVectors)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveVectorsReference)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOldest)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOldestReference)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kanvo::testing::TempDir scratch;
  // Must come before the first benchmark, whose call of input creates the database below this
  // folder. The folder object above lives until main returns.
  setenv("LOCALAPPDATA", scratch.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  // Each pair names the measured benchmark first and its reference second. The names must follow
  // the functions registered above.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"BM_SaveVectors", "BM_SaveVectorsReference"},
      {"BM_ListOldest", "BM_ListOldestReference"},
  };
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
