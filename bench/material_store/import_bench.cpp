// The import queue on a generated tree of 20,000 media files (mixed letter case, about 10 %
// other files, folders three levels deep) into a library that already holds 100,000 source
// rows. References: a plain recursive listing of the tree plus, for the first import, 20,000
// inserts of the same shape with one prepared statement in one transaction on a copy of the
// same database, and for the repeat, one query reading the library's fingerprints in the
// import's own shape (UNION ALL: no temporary table to drop repeats).
// "Same shape" includes the fingerprint: a hash spreads the new rows over both fingerprint
// indexes, where sequential keys would only append at their ends. The reference's hashes are
// made before timing starts and its connection gets the page cache the import sets.
#include <benchmark/benchmark.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "common/bench_data.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_import.h"
#include "support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::material_store;

constexpr int kExistingSources = 100'000;

using bench::must;

struct ImportInput {
  fs::path tree;
  fs::path base_db;  // the database before any import
  fs::path reference_db;
  int media = 0;
  std::vector<std::string> reference_fingerprints;
};

const ImportInput& input() {
  kanvo::bench::use_bench_data_dir("import");
  static ImportInput in = [] {
    ImportInput made;
    made.tree = app_data_dir().parent_path() / "import-tree";
    static constexpr const char* kMedia[] = {"Clip_{}.MP4", "clip_{}.mov", "IMG_{}.Jpg", "photo_{}.png", "v_{}.WebM"};
    int n = 0;
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        for (int c = 0; c < 10; ++c) {
          const fs::path leaf = made.tree / fmt::format("Dir{}", a) / fmt::format("sub{}", b) / fmt::format("Leaf{}", c);
          fs::create_directories(leaf);
          for (int i = 0; i < 20; ++i, ++n) kanvo::testing::write_file(leaf / fmt::format(fmt::runtime(kMedia[n % 5]), n), "");
          kanvo::testing::write_file(leaf / "notes.txt", "");
          kanvo::testing::write_file(leaf / "README", "");
        }
      }
    }
    made.media = n;
    for (int i = 0; i < n; ++i) made.reference_fingerprints.push_back("path:" + sha256_hex(fmt::format("ref/{}", i)));
    {
      auto db = open_sucai_db();
      must(db ? ok() : fail(db.error()));
      must(db->exec("INSERT INTO libraries (id, name, root_path, created_at, updated_at) "
                    "VALUES ('lib_001', 'bench', '/bench', 1, 1)"));
      auto tx = sqlite::ImmediateTransaction::begin(*db);
      auto insert = db->prepare(
          "INSERT INTO source_materials (id, library_id, original_path, file_name, type, fingerprint, status, "
          "created_at, updated_at) VALUES (?, 'lib_001', ?, ?, 'video', ?, 'completed', 1, 1)");
      for (int i = 0; i < kExistingSources; ++i) {
        insert->reset();
        const std::string path = fmt::format("/old/{}.mp4", i);
        must(insert->bind_all(fmt::format("src_{:04}", i + 1), path, fmt::format("{}.mp4", i),
                              sucai_fingerprint(path)));
        must(insert->run());
      }
      must(tx->commit());
    }
    made.base_db = sucai_db_path().parent_path() / "base.db";
    made.reference_db = sucai_db_path().parent_path() / "reference.db";
    fs::copy_file(sucai_db_path(), made.base_db, fs::copy_options::overwrite_existing);
    return made;
  }();
  return in;
}

std::vector<fs::path> plain_listing(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

void BM_ImportFirst(benchmark::State& state) {
  const ImportInput& in = input();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(in.base_db, sucai_db_path(), fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto result = import_sucai_materials_blocking("lib_001", {display_path(in.tree)});
    if (!result || (*result)["imported_count"] != in.media) state.SkipWithError("import failed");
  }
}

void BM_ImportFirstReference(benchmark::State& state) {
  const ImportInput& in = input();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(in.base_db, in.reference_db, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto files = plain_listing(in.tree);
    auto db = sqlite::Database::open(in.reference_db);
    must(db->exec("PRAGMA cache_size = -131072"));
    auto tx = sqlite::ImmediateTransaction::begin(*db);
    auto insert = db->prepare(
        "INSERT INTO source_materials (id, library_id, original_path, file_name, type, fingerprint, status, "
        "error_message, created_at, updated_at) VALUES (?, 'lib_001', ?, ?, 'video', ?, 'pending', '', 2, 2)");
    int n = kExistingSources;
    for (int i = 0; i < in.media; ++i) {
      const fs::path& file = files[static_cast<std::size_t>(i)];
      insert->reset();
      must(insert->bind_all(fmt::format("src_{:04}", ++n), file.native(), file.filename().native(),
                            in.reference_fingerprints[static_cast<std::size_t>(i)]));
      must(insert->run());
    }
    must(tx->commit());
  }
}

void BM_ImportRepeat(benchmark::State& state) {
  const ImportInput& in = input();
  fs::copy_file(in.base_db, sucai_db_path(), fs::copy_options::overwrite_existing);
  auto first = import_sucai_materials_blocking("lib_001", {display_path(in.tree)});
  if (!first) state.SkipWithError(first.error().c_str());
  for (auto _ : state) {
    auto result = import_sucai_materials_blocking("lib_001", {display_path(in.tree)});
    if (!result || (*result)["skipped_count"] != in.media) state.SkipWithError("repeat failed");
  }
}

void BM_ImportRepeatReference(benchmark::State& state) {
  const ImportInput& in = input();
  fs::copy_file(sucai_db_path(), in.reference_db, fs::copy_options::overwrite_existing);
  auto db = sqlite::Database::open(in.reference_db);
  auto select = db->prepare(
      "SELECT fingerprint FROM materials WHERE library_id = ?1 AND fingerprint != '' "
      "UNION ALL SELECT fingerprint FROM source_materials WHERE library_id = ?1 AND fingerprint != ''");
  must(select->bind(1, "lib_001"));
  for (auto _ : state) {
    const auto files = plain_listing(in.tree);
    std::size_t rows = 0;
    while (select->step().value_or(false)) rows += select->column_text(0).size() > 0 ? 1 : 0;
    select->reset();
    benchmark::DoNotOptimize(rows + files.size());
  }
}

BENCHMARK(BM_ImportFirst)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFirstReference)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRepeat)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRepeatReference)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
