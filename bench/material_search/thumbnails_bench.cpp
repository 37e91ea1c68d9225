// The thumbnail job. Measured: a run that makes 50 stills of 50 generated PNG pictures with
// Debian's ffmpeg, and a run over 10,000 candidates whose stills are all still valid.
// References in the same process: the same 50 ffmpeg command lines run one after another
// through run_process, and, per candidate, two metadata reads and one indexed row read through a
// plain prepared statement.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench_data.h"
#include "base/hashing.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "common/ratio_reporter.h"
#include "material_search/sucai_thumbnails.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_delete.h"
#include "platform/process.h"
#include "support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::material_search;

constexpr int kGenerated = 50;
constexpr int kCached = 10'000;
// The job, its reference and the making of the sources all use this one binary, so the ratio
// compares like with like.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

using bench::must;

struct Input {
  fs::path folder;
  std::vector<fs::path> pictures;  // the 50 sources
  std::vector<fs::path> cached;    // the 10,000 sources with valid stills
};

// The lambda runs once, on the first call, and later benchmarks and repetitions share its folder,
// database rows and files. The two libraries keep the cases apart: "gen" materials start with no
// thumbnail row, while "cached" ones get a row and a still here.
const Input& input() {
  static Input in = [] {
    Input made;
    made.folder = material_store::sucai_data_dir() / "bench-sources";
    fs::create_directories(made.folder);
    auto db = material_store::open_sucai_db();
    must(db ? ok() : fail(db.error()));
    // The inserts below and the DELETE in clear_generated need this table before any job has run.
    must(db->exec(kMaterialThumbnailsTable));
    must(db->exec("INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES "
                  "('gen', 'g', '/', 1, 1), ('cached', 'c', '/', 1, 1)"));
    auto material = db->prepare(
        "INSERT INTO materials (id, library_id, path, file_name, type, analysis_status, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 'image', 'completed', 1, 1)");
    for (int i = 0; i < kGenerated; ++i) {
      const fs::path picture = made.folder / fmt::format("pic_{:02}.png", i);
      // i % 3 gives three patterns in turn, so pic_04 is drawn with decimals=1, but each picture
      // has its own path and material row.
      auto run = platform::run_process({.program = kFfmpeg,
                                        .args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                 fmt::format("testsrc=size=1280x720:decimals={}", i % 3), "-frames:v",
                                                 "1", "-y", picture.string()}});
      must(run && run->succeeded() ? ok() : fail("ffmpeg could not make the pictures"));
      made.pictures.push_back(picture);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, and this
      // one serves both loops.
      material->reset();
      must(material->bind_all(fmt::format("gen_{:02}", i), "gen", picture.string(), picture.filename().string()));
      must(material->run());
    }
    // One transaction covers the 20,000 inserts below, which would otherwise each commit on their
    // own. It begins after the ffmpeg runs, so no write lock is held during them.
    auto tx = sqlite::ImmediateTransaction::begin(*db);
    // With no column list, the values depend on the table's column order.
    auto row = db->prepare("INSERT INTO material_thumbnails VALUES (?, ?, ?, 1)");
    const fs::path thumbs = material_store::sucai_thumbnail_dir();
    fs::create_directories(thumbs);
    for (int i = 0; i < kCached; ++i) {
      // BM_Cached10kReference builds the same five-digit ids, such as cached_00042, so both
      // formats must change together.
      const std::string id = fmt::format("cached_{:05}", i);
      const fs::path source = made.folder / (id + ".jpg");
      std::FILE* f = std::fopen(source.c_str(), "wb");
      std::fputs("source", f);
      std::fclose(f);
      const fs::path still = thumbs / (id + ".jpg");
      f = std::fopen(still.c_str(), "wb");
      // FF D8 FF is how a JPEG file begins. The rest is no picture, but it makes the file
      // non-empty, which the reference checks.
      std::fputs("\xFF\xD8\xFF still", f);
      std::fclose(f);
      made.cached.push_back(source);
      material->reset();
      must(material->bind_all(id, "cached", source.string(), source.filename().string()));
      must(material->run());
      row->reset();
      // The fingerprint is taken once the source is written and closed, so it describes the
      // finished file.
      must(row->bind_all(id, source_fingerprint(source).value(), display_path(still)));
      must(row->run());
    }
    must(tx->commit());
    return made;
  }();
  return in;
}

// Each run counts from zero, as after a start.
void reset_record() {
  // Assigning a whole new record puts every other field back to its default. If the lock is not
  // obtained, the old record stays.
  if (auto job = thumbnail_job_record().lock("")) **job = ThumbnailJob{.status = "running"};
}

// Without the DELETE, a second repetition would find the stills of the first still valid. Only
// rows go, not image files, and the pattern cannot match the cached_ ids.
void clear_generated() {
  reset_record();
  auto db = material_store::open_sucai_db();
  must(db->exec("DELETE FROM material_thumbnails WHERE material_id LIKE 'gen_%'"));
}

void BM_Generate50(benchmark::State& state) {
  input();
  for (auto _ : state) {
    state.PauseTiming();
    clear_generated();
    state.ResumeTiming();
    must(run_thumbnail_job(kFfmpeg, "gen"));
    auto job = get_sucai_thumbnail_job();
    if (!job || (*job)["generated"] != kGenerated) state.SkipWithError("the run did not make 50 stills");
  }
}

// The commands run strictly in turn, share one output path and touch no database, so the time is
// that of ffmpeg and process starts alone.
void BM_Generate50Reference(benchmark::State& state) {
  const Input& in = input();
  const fs::path out = material_store::sucai_data_dir() / "reference.jpg";
  for (auto _ : state) {
    for (const auto& picture : in.pictures) {
      auto run = platform::run_process({.program = kFfmpeg,
                                        .args = thumbnail_ffmpeg_args("image", std::nullopt, picture.string(), out)});
      if (!run || !run->succeeded()) state.SkipWithError("ffmpeg failed");
    }
  }
}

// Only the record is reset between runs; the thumbnail rows must stay, as every candidate has to
// be skipped.
void BM_Cached10k(benchmark::State& state) {
  input();
  for (auto _ : state) {
    state.PauseTiming();
    reset_record();
    state.ResumeTiming();
    must(run_thumbnail_job(kFfmpeg, "cached"));
    auto job = get_sucai_thumbnail_job();
    if (!job || (*job)["skipped"] != kCached) state.SkipWithError("not every still was valid");
  }
}

// Opening the database and preparing the statement are inside the timed loop, so their cost counts
// too.
void BM_Cached10kReference(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    auto db = sqlite::Database::open(material_store::sucai_db_path());
    auto select = db->prepare("SELECT source_fingerprint, path FROM material_thumbnails WHERE material_id = ?");
    std::size_t valid = 0;
    for (int i = 0; i < kCached; ++i) {
      // The source's metadata is read for its cost only; a candidate counts as valid when its row
      // exists and its still is a non-empty file.
      struct stat source{};
      struct stat still{};
      ::stat(in.cached[i].c_str(), &source);
      select->reset();
      must(select->bind(1, fmt::format("cached_{:05}", i)));
      if (!select->step().value_or(false)) continue;
      if (::stat(select->column_text(1).c_str(), &still) == 0 && still.st_size > 0) ++valid;
    }
    if (valid != kCached) state.SkipWithError("reference read failed");
  }
}

// One iteration per repetition makes each sample one whole run, and the aggregates come from five
// of them.
BENCHMARK(BM_Generate50)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate50Reference)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cached10k)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cached10kReference)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kanvo::testing::TempDir scratch;
  // This must come before the first input() call, which creates its folder and database under the
  // data directory. scratch lives until main returns, so it outlasts the benchmarks.
  setenv("LOCALAPPDATA", scratch.path().c_str(), 1);
  if (!fs::exists(kFfmpeg)) {
    std::fprintf(stderr, "Debian's ffmpeg (%s) is needed\n", kFfmpeg.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // Each pair names the measured case first and its reference second, spelled as registered above.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"BM_Generate50", "BM_Generate50Reference"},
      {"BM_Cached10k", "BM_Cached10kReference"},
  };
  kanvo::bench::RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
