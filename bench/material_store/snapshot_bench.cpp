// The status snapshot on a large database: 100,000 materials in 20 libraries (mixed analysis
// and vector states, relative and stored paths) and 200,000 queued source rows. The reference
// is the raw work in plain prepared statements with the snapshot's own queries: one grouped
// count per table and the newest 2,000 materials joined with their library.
#include <benchmark/benchmark.h>

#include "base/sqlite.h"
#include "common/bench_data.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_status.h"

namespace {

using namespace kanvo;
using namespace kanvo::material_store;

// Both benchmarks read one database that is filled once per process, and each calls the generator
// first, so either can be run alone. The measured side goes through get_sucai_db_status on every
// iteration. The reference opens the file and prepares its statements before the loop, then only
// steps through the rows and adds what it reads to a running sum, so no column read can be
// dropped. Row contents follow from the loop index alone, which makes every run see the same data.
constexpr int kLibraries = 20;
constexpr int kMaterials = 100'000;
constexpr int kSources = 200'000;

using bench::must;

void generate_once() {
  // The folder is selected before the early return because other benchmarks in this program select
  // their own; a second call must still switch back to this one.
  kanvo::bench::use_bench_data_dir("snapshot");
  static bool done = false;
  if (done) return;
  done = true;
  auto db = open_sucai_db();
  must(db ? ok() : fail(db.error()));
  // One transaction covers all 300,020 inserts. Without it SQLite would commit each row on its
  // own, which is far slower.
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  must(tx ? ok() : fail(tx.error()));
  auto library = db->prepare(
      "INSERT INTO libraries (id, name, root_path, description, created_at, updated_at) VALUES (?, ?, ?, '', ?, ?)");
  for (int i = 0; i < kLibraries; ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // round resets first. The same holds for the two loops below.
    library->reset();
    must(library->bind_all(fmt::format("lib_{:03}", i + 1), fmt::format("库 {}", i), fmt::format("/media/lib{}", i),
                           i, i));
    must(library->run());
  }
  auto material = db->prepare(
      "INSERT INTO materials (id, library_id, path, relative_path, file_name, type, duration_sec, width, height, "
      "orientation, fingerprint, summary, keywords_json, quality_score, analysis_status, embedding_status, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'video', 3.5, 1920, 1080, 'landscape', ?, '海边的日落', "
      "'[\"海\",\"日落\"]', 0.8, ?, ?, ?, ?)");
  for (int i = 0; i < kMaterials; ++i) {
    // Ids count from 1 and folders from 0: i = 0 and i = 20 both belong to lib_001, whose root is
    // /media/lib0. Each library gets 5,000 materials.
    const std::string library_id = fmt::format("lib_{:03}", i % kLibraries + 1);
    const std::string name = fmt::format("clip_{}.mp4", i);
    const bool relative = i % 2 == 0;
    material->reset();
    // Analysis is completed for 70,000 rows and embedding for 40,000, all of them among the
    // analysed ones. The last value, updated_at, scatters the rows in time: 7919 shares no factor
    // with 100,000, so each value from 0 to 99,999 occurs exactly once, for example 7919 for i = 1
    // and 2947 for i = 13. The largest product, about 792 million, still fits in an int.
    must(material->bind_all(fmt::format("mat_{}", i), library_id,
                            fmt::format("/media/lib{}/{}", i % kLibraries, name),
                            relative ? fmt::format("sub{}/{}", i % 7, name) : std::string(), name,
                            fmt::format("path:{:064}", i), i % 10 < 7 ? "completed" : "pending",
                            i % 10 < 4 ? "completed" : "pending", i, (i * 7919) % kMaterials));
    must(material->run());
  }
  auto source = db->prepare(
      "INSERT INTO source_materials (id, library_id, original_path, file_name, type, fingerprint, status, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, 'video', ?, ?, ?, ?)");
  // Each status gets 40,000 rows. As 20 is a multiple of 5, a library's rows all share one status:
  // lib_001 has 10,000 pending rows, lib_002 10,000 processing ones.
  static constexpr const char* kStatuses[] = {"pending", "processing", "failed", "completed", "deleted"};
  for (int i = 0; i < kSources; ++i) {
    source->reset();
    must(source->bind_all(fmt::format("src_{:04}", i + 1), fmt::format("lib_{:03}", i % kLibraries + 1),
                          fmt::format("/in/{}.mp4", i), fmt::format("{}.mp4", i), fmt::format("path:{:064}", i),
                          kStatuses[i % 5], i, i));
    must(source->run());
  }
  must(tx->commit());
}

void BM_SnapshotWithOpen(benchmark::State& state) {
  generate_once();
  for (auto _ : state) {
    auto snapshot = get_sucai_db_status();
    if (!snapshot) state.SkipWithError(snapshot.error().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
}

// Runs the statement to its end and leaves it ready for the next iteration. Text adds its length
// and other columns their integer value, where SQLite reads NULL as 0 and cuts off fractions. A
// failed step ends the loop just as the last row does.
void step_all(sqlite::Statement& statement, std::int64_t& sink) {
  while (statement.step().value_or(false)) {
    for (int c = 0; c < statement.column_count(); ++c) {
      sink += statement.column_type(c) == sqlite::ColumnType::Text ? static_cast<std::int64_t>(statement.column_text(c).size())
                                                                     : statement.column_int64(c);
    }
  }
  statement.reset();
}

void BM_SnapshotReference(benchmark::State& state) {
  generate_once();
  auto db = sqlite::Database::open(sucai_db_path());
  // The snapshot's own grouping: one row per library walked along its index, where grouping by
  // the two statuses too would add a temporary sort the snapshot does not do.
  auto by_material = db->prepare(
      "SELECT library_id, COUNT(*), SUM(CASE WHEN analysis_status = 'completed' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN embedding_status = 'completed' THEN 1 ELSE 0 END) FROM materials GROUP BY library_id");
  auto by_source = db->prepare("SELECT library_id, status, COUNT(*) FROM source_materials GROUP BY library_id, status");
  // Since updated_at has no duplicates, the result is fixed: the rows with values 99,999 down to
  // 98,000. The left join would keep a material even without its library.
  auto newest = db->prepare(
      "SELECT m.id, m.library_id, m.collection_id, m.path, m.relative_path, m.file_name, m.type, m.duration_sec, "
      "m.width, m.height, m.orientation, m.summary, m.keywords_json, m.quality_score, m.analysis_status, "
      "m.embedding_status, m.updated_at, m.original_path, m.original_file_name, l.root_path FROM materials m "
      "LEFT JOIN libraries l ON l.id = m.library_id ORDER BY m.updated_at DESC LIMIT 2000");
  std::int64_t sink = 0;
  for (auto _ : state) {
    step_all(*by_material, sink);
    step_all(*by_source, sink);
    step_all(*newest, sink);
  }
  benchmark::DoNotOptimize(sink);
}

// No iteration count is set, so the framework chooses one; only the aggregates of the seven
// repetitions are printed.
BENCHMARK(BM_SnapshotWithOpen)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotReference)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
