/*
 * Gives analysed videos, images and photos a JPEG still through a background job, and looks up
 * stills already made. A start command claims the shared job record and spawns a worker, which
 * reads its candidates, skips those with a valid still and runs ffmpeg on the rest, one process
 * after another. Commands and worker meet only in the locked record and an atomic stop flag. A
 * still is valid while the fingerprint in its table row equals that of the source file now, so the
 * row is written last, once the image has its final name.
 */
#include "material_search/sucai_thumbnails.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_delete.h"
#include "platform/process.h"

namespace kanvo::material_search {

namespace {

namespace fs = std::filesystem;
using sqlite::ColumnType;
using sqlite::Statement;

// Passed at each lock of the record. Commands return the resulting error, whereas update_record
// drops it.
constexpr std::string_view kBrokenRecord = "缩略图任务状态读取失败。";

// A NULL ?1 switches the library filter off, so one statement serves a single library and all of
// them. read_candidates addresses these columns by number, so their order must change together
// with it.
constexpr std::string_view kCandidateSql =
    "SELECT m.id,m.path,m.relative_path,l.root_path,m.type,m.duration_sec,m.file_name\n"
    "FROM materials m JOIN libraries l ON l.id=m.library_id\n"
    "WHERE m.analysis_status='completed' AND m.type IN ('video','image','photo')\n"
    "AND (?1 IS NULL OR m.library_id=?1)\n"
    "ORDER BY m.id ASC";

// The conflict clause keeps one row per material: when a source has changed, its new fingerprint
// and path replace the old ones in place.
constexpr std::string_view kUpsertSql =
    "INSERT INTO material_thumbnails (material_id,source_fingerprint,path,updated_at) VALUES (?1,?2,?3,?4)\n"
    "ON CONFLICT(material_id) DO UPDATE SET source_fingerprint=excluded.source_fingerprint,path=excluded.path,"
    "updated_at=excluded.updated_at";

// Set by stop and cleared by start, both while holding the record's lock; the worker polls it
// without that lock. It stays true after a stopped run until the next start clears it.
std::atomic<bool> g_stop{false};

// Guards g_timings. Each wait for ffmpeg takes one copy at its beginning, so a change applies from
// the next process on.
std::mutex g_timings_mutex;
ThumbnailTimings g_timings;

ThumbnailTimings timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// The slot lives on the heap and is never freed, so no static destructor takes the record from a
// worker still running at exit. The inner pointer lets the test seam swap records, which destroys
// the old one and leaves references to it dangling.
std::unique_ptr<Guarded<ThumbnailJob>>& record_slot() {
  static auto* slot = new std::unique_ptr<Guarded<ThumbnailJob>>(std::make_unique<Guarded<ThumbnailJob>>());
  return *slot;
}

// Runs `change` on the record; a broken record skips the update (the worker carries on).
template <class Change>
void update_record(Change change) {
  // The lock is held until the function ends, so fields changed in one call, such as skipped and
  // processed, appear together in a snapshot.
  auto locked = thumbnail_job_record().lock(kBrokenRecord);
  if (locked) change(**locked);
}

struct Candidate {
  std::string id;
  std::string full_path;
  std::string type;
  std::optional<double> duration_sec;
  std::string file_name;
};

// SQLite lets a column hold a value of another type than declared and would convert it on request,
// so the stored type is checked first. The text is copied because SQLite's buffer does not outlive
// the next step.
Result<std::string> candidate_text(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Text) return fail(sqlite::invalid_column_type(row, column));
  return std::string(row.column_text_view(column));
}

// Reads the whole list before any still is made, which gives the job its total up front. One row
// with a column of the wrong type fails the read and with it the run, not just that material.
Result<std::vector<Candidate>> read_candidates(sqlite::Database& db, const std::optional<std::string>& library_id) {
  auto select = db.prepare(kCandidateSql);
  if (!select) return fail_fmt("读取缩略图待处理素材失败：{}", select.error());
  if (auto bound = select->bind(1, library_id); !bound) return fail_fmt("读取缩略图待处理素材失败：{}", bound.error());
  std::vector<Candidate> out;
  for (;;) {
    auto step = select->step();
    if (!step) return fail_fmt("读取缩略图素材失败：{}", step.error());
    if (!*step) break;
    Candidate c;
    std::string texts[5];
    constexpr int kTextColumns[] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
      auto text = candidate_text(*select, kTextColumns[i]);
      if (!text) return fail_fmt("读取缩略图素材失败：{}", text.error());
      texts[i] = std::move(*text);
    }
    // A duration stored as 12 arrives as Integer and 12.5 as Real; both are taken. NULL leaves it
    // absent, which later means a seek to 0, and text or a blob ends the read.
    switch (select->column_type(5)) {
      case ColumnType::Null:
        break;
      case ColumnType::Real:
        c.duration_sec = select->column_double(5);
        break;
      case ColumnType::Integer:
        c.duration_sec = static_cast<double>(select->column_int64(5));
        break;
      default:
        return fail_fmt("读取缩略图素材失败：{}", sqlite::invalid_column_type(*select, 5));
    }
    auto file_name = candidate_text(*select, 6);
    if (!file_name) return fail_fmt("读取缩略图素材失败：{}", file_name.error());
    c.id = std::move(texts[0]);
    // The arguments are root, relative path and stored path, the reverse of their order in the
    // SELECT.
    c.full_path = material_store::sucai_material_full_path(texts[3], texts[2], texts[1]);
    c.type = std::move(texts[4]);
    // The name is only for display in the JSON record, so invalid bytes may be replaced here; the
    // full path has to keep naming the real file.
    c.file_name = utf8_lossy(*file_name);
    out.push_back(std::move(c));
  }
  return out;
}

// The outcome of one generation attempt.
struct Attempt {
  // Stop is separate from Failure because the run loop ends on Stop without counting the
  // candidate, but counts a Failure and goes on. Only Failure carries a text.
  enum class Kind { Success, Stop, Failure } kind = Kind::Success;
  std::string text;

  static Attempt success() { return {}; }
  static Attempt stop() { return {Kind::Stop, {}}; }
  static Attempt failure(std::string text) { return {Kind::Failure, std::move(text)}; }
};

bool non_empty_regular_file(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// H: waits for ffmpeg, seeing its exit at once while STOP and the time limit are still checked at
// every poll interval. A child that has already ended is finished first, even when STOP is set.
Attempt wait_for_ffmpeg(platform::StartedChild& child, const fs::path& temporary) {
  const ThumbnailTimings limits = timings();
  const auto started = std::chrono::steady_clock::now();
  // Zero for the first pass, so a stop request already set is noticed without sitting out a poll
  // interval. With the defaults of 80 ms and 45 s, a hung process is killed about one poll after
  // the limit at the latest.
  std::chrono::milliseconds wait{0};
  for (;;) {
    auto waited = child.wait_for(wait);
    // The outer result tells whether waiting itself worked; the inner value is empty while the
    // child is still running.
    if (!waited) {
      child.kill_and_reap();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return Attempt::failure(fmt::format("读取缩略图进度失败：{}", waited.error().text));
    }
    if (*waited) {
      // A successful exit is not enough: ffmpeg can end normally without having written a frame,
      // so the output must exist and have content.
      if ((*waited)->succeeded() && non_empty_regular_file(temporary)) return Attempt::success();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return Attempt::failure("无法生成缩略图，请检查素材是否能正常播放。");
    }
    if (g_stop.load() || std::chrono::steady_clock::now() - started > limits.limit) {
      // The process is ended before its file is removed, otherwise it could go on writing or
      // create the file again.
      child.kill_and_reap();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      // The flag is read again so that a stop arriving together with the time limit ends the run
      // instead of counting as a failed candidate.
      if (g_stop.load()) return Attempt::stop();
      return Attempt::failure("缩略图生成超时，已跳过。");
    }
    wait = limits.poll;
  }
}

// I: the source must still be the one the still was made from; then the still takes its final
// name and the row points at it.
Attempt save_thumbnail(sqlite::Database& db, const Candidate& candidate, const std::string& fingerprint,
                       const fs::path& temporary, const fs::path& final_file) {
  // Compared with the fingerprint taken before ffmpeg started. Saving after a change would file
  // the image under a state of the source that it may not show.
  auto again = source_fingerprint(candidate.full_path);
  if (!again) return Attempt::failure(again.error());
  if (*again != fingerprint) return Attempt::failure("素材在处理期间发生变化，请稍后继续补全。");
  std::error_code ec;
  // The name depends only on id and fingerprint, so a file from an earlier attempt can already be
  // there, for instance when its row is gone. An error left in ec by an absent file does no harm,
  // since rename sets ec anew.
  if (fs::is_regular_file(final_file, ec)) {
    if (!fs::remove(final_file, ec) && ec) return Attempt::failure(fmt::format("更新缩略图缓存失败：{}", ec.message()));
  }
  // Both names are in one folder, so the finished image appears under its final name in one step.
  // If the row then cannot be written, the lookup finds no match and a later run makes the still
  // again.
  fs::rename(temporary, final_file, ec);
  if (ec) return Attempt::failure(fmt::format("保存缩略图缓存失败：{}", ec.message()));
  auto upsert = db.prepare(kUpsertSql);
  if (!upsert) return Attempt::failure(fmt::format("保存缩略图索引失败：{}", upsert.error()));
  // The unsigned clock value is capped at the largest signed 64-bit integer, the widest that
  // SQLite stores.
  const auto seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(current_unix_time().seconds, INT64_MAX));
  if (auto bound = upsert->bind_all(candidate.id, fingerprint, display_path(final_file), seconds); !bound) {
    return Attempt::failure(fmt::format("保存缩略图索引失败：{}", bound.error()));
  }
  if (auto done = upsert->run(); !done) return Attempt::failure(fmt::format("保存缩略图索引失败：{}", done.error()));
  return Attempt::success();
}

// F: one candidate without a valid still.
Attempt generate(sqlite::Database& db, const fs::path& ffmpeg, const Candidate& candidate) {
  auto fingerprint = source_fingerprint(candidate.full_path);
  if (!fingerprint) return Attempt::failure(fingerprint.error());
  if (material_store::sucai_db_path().parent_path().empty()) return Attempt::failure("素材库路径无效。");
  const fs::path folder = material_store::sucai_thumbnail_dir();
  std::error_code ec;
  // A folder that already exists is not an error for this call, so ec is set only when the folder
  // cannot be had.
  fs::create_directories(folder, ec);
  if (ec) return Attempt::failure(fmt::format("创建缩略图缓存失败：{}", ec.message()));
  // Hashing gives a name of hex digits whatever characters the id contains, and a changed source
  // gets a different name.
  const std::string name = sha256_hex(fmt::format("{}|{}", candidate.id, *fingerprint));
  const fs::path final_file = folder / (name + ".jpg");
  // The nanosecond time keeps attempts apart, and the name still ends in .jpg because ffmpeg picks
  // the output format from the extension.
  const fs::path temporary = folder / fmt::format(".{}-{}.tmp.jpg", name, current_unix_time_nanos());

  // The lambda gathers the early returns into one outcome, so the removal below runs for each of
  // them. After a success the temporary file has been renamed, and removing a name that is absent
  // is no error.
  Attempt outcome = [&] {
    if (g_stop.load()) return Attempt::stop();
    platform::ProcessRequest request;
    request.program = ffmpeg;
    request.args = thumbnail_ffmpeg_args(candidate.type, candidate.duration_sec, candidate.full_path, temporary);
    auto child = platform::StartedChild::start(request);
    if (!child) return Attempt::failure(fmt::format("启动缩略图生成失败：{}", child.error().text));
    Attempt waited = wait_for_ffmpeg(*child, temporary);
    if (waited.kind != Attempt::Kind::Success) return waited;
    return save_thumbnail(db, candidate, *fingerprint, temporary, final_file);
  }();
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return outcome;
}

// Builds the JSON under the lock, so its counters belong to one moment. Callers must have released
// their own lock on the record first.
Result<Json> snapshot() {
  auto locked = thumbnail_job_record().lock(kBrokenRecord);
  if (!locked) return fail(std::move(locked.error()));
  try {
    return thumbnail_job_json(**locked);
  } catch (const std::exception& e) {
    return fail_fmt("读取缩略图任务失败：{}", e.what());
  }
}

}  // namespace

Json thumbnail_job_json(const ThumbnailJob& job) {
  Json out = Json::object();
  out["status"] = job.status;
  // An absent library becomes null, so the key is present either way.
  out["library_id"] = job.library_id ? Json(*job.library_id) : Json();
  out["total"] = job.total;
  out["processed"] = job.processed;
  out["generated"] = job.generated;
  out["skipped"] = job.skipped;
  out["failed"] = job.failed;
  out["current_file"] = job.current_file;
  out["error"] = job.error;
  return out;
}

// Uses size and modification time, not content, which keeps it cheap enough for each lookup. A
// file of 1500 bytes changed at 1700000000.5 s gives "v1:1500:1700000000500000000".
Result<std::string> source_fingerprint(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail_fmt("读取素材文件失败：{}", posix_io::errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("素材文件不存在。");
  // A time before 1970 is refused because the unsigned conversion below would turn it into a huge
  // number.
  if (info.st_mtim.tv_sec < 0) return fail_fmt("素材时间无效：{}", info.st_mtim.tv_sec);
  // Widened before the multiplication, so seconds times a billion cannot overflow 64 bits.
  const uint128 nanos = static_cast<uint128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                        static_cast<uint128>(info.st_mtim.tv_nsec);
  return fmt::format("v1:{}:{}", static_cast<std::uint64_t>(info.st_size), nanos);
}

std::optional<std::string> cached_thumbnail(sqlite::Database& db, std::string_view material_id,
                                            std::string_view material_path) {
  const auto path = path_from_text(material_path);
  if (!path) return std::nullopt;
  // The source is checked before the database is asked, so a missing file ends the lookup early.
  auto fingerprint = source_fingerprint(*path);
  if (!fingerprint) return std::nullopt;
  auto select = db.prepare("SELECT source_fingerprint,path FROM material_thumbnails WHERE material_id=?1");
  if (!select || !select->bind(1, material_id)) return std::nullopt;
  auto row = select->step();
  if (!row || !*row) return std::nullopt;
  if (select->column_type(0) != ColumnType::Text || select->column_type(1) != ColumnType::Text) return std::nullopt;
  if (select->column_text_view(0) != *fingerprint) return std::nullopt;
  std::string stored = select->column_text(1);
  const auto stored_path = path_from_text(stored);
  // A row can outlive its image, for example after the cache folder was emptied; the material then
  // counts as having no still.
  if (!stored_path || !non_empty_regular_file(*stored_path)) return std::nullopt;
  return stored;
}

std::vector<std::string> thumbnail_ffmpeg_args(std::string_view type, std::optional<double> duration_sec,
                                               std::string_view source_path, const fs::path& temporary) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1"};
  // Placed before -i, -ss seeks in the input instead of decoding up to that point. A clip of 1.2 s
  // is seeked to 0.600000, one of 90 s to min(45, 1) = 1.000000. Other types get no seek.
  if (type == "video") {
    double seek = 0.0;
    if (duration_sec && std::isfinite(*duration_sec) && *duration_sec > 0) seek = std::min(*duration_sec / 2, 1.0);
    args.push_back("-ss");
    args.push_back(fmt::format("{:.6f}", seek));
  }
  args.push_back("-i");
  args.push_back(fmt::format("file:{}", source_path));
  // Options after -i apply to the output: one frame of the first video stream, fitted into the box
  // with its proportions kept, so 1920 × 1080 becomes 320 × 180. The second -threads limits the
  // encoder, as the one before -i limits the decoder.
  for (const char* a : {"-map", "0:v:0", "-frames:v", "1", "-an", "-vf", "scale=320:320:force_original_aspect_ratio=decrease",
                        "-q:v", "4", "-threads", "1", "-filter_threads", "1"}) {
    args.emplace_back(a);
  }
  args.push_back(temporary.string());
  return args;
}

// Expects the caller to have reset the record and cleared the stop flag. Errors are returned only
// from the steps before the loop.
Status run_thumbnail_job(const fs::path& ffmpeg, const std::optional<std::string>& library_id) {
  auto db = material_store::open_sucai_db();
  if (!db) return fail(std::move(db.error()));
  if (auto created = db->exec(kMaterialThumbnailsTable); !created) return fail_fmt("创建缩略图索引失败：{}", created.error());
  auto candidates = read_candidates(*db, library_id);
  if (!candidates) return fail(std::move(candidates.error()));
  update_record([&](ThumbnailJob& job) { job.total = candidates->size(); });

  for (const Candidate& candidate : *candidates) {
    if (g_stop.load()) break;
    update_record([&](ThumbnailJob& job) { job.current_file = candidate.file_name; });
    // This lets a new run resume a stopped one: stills already made are passed over and counted as
    // both skipped and processed.
    if (cached_thumbnail(*db, candidate.id, candidate.full_path)) {
      update_record([](ThumbnailJob& job) {
        ++job.skipped;
        ++job.processed;
      });
      continue;
    }
    const Attempt attempt = generate(*db, ffmpeg, candidate);
    // The interrupted candidate is not counted, so processed stays equal to generated + skipped +
    // failed and may end below total.
    if (attempt.kind == Attempt::Kind::Stop) break;
    update_record([&](ThumbnailJob& job) {
      ++job.processed;
      if (attempt.kind == Attempt::Kind::Success) {
        ++job.generated;
      } else {
        ++job.failed;
        // Each failure overwrites the previous text, so the record shows the latest one, and the
        // run can still end as completed.
        job.error = fmt::format("{}：{}", candidate.file_name, attempt.text);
      }
    });
  }
  update_record([](ThumbnailJob& job) {
    // The flag is read under the lock that stop also takes: a stop accepted earlier yields
    // "stopped", and a later one finds the job no longer running and changes nothing.
    job.status = g_stop.load() ? "stopped" : "completed";
    job.current_file.clear();
  });
  return ok();
}

Result<Json> start_sucai_thumbnails(const std::optional<std::string>& library_id, bridge::BlockingPool& workers) {
  // Looked up before the record is touched, so a missing tool leaves the previous job's result in
  // place.
  const auto ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg");
  if (!ffmpeg) return fail("请先安装 FFmpeg 视频处理组件，再补全缩略图。");
  {
    auto locked = thumbnail_job_record().lock(kBrokenRecord);
    if (!locked) return fail(std::move(locked.error()));
    ThumbnailJob& job = **locked;
    // Check and switch to "running" share one lock, so two starts cannot both pass. "stopping" is
    // refused too, because its worker is still active and clearing the flag would cancel the stop.
    if (job.status == "running" || job.status == "stopping") return fail("缩略图任务正在运行，请等待完成或先停止。");
    g_stop.store(false);
    job = ThumbnailJob{.status = "running", .library_id = library_id};
  }
  // The closure owns copies of its arguments, since the worker may run after this function has
  // returned.
  workers.spawn([ffmpeg = *ffmpeg, library_id] {
    if (auto ran = run_thumbnail_job(ffmpeg, library_id); !ran) {
      // Without this update the record would stay "running" after an early failure and refuse
      // later starts.
      update_record([&](ThumbnailJob& job) {
        job.status = "failed";
        job.error = ran.error();
        job.current_file.clear();
      });
    }
  });
  return snapshot();
}

// Only asks for the stop and returns without waiting; "stopping" remains until the worker notices
// the flag. In any other state than "running" nothing changes.
Result<Json> stop_sucai_thumbnails() {
  if (auto locked = thumbnail_job_record().lock(kBrokenRecord)) {
    ThumbnailJob& job = **locked;
    if (job.status == "running") {
      g_stop.store(true);
      job.status = "stopping";
    }
  }
  return snapshot();
}

Result<Json> get_sucai_thumbnail_job() { return snapshot(); }

Result<Json> get_sucai_thumbnails(const std::vector<std::string>& material_ids) {
  if (material_ids.size() > kMaxThumbnailIds) return fail("每次最多读取 200 个素材缩略图。");
  auto db = material_store::open_sucai_db();
  if (!db) return fail(std::move(db.error()));
  // A lookup may come before the first run, so the table is created here too.
  if (auto created = db->exec(kMaterialThumbnailsTable); !created) return fail_fmt("创建缩略图索引失败：{}", created.error());
  auto select = db->prepare(
      "SELECT l.root_path,m.relative_path,m.path FROM materials m JOIN libraries l ON l.id=m.library_id WHERE m.id=?1");
  if (!select) return fail_fmt("读取素材缩略图失败：{}", select.error());
  Json thumbnails = Json::object();
  std::uint64_t missing = 0;
  for (const auto& id : material_ids) {
    // The previous id left the statement on a row, and SQLite accepts new bindings only after a
    // reset.
    select->reset();
    if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材缩略图失败：{}", bound.error());
    auto row = select->step();
    if (!row) return fail_fmt("读取素材缩略图失败：{}", row.error());
    // An unknown id counts as missing, just like a material without a valid still: of three ids,
    // one unknown, one without a still and one valid, missing_count is 2.
    if (!*row) {
      ++missing;
      continue;
    }
    for (int column = 0; column < 3; ++column) {
      if (select->column_type(column) != ColumnType::Text) {
        return fail_fmt("读取素材缩略图失败：{}", sqlite::invalid_column_type(*select, column));
      }
    }
    const std::string full_path = material_store::sucai_material_full_path(
        select->column_text_view(0), select->column_text_view(1), select->column_text_view(2));
    if (auto found = cached_thumbnail(*db, id, full_path)) {
      thumbnails[id] = utf8_lossy(*found);
    } else {
      ++missing;
    }
  }
  return Json{{"missing_count", missing}, {"thumbnails", std::move(thumbnails)}};
}

void set_thumbnail_timings_for_testing(const ThumbnailTimings& value) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = value;
}

Guarded<ThumbnailJob>& thumbnail_job_record() { return *record_slot(); }

void replace_thumbnail_job_for_testing() { record_slot() = std::make_unique<Guarded<ThumbnailJob>>(); }

}  // namespace kanvo::material_search
