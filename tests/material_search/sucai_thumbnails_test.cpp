#include "material_search/sucai_thumbnails.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "bridge/task_runtime.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_delete.h"
#include "platform/asset_scope.h"
#include "platform/asset_server.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/run_tool.h"
#include "support/skip.h"
#include "support/sucai_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened gives an empty list, so a log that was never written
// counts as zero lines.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Shared state for the run tests. Helpers report trouble as non-fatal failures, so a test goes on
// after one and may show several.
class ThumbnailsTest : public testing::TempAppDirTest {
 public:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // Debian's ffmpeg on PATH must not stand in for the test's own.
    path_env_.emplace("PATH", (root() / "empty-path").string());
    // The stub learns its log locations from the environment, so these have to be set before a run
    // starts it.
    stub_log_env_.emplace("KANVO_RUNTIME_STUB_LOG", stub_log().string());
    copies_env_.emplace("KANVO_RUNTIME_STUB_COPIES", copies_log().string());
    replace_thumbnail_job_for_testing();
    set_thumbnail_timings_for_testing({});
    ASSERT_TRUE(material_store::open_sucai_db().has_value());
    fixture_.emplace(material_store::sucai_db_path());
    library_root_ = root() / "library";
    fs::create_directories(library_root_);
    skill().add_library({.id = "lib_001", .name = "L", .root_path = library_root_.string()});
  }
  void TearDown() override {
    // A worker may still be using the database and the folder, so the run has to end before the
    // base class cleans up.
    wait_until_idle();
    set_thumbnail_timings_for_testing({});
    TempAppDirTest::TearDown();
  }

  testing::SucaiSkillStandIn& skill() { return fixture_->skill(); }
  fs::path stub_log() const { return root() / "stub.log"; }
  fs::path copies_log() const { return root() / "copies.log"; }
  fs::path thumbnails() const { return material_store::sucai_thumbnail_dir(); }

  // The stub answers as ffmpeg from the installed runtime folder.
  void install_ffmpeg(std::string_view mode) {
    // This is the layout with a bin folder; the real-ffmpeg test places the program directly in
    // the runtime folder instead.
    const fs::path ffmpeg = engine_bridge::ffmpeg_runtime_dir() / "bin" / "ffmpeg";
    fs::create_directories(ffmpeg.parent_path());
    // The program is copied once. Later calls just rewrite the mode file beside it, which lets a
    // test change the stub's behaviour between runs.
    if (!fs::exists(ffmpeg)) fs::copy_file(KANVO_RUNTIME_STUB, ffmpeg);
    testing::write_file(ffmpeg.string() + ".mode", std::string(mode));
  }

  // An analysed material with a file of the given bytes in the library.
  void material(std::string id, std::string type = "video", std::optional<double> duration = 2.0,
                std::optional<std::string> bytes = std::string("media")) {
    // Passing no bytes leaves the row without a file, which is how a missing source is set up.
    if (bytes) testing::write_file(library_root_ / (id + ".bin"), *bytes);
    // The stored path is a dummy on purpose: the source is found through the library root and the
    // relative path, as the logged ffmpeg arguments in CandidateOutcomes show.
    skill().add_material({.id = id, .library_id = "lib_001", .path = "/stored", .relative_path = id + ".bin",
                          .file_name = id + ".bin", .type = type, .duration_sec = duration});
  }

  Json job() {
    auto job = get_sucai_thumbnail_job();
    EXPECT_TRUE(job.has_value()) << job.error();
    return job.value_or(Json());
  }

  // Polls the shared record, for 3000 rounds of 10 ms, so at least 30 seconds, before it reports a
  // failure. A run that is stopping still counts as busy, because a stop is a request and the
  // worker ends later.
  Json wait_until_idle() {
    for (int i = 0; i < 3000; ++i) {
      auto state = get_sucai_thumbnail_job();
      // An unreadable record ends the wait at once with a null value, so TearDown cannot hang on
      // it.
      if (!state) return Json();
      const auto status = (*state)["status"].get<std::string>();
      if (status != "running" && status != "stopping") return *state;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the run did not end";
    return Json();
  }

  // Starts a run and waits for its final record. Without a library the start gets no filter. A
  // refused start is reported, and the record that is then returned is whatever was there before.
  Json run(std::optional<std::string> library = std::nullopt) {
    auto started = start_sucai_thumbnails(library, pool_);
    EXPECT_TRUE(started.has_value()) << started.error();
    return wait_until_idle();
  }

  std::optional<std::string> row_path(const std::string& id) {
    auto select = skill().db().prepare("SELECT path FROM material_thumbnails WHERE material_id = ?");
    // A failed query and an absent row both come back as no value; a test that expects no row
    // cannot tell them apart.
    if (!select || !select->bind_all(id) || !select->step().value_or(false)) return std::nullopt;
    return select->column_text(0);
  }

  std::vector<fs::path> thumbnail_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code a missing folder yields an empty list instead of an exception. Names
    // beginning with a dot are listed too, so an empty result also proves that no hidden temporary
    // file was left.
    for (const auto& entry : fs::directory_iterator(thumbnails(), ec)) out.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to keep results repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Copies of the stub still alive: those whose lock file is still locked.
  int running_copies() {
    int running = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(copies_log().string() + ".d", ec)) {
      // Opened close-on-exec because a worker thread may be starting a child at this moment, and
      // the child must not inherit the descriptor.
      const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      // The non-blocking attempt fails while another process holds the lock, which marks a live
      // copy. When it succeeds, closing the descriptor gives the lock back, and a dead copy's lock
      // was released by the kernel.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ++running;
      ::close(fd);
    }
    return running;
  }

  // Counts starts since SetUp, not since the last run, because the log is never cleared between
  // runs.
  std::size_t ffmpeg_runs() { return lines_of(stub_log()).size(); }

  static std::string counts(const Json& job) {
    return fmt::format("{} total {} processed {} generated {} skipped {} failed", job["total"].get<int>(),
                       job["processed"].get<int>(), job["generated"].get<int>(), job["skipped"].get<int>(),
                       job["failed"].get<int>());
  }

  std::optional<testing::SucaiFixture> fixture_;
  std::optional<testing::ScopedEnv> path_env_;
  std::optional<testing::ScopedEnv> stub_log_env_;
  std::optional<testing::ScopedEnv> copies_env_;
  fs::path library_root_;
  // Declared last and therefore destroyed first, while the environment overrides and the fixture
  // still exist.
  bridge::BlockingPool pool_;
};

// Checks the argument list as a pure function; no process is started and neither path has to
// exist.
TEST(ThumbnailArgs, SeekTimeAndInputForm) {
  const fs::path temporary = "/t/.x-1.tmp.jpg";
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string type;
    std::optional<double> duration;
    std::optional<std::string> seek;  // none: no "-ss"
  };
  // The seek point is half the duration, capped at one second: 1.5 gives 0.75, while 10 would give
  // 5 and is cut to 1. A duration that is absent, not positive or not finite seeks to 0. The type
  // is matched exactly, so "Video" is treated like a still and gets no seek.
  const std::vector<Case> cases = {
      {"ShortVideo", "video", 1.5, "0.750000"},
      {"LongVideo", "video", 10.0, "1.000000"},
      {"HalfSecondVideo", "video", 1.0, "0.500000"},
      {"NoDuration", "video", std::nullopt, "0.000000"},
      {"ZeroDuration", "video", 0.0, "0.000000"},
      {"NegativeDuration", "video", -3.0, "0.000000"},
      {"InfiniteDuration", "video", inf, "0.000000"},
      {"NotANumber", "video", std::nan(""), "0.000000"},
      {"Image", "image", 5.0, std::nullopt},
      {"Photo", "photo", 5.0, std::nullopt},
      {"VideoInCapitals", "Video", 5.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1"};
    // The seek stands before "-i", which makes it an input option: ffmpeg jumps in the source
    // instead of decoding and dropping frames up to that point.
    if (c.seek) {
      expected.push_back("-ss");
      expected.push_back(*c.seek);
    }
    // The source name looks like ffmpeg's concat protocol. The "file:" prefix makes ffmpeg take
    // the rest as a plain file name, so a material's name cannot select another protocol.
    for (const char* a : {"-i", "file:concat:a|b.mp4", "-map", "0:v:0", "-frames:v", "1", "-an", "-vf",
                          "scale=320:320:force_original_aspect_ratio=decrease", "-q:v", "4", "-threads", "1",
                          "-filter_threads", "1", "/t/.x-1.tmp.jpg"}) {
      expected.emplace_back(a);
    }
    const auto args = thumbnail_ffmpeg_args(c.type, c.duration, "concat:a|b.mp4", temporary);
    EXPECT_EQ(args, expected);
    if (c.seek) {
      // Seven leading arguments, two for the seek and sixteen from the input onward make 25.
      // Without a seek the list would have 23 and the input would move to index 8.
      ASSERT_EQ(args.size(), 25u);
      EXPECT_EQ(args[10], "file:concat:a|b.mp4");  // argument 11
    }
  }
}

// Walks one job record through idle, completed, running, stopping, stopped and failed, in that
// order. Each step relies on the state the one before it left, so the blocks cannot be reordered
// freely.
TEST_F(ThumbnailsTest, StartStopAndTheRecordsStates) {
  // No ffmpeg anywhere.
  auto refused = start_sucai_thumbnails(std::nullopt, pool_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请先安装 FFmpeg 视频处理组件，再补全缩略图。");
  const Json idle = job();
  EXPECT_EQ(to_compact(idle),
            R"({"current_file":"","error":"","failed":0,"generated":0,"library_id":null,"processed":0,)"
            R"("skipped":0,"status":"idle","total":0})");
  // A stop while nothing runs changes nothing.
  EXPECT_EQ(stop_sucai_thumbnails().value(), idle);

  install_ffmpeg("jpeg");
  // An id that matches no library is not an error: the run completes with nothing to do and the id
  // is echoed back as given. No materials exist yet, so the zero counts alone would not prove the
  // filter.
  for (const std::string library : {"no-such-library", ""}) {
    SCOPED_TRACE(library);
    const Json done = run(library);
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["library_id"], library);
    EXPECT_EQ(counts(done), "0 total 0 processed 0 generated 0 skipped 0 failed");
  }

  // A sleeping ffmpeg: the run is running, refuses a second start, stops at once on request.
  material("a");
  material("b");
  install_ffmpeg("sleep");
  auto started = start_sucai_thumbnails("lib_001", pool_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["status"], "running");
  EXPECT_EQ((*started)["library_id"], "lib_001");
  // The start returns before the worker has launched ffmpeg, so the test waits, up to about five
  // seconds, for the copy to take its lock.
  for (int i = 0; i < 500 && running_copies() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running_copies(), 1);
  EXPECT_EQ(job()["current_file"], "a.bin");
  auto second = start_sucai_thumbnails(std::nullopt, pool_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "缩略图任务正在运行，请等待完成或先停止。");
  // Without ffmpeg the start is refused for that reason first, also mid-run.
  fs::rename(engine_bridge::ffmpeg_runtime_dir(), root() / "ffmpeg-away");
  // The folder was only renamed, and a process already started keeps running when that happens.
  // The run therefore survives the move, as the busy answer after the stop request confirms.
  EXPECT_EQ(start_sucai_thumbnails(std::nullopt, pool_).error(), "请先安装 FFmpeg 视频处理组件，再补全缩略图。");
  fs::rename(root() / "ffmpeg-away", engine_bridge::ffmpeg_runtime_dir());

  // Timed from before the request. The two-second bound means that a sleeping child has to be
  // ended by the stop, not waited out.
  const auto asked = std::chrono::steady_clock::now();
  const Json stopping = stop_sucai_thumbnails().value();
  EXPECT_EQ(stopping["status"], "stopping");
  EXPECT_EQ(start_sucai_thumbnails(std::nullopt, pool_).error(), "缩略图任务正在运行，请等待完成或先停止。");
  const Json stopped = wait_until_idle();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["current_file"], "");
  // The total was fixed when the run began. The material that was interrupted counts neither as
  // processed nor as failed.
  EXPECT_EQ(counts(stopped), "2 total 0 processed 0 generated 0 skipped 0 failed");
  EXPECT_EQ(running_copies(), 0);
  EXPECT_TRUE(thumbnail_files().empty());
  // Stopping a run that has already stopped returns its record unchanged, just as it does when
  // idle.
  EXPECT_EQ(stop_sucai_thumbnails().value(), stopped);

  // A failure inside the loop, then a fresh start clears the counters and the error.
  install_ffmpeg("fail");
  // Both materials fail, yet the run itself completes. The error field keeps the latest failure,
  // hence the text for b although a failed first.
  const Json failed_one = run();
  EXPECT_EQ(failed_one["status"], "completed");
  EXPECT_EQ(failed_one["error"], "b.bin：无法生成缩略图，请检查素材是否能正常播放。");
  EXPECT_EQ(counts(failed_one), "2 total 2 processed 0 generated 0 skipped 2 failed");
  install_ffmpeg("jpeg");
  const Json good = run();
  EXPECT_EQ(good["error"], "");
  EXPECT_EQ(counts(good), "2 total 2 processed 2 generated 0 skipped 0 failed");

  // A database that cannot be opened fails the run with its text.
  fixture_.reset();
  fs::remove_all(material_store::sucai_data_dir());
  // A regular file where the folder belongs makes creating the directory fail, whatever
  // permissions the test user has.
  testing::write_file(material_store::sucai_data_dir(), "not a folder");
  const Json failed = run();
  // The start was accepted, as run() checks, and the trouble appears later in the record. Database
  // errors in the worker are reported this way, not as a refused start.
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("创建素材库目录失败：")) << failed["error"];
  EXPECT_EQ(counts(failed), "0 total 0 processed 0 generated 0 skipped 0 failed");
  fs::remove(material_store::sucai_data_dir());
  const Json after_failed = run();
  EXPECT_EQ(after_failed["status"], "completed");
  EXPECT_EQ(after_failed["error"], "");
}

// The stub is installed first so that the start reaches the job record instead of being refused
// for want of ffmpeg.
TEST_F(ThumbnailsTest, ABrokenRecordAnswersItsOwnText) {
  install_ffmpeg("jpeg");
  try {
    // The guard is destroyed while the exception unwinds, and that marks the record as broken,
    // much like a poisoned mutex. Later users get an error instead of a state that may be half
    // changed.
    auto held = thumbnail_job_record().lock("");
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  for (const auto& answer : {start_sucai_thumbnails(std::nullopt, pool_), stop_sucai_thumbnails(),
                             get_sucai_thumbnail_job()}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "缩略图任务状态读取失败。");
  }
  replace_thumbnail_job_for_testing();
  EXPECT_EQ(job()["status"], "idle");
}

// Runs the same library several times, changing one thing between runs, so each set of counts
// builds on the files and rows of the previous run.
TEST_F(ThumbnailsTest, CandidateOutcomes) {
  install_ffmpeg("jpeg");
  material("clip", "video", 1.5);
  material("pic", "image", std::nullopt);
  material("folder", "photo", std::nullopt, std::nullopt);
  // A folder at the source's path exists but is no regular file, which gives a different text from
  // a path that is absent.
  fs::create_directories(library_root_ / "folder.bin");
  material("missing", "video", 3.0, std::nullopt);
  material("audio", "audio");  // not a candidate
  skill().add_material({.id = "pending", .library_id = "lib_001", .path = "/p", .type = "video",
                        .analysis_status = "pending"});

  // Four candidates: clip and pic succeed, folder and missing fail. The audio material and the
  // pending one do not even enter the total.
  Json done = run();
  EXPECT_EQ(counts(done), "4 total 4 processed 2 generated 0 skipped 2 failed");
  EXPECT_EQ(done["error"], "missing.bin：读取素材文件失败：No such file or directory");
  const auto runs = lines_of(stub_log());
  // Two starts for four candidates show that a bad source is rejected before ffmpeg is launched
  // for it.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("\t-ss\t0.750000\t-i\tfile:" + (library_root_ / "clip.bin").string() + "\t"),
            std::string::npos)
      << runs[0];
  EXPECT_EQ(runs[1].find("-ss"), std::string::npos) << runs[1];
  // Named after the id and the source's fingerprint.
  const std::string clip_fingerprint = source_fingerprint(library_root_ / "clip.bin").value();
  const fs::path clip_thumb = thumbnails() / (sha256_hex("clip|" + clip_fingerprint) + ".jpg");
  EXPECT_EQ(row_path("clip"), display_path(clip_thumb));
  // These three bytes open a JPEG file.
  EXPECT_EQ(testing::read_file(clip_thumb).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(thumbnail_files().size(), 2u);

  // The folder, alone, gives its own text.
  skill().exec("DELETE FROM materials WHERE id = 'missing'");
  done = run();
  EXPECT_EQ(done["error"], "folder.bin：素材文件不存在。");
  // Valid thumbnails are skipped without starting ffmpeg.
  EXPECT_EQ(counts(done), "3 total 3 processed 0 generated 2 skipped 1 failed");
  // Still the two starts of the first run, since the skipped ones added no line to the log.
  EXPECT_EQ(ffmpeg_runs(), 2u);

  // A deleted or empty thumbnail file is made again under the same name.
  fs::remove(clip_thumb);
  // The name is worked out again from id and fingerprint, so this truncates pic's existing
  // thumbnail instead of adding a file.
  testing::write_file(thumbnails() / (sha256_hex("pic|" + source_fingerprint(library_root_ / "pic.bin").value()) + ".jpg"), "");
  done = run();
  EXPECT_EQ(counts(done), "3 total 3 processed 2 generated 0 skipped 1 failed");
  EXPECT_TRUE(fs::file_size(clip_thumb) > 0);
  EXPECT_EQ(thumbnail_files().size(), 2u);

  // A touched source gets a new name; the old file stays.
  fs::last_write_time(library_root_ / "clip.bin", fs::file_time_type::clock::now() - 1h);
  done = run();
  EXPECT_EQ(counts(done), "3 total 3 processed 1 generated 1 skipped 1 failed");
  EXPECT_TRUE(fs::exists(clip_thumb));
  // Two files for clip, old and new, and one for pic. The row now points at the new one.
  EXPECT_EQ(thumbnail_files().size(), 3u);
  EXPECT_NE(row_path("clip"), display_path(clip_thumb));
}

// One material and one stub mode per round. Every way of failing has to leave the same picture: a
// completed run, one failure, no row, no file and no live child.
TEST_F(ThumbnailsTest, FailedGenerationsLeaveNoRowAndNoTemporaryFile) {
  material("clip");
  struct Case {
    const char* name;
    std::string mode;
    std::string error;
    std::chrono::milliseconds limit;
  };
  // Only the hanging run gets the short limit: a stub that ends on its own may take over a second
  // to start on a loaded machine (or under the sanitizers) and must not be cut off as a hang.
  const std::vector<Case> cases = {
      {"SourceChangedMeanwhile", "touch-jpeg", "clip.bin：素材在处理期间发生变化，请稍后继续补全。", 20s},
      {"ExitOne", "fail", "clip.bin：无法生成缩略图，请检查素材是否能正常播放。", 20s},
      {"EmptyOutput", "empty", "clip.bin：无法生成缩略图，请检查素材是否能正常播放。", 20s},
      {"Hang", "sleep", "clip.bin：缩略图生成超时，已跳过。", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the run starts. In the Hang case the limit of one second passes and the child has
    // to be ended by the run itself.
    set_thumbnail_timings_for_testing({.poll = 80ms, .limit = c.limit});
    // With touch-jpeg the source is altered while the picture is being made, so the result no
    // longer belongs to the fingerprint taken at the start and is thrown away.
    install_ffmpeg(c.mode);
    const Json done = run();
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["error"], c.error);
    EXPECT_EQ(counts(done), "1 total 1 processed 0 generated 0 skipped 1 failed");
    EXPECT_EQ(row_path("clip"), std::nullopt);
    // Also covers the hidden temporary file, because the listing includes names that begin with a
    // dot.
    EXPECT_TRUE(thumbnail_files().empty());
    EXPECT_EQ(running_copies(), 0);
  }
}

TEST_F(ThumbnailsTest, CachedThumbnailsAreReadInBatchesOfAtMost200) {
  // One id above the limit. Repeats count towards it, as the ids are all the same.
  std::vector<std::string> ids(201, "m");
  fixture_.reset();
  fs::remove_all(material_store::sucai_data_dir());
  auto refused = get_sucai_thumbnails(ids);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "每次最多读取 200 个素材缩略图。");
  // No database file has appeared, so the limit is checked before anything is opened.
  EXPECT_FALSE(fs::exists(material_store::sucai_db_path()));
  ids.pop_back();
  auto answered = get_sucai_thumbnails(ids);
  ASSERT_TRUE(answered) << answered.error();
  // The missing count goes by requested entries, not distinct ids: "m" asked for 200 times is
  // missing 200 times.
  EXPECT_EQ(to_compact(*answered), R"({"missing_count":200,"thumbnails":{}})");
  EXPECT_EQ(to_compact(get_sucai_thumbnails({}).value()), R"({"missing_count":0,"thumbnails":{}})");

  fixture_.emplace(material_store::sucai_db_path());
  // The library row from SetUp went with the deleted database, so it has to be added again before
  // any material.
  skill().add_library({.id = "lib_001", .name = "L", .root_path = library_root_.string()});
  install_ffmpeg("jpeg");
  material("b");
  material("a");
  material("gone-thumb");
  material("row-dir");
  run();
  // The row stays while its file goes, so the answer cannot rest on the row alone.
  fs::remove(fs::path(*row_path("gone-thumb")));
  // The row's fingerprint is current, but its path names a folder.
  skill().exec(fmt::format("UPDATE material_thumbnails SET path = '{}' WHERE material_id = 'row-dir'",
                           library_root_.string()));
  // Of the seven entries, "nobody" twice, "gone-thumb" and "row-dir" make four missing. The
  // repeated "a" is found both times but fills one key.
  const Json found = get_sucai_thumbnails({"b", "nobody", "a", "gone-thumb", "row-dir", "nobody", "a"}).value();
  EXPECT_EQ(found["missing_count"], 4);
  EXPECT_EQ(found["thumbnails"], (Json{{"a", *row_path("a")}, {"b", *row_path("b")}}));
  // Compares the text because JSON equality ignores member order. The pictures come sorted by id,
  // a before b, although b was asked for first.
  EXPECT_EQ(to_compact(found).find(R"({"missing_count":4,"thumbnails":{"a":)"), 0u);
}

// Answers are discarded on purpose: a start may well be refused while the previous run is still
// stopping. What matters is that a new run never overlaps the child of an old one.
TEST_F(ThumbnailsTest, StartAndStopInATightLoopNeverRunTwoCopies) {
  install_ffmpeg("sleep");
  material("a");
  material("b");
  for (int round = 0; round < 20; ++round) {
    (void)start_sucai_thumbnails(std::nullopt, pool_);
    (void)stop_sucai_thumbnails();
    (void)start_sucai_thumbnails(std::nullopt, pool_);
    // A short pause gives some rounds the chance to launch a child before the stop arrives.
    std::this_thread::sleep_for(5ms);
    (void)stop_sucai_thumbnails();
  }
  wait_until_idle();
  // Any value other than 1 is taken as an overlap. An empty log passes as well, since a round may
  // be stopped before ffmpeg starts.
  for (const auto& line : lines_of(copies_log())) EXPECT_EQ(line, "1");
  EXPECT_EQ(running_copies(), 0);
}

// Debian's ffmpeg makes the stills; the asset listener serves them from the folder the set-up
// step allows, and deleting the material removes row and file.
TEST_F(ThumbnailsTest, RealFfmpegMakesJpegsThatFitAndAreServed) {
  // Absolute paths are needed because SetUp points PATH at a folder without programs.
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    KANVO_SKIP_UNLESS_CI("ffmpeg is not installed");
  }
  const fs::path clip = library_root_ / "clip.mp4";
  const fs::path picture = library_root_ / "wide.png";
  // Two seconds at 640x360, which fits the limit as 320x180.
  auto made = platform::run_process({.program = "/usr/bin/ffmpeg",
                                     .args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=duration=2:size=640x360:rate=25", "-pix_fmt", "yuv420p",
                                              clip.string()}});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error().text);
  // A 900x300 still becomes 320 wide and about 107 high.
  made = platform::run_process({.program = "/usr/bin/ffmpeg",
                                .args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc=size=900x300", "-frames:v", "1", picture.string()}});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error().text);
  skill().add_material({.id = "clip", .library_id = "lib_001", .path = "/x", .relative_path = "clip.mp4",
                        .file_name = "clip.mp4", .type = "video", .duration_sec = 2.0});
  skill().add_material({.id = "wide", .library_id = "lib_001", .path = "/x", .relative_path = "wide.png",
                        .file_name = "wide.png", .type = "image"});

  // The scope starts with nothing allowed, so the pictures can be served just because of the
  // folder added next.
  auto scope = std::make_shared<platform::AssetScope>(std::vector<std::string>{});
  ASSERT_TRUE(scope->allow_dir(app_data() / "sucai" / "thumbnails"));
  auto server = platform::AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();

  const fs::path ffmpeg_dir = engine_bridge::ffmpeg_runtime_dir();
  fs::create_directories(ffmpeg_dir);
  // The link sits directly in the runtime folder, without bin, so this also covers the second
  // place where ffmpeg is looked for.
  fs::create_symlink("/usr/bin/ffmpeg", ffmpeg_dir / "ffmpeg");
  const Json done = run();
  ASSERT_EQ(counts(done), "2 total 2 processed 2 generated 0 skipped 0 failed") << done["error"];

  auto client = platform::HttpClient::create();
  ASSERT_TRUE(client);
  for (const char* id : {"clip", "wide"}) {
    SCOPED_TRACE(id);
    const fs::path thumb = *row_path(id);
    EXPECT_EQ(testing::read_file(thumb).substr(0, 3), "\xFF\xD8\xFF");
    auto probed = platform::run_process({.program = "/usr/bin/ffprobe",
                                         .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=width,height", "-of", "csv=p=0", thumb.string()}});
    ASSERT_TRUE(probed && probed->succeeded());
    int width = 0;
    int height = 0;
    // The csv output without a prefix is bare numbers such as "320,180".
    ASSERT_EQ(std::sscanf(probed->stdout_bytes.c_str(), "%d,%d", &width, &height), 2) << probed->stdout_bytes;
    EXPECT_LE(width, 320);
    EXPECT_LE(height, 320);
    // Fitting inside the box is not enough: one side has to reach 320, or the picture was shrunk
    // too far.
    EXPECT_TRUE(width == 320 || height == 320) << width << "x" << height;
    auto served = client->send(platform::HttpRequest::get((*server)->base_url() + thumb.string()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, testing::read_file(thumb));
  }

  // The path is read now because the deletion removes the row that holds it.
  const fs::path clip_thumb = *row_path("clip");
  fixture_.reset();
  auto deleted = material_store::delete_sucai_material("clip");
  ASSERT_TRUE(deleted) << deleted.error();
  fixture_.emplace(material_store::sucai_db_path());
  EXPECT_EQ(row_path("clip"), std::nullopt);
  EXPECT_FALSE(fs::exists(clip_thumb));
}

}  // namespace
}  // namespace kanvo::material_search
