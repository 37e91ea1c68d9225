/*
 * Prepares the data folder and job database, runs work on a thread with a chosen stack size, and
 * records fatal start-up messages. In prepare_job_queue the folder must come first, since the
 * database file lies in it, and the repair must finish before the manager is handed out, because
 * it treats every running row as left over from an earlier run. The steps return their failures;
 * writing them to the log and the error stream is left to record_startup_error_in.
 */
#include "shell/startup.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include <pthread.h>
#include <iostream>
#include <system_error>

#include "base/paths.h"

namespace kanvo::shell {
namespace {

// Both statements do nothing when the table or index is there, so they can run at each start. The
// index covers picking jobs by status in order of creation.
constexpr const char* kCreateJobTable =
    "CREATE TABLE IF NOT EXISTS ai_editing_jobs ("
    "id TEXT PRIMARY KEY, "
    "project_key TEXT NOT NULL, "
    "request_json TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "result_json TEXT, "
    "error_message TEXT, "
    "created_at INTEGER NOT NULL, "
    "started_at INTEGER, "
    "finished_at INTEGER);"
    "CREATE INDEX IF NOT EXISTS idx_ai_editing_jobs_queue ON ai_editing_jobs(status, created_at);";

// COALESCE keeps an error message the job already has and fills in the restart notice only where
// it is NULL. Rows with another status are not touched.
constexpr const char* kMarkInterrupted =
    "UPDATE ai_editing_jobs SET status = 'interrupted', finished_at = ?1, "
    "error_message = COALESCE(error_message, '客户端重启，任务未完成。') "
    "WHERE status = 'running'";

}  // namespace

Status create_app_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail_fmt("创建应用数据目录失败 {}：{}", display_path(dir), ec.message());
  }
  return ok();
}

Status prepare_job_database(const std::filesystem::path& db_path, std::int64_t now_micros) {
  auto db = AgentJobManager::connection(db_path);
  if (!db) return fail(std::move(db.error()));
  if (auto created = db->exec(kCreateJobTable); !created) {
    return fail_fmt("创建 AI 剪辑任务表失败：{}", created.error());
  }
  auto update = db->prepare(kMarkInterrupted);
  // A failed prepare is turned into a Status here, so that prepare, bind and run failures share
  // the one message below.
  Status marked = update ? update->bind(1, now_micros) : Status(fail(update.error()));
  if (marked) marked = update->run();
  if (!marked) return fail_fmt("恢复 AI 剪辑任务状态失败：{}", marked.error());
  return ok();
}

Result<AgentJobManager> prepare_job_queue(const std::filesystem::path& data_dir, std::int64_t now_micros) {
  if (auto made = create_app_data_dir(data_dir); !made) {
    return fail(std::move(made.error()));
  }
  AgentJobManager jobs(data_dir / kJobDbFileName);
  // Takes the path from the manager, so the file repaired is the one the manager will use.
  if (auto prepared = prepare_job_database(jobs.db_path(), now_micros); !prepared) {
    return fail(std::move(prepared.error()));
  }
  return jobs;
}

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // Lives on the caller's stack and is shared with the new thread by pointer; that holds only
  // because the function joins the thread before it returns.
  struct Job {
    const std::function<void()>* work;
    std::optional<std::string> failure;
  } job{&work, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  // A size the platform rejects skips the creation and gives the same failure as a thread that
  // could not be made.
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  const bool created = sized && pthread_create(
                                    &thread, &attr,
                                    [](void* data) -> void* {
                                      auto* running = static_cast<Job*>(data);
                                      // An exception leaving a thread's entry function would end
                                      // the process, so it is turned into text for the caller.
                                      try {
                                        (*running->work)();
                                      } catch (const std::exception& error) {
                                        running->failure = fmt::format(
                                            "building the application context failed: {}", error.what());
                                      } catch (...) {
                                        running->failure = "building the application context failed";
                                      }
                                      return nullptr;
                                    },
                                    &job) == 0;
  // The attributes are needed only while the thread is created; destroying them does not affect
  // the running thread.
  pthread_attr_destroy(&attr);
  if (!created) return fail("unable to create thread with 8MiB stack");
  // After the join the failure text can be read without a lock, as the thread that wrote it has
  // ended.
  pthread_join(thread, nullptr);
  if (job.failure) return fail(std::move(*job.failure));
  return ok();
}

std::int64_t job_clock_micros(const UnixTime& now) {
  // The comparison is made in 128 bits, before the cast: a reading above 9223372036854775807
  // becomes that value instead of wrapping to a negative time.
  constexpr uint128 kMax = static_cast<uint128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now.micros > kMax ? kMax : now.micros);
}

std::string job_queue_failure_message(std::string_view step_message) {
  return fmt::format("AI 剪辑任务队列初始化失败：{}", step_message);
}

void record_startup_error_in(const std::filesystem::path& data_dir, std::string_view message, std::ostream& err) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (!ec) {
    const auto log_path = data_dir / kStartupErrorLogName;
    // Opening for writing empties the file, so the log holds only the latest failure.
    std::FILE* out = std::fopen(log_path.c_str(), "wb");
    if (!out) {
      ec = std::error_code(errno, std::generic_category());
    } else {
      const std::string line = fmt::format("{}\n", message);
      const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
      // Saved at once, because fclose may change errno before it is read.
      const int write_errno = errno;
      // fclose stands first so that the file is closed even after a short write. It can fail by
      // itself, since buffered bytes may reach the disk only now.
      if (std::fclose(out) != 0 || !written) {
        ec = std::error_code(written ? errno : write_errno, std::generic_category());
      }
    }
  }
  if (ec) {
    err << fmt::format("写入启动错误日志失败：{}\n", ec.message());
  }
  err << message << '\n';
  err.flush();
}

void record_startup_error(std::string_view message) {
  record_startup_error_in(app_data_dir(), message, std::cerr);
}

}  // namespace kanvo::shell
