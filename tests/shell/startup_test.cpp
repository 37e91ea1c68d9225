/*
 * Tests what happens before the application is up: opening and repairing the job database, logging
 * a startup failure, and building the context on a thread with a large stack. The database tests
 * call prepare_job_queue and then open the same SQLite file through a connection of their own, to
 * insert rows or read the outcome. Times are passed in as microseconds or come from a replaceable
 * clock, which a test must set back to empty when done. The log tests collect the error output in
 * a string stream.
 */
#include "shell/startup.h"

#include <sstream>
#include <thread>

#include <pthread.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::shell {
namespace {

using kanvo::testing::read_file;
using kanvo::testing::TempAppDirTest;
using kanvo::testing::write_file;

// The optionals keep SQL NULL apart from an empty text and from zero. The repair rule depends on
// that difference.
struct JobRow {
  std::string id;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
};

// The test's own connection to a job database, separate from the code under test. It owns the raw
// handle, so copying is disabled to prevent a second close. Opening a path that does not exist
// creates the file, which one test below relies on.
class Db {
 public:
  explicit Db(const std::filesystem::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    // A failed assertion leaves only this function, not the test that called it, so later checks
    // still run.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }

  // Sorted by id so that the rows line up with the expected table by index.
  std::vector<JobRow> jobs() {
    std::vector<JobRow> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_,
                                 "SELECT id, status, error_message, started_at, finished_at FROM ai_editing_jobs "
                                 "ORDER BY id",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      JobRow row;
      // The id and status must not be NULL, since a string cannot be built from a null pointer.
      // The three nullable columns are checked for their type first.
      row.id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      row.status = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
        row.error_message = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      }
      if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) row.started_at = sqlite3_column_int64(stmt, 3);
      if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) row.finished_at = sqlite3_column_int64(stmt, 4);
      rows.push_back(row);
    }
    // Has to happen before the destructor runs: sqlite3_close refuses to close a connection that
    // still has an open statement.
    sqlite3_finalize(stmt);
    return rows;
  }

  std::vector<std::string> schema_names() {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master ORDER BY name", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

using StartupTest = TempAppDirTest;

// The second round opens what the first one created, so creating the folder, table and index must
// be harmless when they exist. The nested path makes the command create the parent folder too.
TEST_F(StartupTest, CreatesDataFolderTableAndIndexOnFirstStartAndAgain) {
  const auto dir = app_data() / "nested";
  for (int start = 0; start < 2; ++start) {
    auto jobs = prepare_job_queue(dir, 1'000);
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_EQ(jobs->db_path(), dir / "ai-editing-jobs.sqlite3");
    EXPECT_EQ(jobs->runtime()->state.running_count, 0U);
    EXPECT_TRUE(jobs->runtime()->state.running_project_keys.empty());
  }
  Db db(dir / "ai-editing-jobs.sqlite3");
  // The third name is the index SQLite makes by itself for a key or unique constraint; the other
  // two are created by name.
  EXPECT_EQ(db.schema_names(),
            (std::vector<std::string>{"ai_editing_jobs", "idx_ai_editing_jobs_queue",
                                      "sqlite_autoindex_ai_editing_jobs_1"}));
}

// Compares the pointers and not the contents: a count changed through one copy has to be visible
// through the other.
TEST_F(StartupTest, CopiesOfTheJobManagerShareOneRuntime) {
  AgentJobManager first(app_data() / "jobs.sqlite3");
  AgentJobManager copy = first;
  EXPECT_EQ(first.runtime().get(), copy.runtime().get());
}

// A job still marked running at startup cannot have survived the restart, so it becomes
// interrupted and gets a finish time. Jobs in other states must come through unchanged.
TEST_F(StartupTest, RepairsRunningJobsOnlyAndKeepsExistingMessages) {
  const auto db_path = app_data() / "ai-editing-jobs.sqlite3";
  // Creates the table for the inserts below. There are no rows yet, so the time passed has nothing
  // to stamp.
  ASSERT_TRUE(prepare_job_queue(app_data(), 1));
  {
    // The inner block closes this connection before the second preparation opens the file.
    Db db(db_path);
    db.exec(
        "INSERT INTO ai_editing_jobs(id, project_key, request_json, status, error_message, created_at, started_at, "
        "finished_at) VALUES "
        "('a-running-null', 'p', '{}', 'running', NULL, 10, 20, NULL),"
        "('b-running-msg', 'p', '{}', 'running', '旧的错误', 11, 21, NULL),"
        "('c-running-empty', 'q', '{}', 'running', '', 12, 22, NULL),"
        "('d-queued', 'q', '{}', 'queued', NULL, 13, NULL, NULL),"
        "('e-done', 'r', '{}', 'succeeded', NULL, 14, 24, 34),"
        "('f-failed', 'r', '{}', 'failed', 'x', 15, 25, 35)");
  }
  ASSERT_TRUE(prepare_job_queue(app_data(), 1'700'000'000'123'456));

  struct Case {
    std::string name;
    JobRow expected;
  };
  // The default message replaces NULL only: an older message stays, and so does an empty one.
  // Start times are kept, so the first job reads 20 as its start and the time of the second call
  // as its finish.
  const std::vector<Case> cases = {
      {"running without message", {"a-running-null", "interrupted", "客户端重启，任务未完成。", 20, 1'700'000'000'123'456}},
      {"running with message", {"b-running-msg", "interrupted", "旧的错误", 21, 1'700'000'000'123'456}},
      {"running with empty message", {"c-running-empty", "interrupted", "", 22, 1'700'000'000'123'456}},
      {"queued untouched", {"d-queued", "queued", std::nullopt, std::nullopt, std::nullopt}},
      {"succeeded untouched", {"e-done", "succeeded", std::nullopt, 24, 34}},
      {"failed untouched", {"f-failed", "failed", "x", 25, 35}},
  };
  Db db(db_path);
  const auto rows = db.jobs();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i].id, cases[i].expected.id);
    EXPECT_EQ(rows[i].status, cases[i].expected.status);
    EXPECT_EQ(rows[i].error_message, cases[i].expected.error_message);
    EXPECT_EQ(rows[i].started_at, cases[i].expected.started_at);
    EXPECT_EQ(rows[i].finished_at, cases[i].expected.finished_at);
  }
}

TEST_F(StartupTest, ClockBeforeTheEpochStampsInterruptedJobsWithZero) {
  struct Case {
    std::string name;
    std::chrono::system_clock::time_point clock;
    std::int64_t expected;
  };
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  const std::chrono::system_clock::time_point epoch{};
  // Times before 1970 are held at zero. In the last case 1'700'000'000'123'456'789 nanoseconds
  // lose their final three digits and become 1'700'000'000'123'456 microseconds.
  const std::vector<Case> cases = {
      {"before 1970", epoch - std::chrono::hours(24), 0},
      {"at the epoch", epoch, 0},
      {"sub-microsecond part dropped",
       epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(1'700'000'000'123'456'789)),
       1'700'000'000'123'456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_clock_for_testing([&c] { return c.clock; });
    EXPECT_EQ(job_clock_micros(current_unix_time()), c.expected);
    // The replacement clock refers to the loop variable, so it must be removed before this round
    // ends.
    set_clock_for_testing({});
  }

  ASSERT_TRUE(prepare_job_queue(app_data(), 1));
  {
    Db db(app_data() / "ai-editing-jobs.sqlite3");
    db.exec("INSERT INTO ai_editing_jobs(id, project_key, request_json, status, created_at) "
            "VALUES ('j', 'p', '{}', 'running', 1)");
  }
  // Five seconds before the epoch would be a negative time. The repaired job must show 0, which
  // also differs from NULL, the value of a job that has not finished.
  set_clock_for_testing([epoch] { return epoch - std::chrono::seconds(5); });
  ASSERT_TRUE(prepare_job_queue(app_data(), job_clock_micros(current_unix_time())));
  set_clock_for_testing({});
  Db db(app_data() / "ai-editing-jobs.sqlite3");
  EXPECT_EQ(db.jobs().at(0).finished_at, 0);
}

// Each setup breaks one later stage than the one before: creating the folder, opening the file,
// initialising the database, creating the table.
TEST_F(StartupTest, FailingStepsCarryTheirOwnMessages) {
  write_file(root() / "blocker", "a file where a folder should be");
  std::filesystem::create_directories(app_data() / "ai-editing-jobs.sqlite3");
  // SQLite does not read the file when opening it, so text in place of a database shows up only at
  // the initialising step.
  write_file(root() / "notadb" / "ai-editing-jobs.sqlite3", std::string(4096, 'x'));
  {
    std::filesystem::create_directories(root() / "badtable");
    Db db(root() / "badtable" / "ai-editing-jobs.sqlite3");
    // The view takes the table's name, so the database itself is valid and only the table step can
    // fail.
    db.exec("CREATE VIEW ai_editing_jobs AS SELECT 1 AS id");
  }
  struct Case {
    std::string name;
    std::filesystem::path dir;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"data folder under a file", root() / "blocker" / "data",
       fmt::format("创建应用数据目录失败 {}：", (root() / "blocker" / "data").string())},
      {"database path is a folder", app_data(), "打开 AI 剪辑任务库失败："},
      {"database file is not a database", root() / "notadb", "初始化 AI 剪辑任务库失败："},
      {"name taken by a view", root() / "badtable", "创建 AI 剪辑任务表失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jobs = prepare_job_queue(c.dir, 1);
    ASSERT_FALSE(jobs);
    // Only the prefix is fixed, as the text behind it comes from the file system or SQLite. The
    // size check makes sure that text is there at all.
    EXPECT_TRUE(jobs.error().starts_with(c.prefix)) << jobs.error();
    EXPECT_GT(jobs.error().size(), c.prefix.size()) << "the lower layer's text is missing";
  }
}

// The log file is overwritten by each message, while the error stream receives both in order.
TEST_F(StartupTest, StartupLogHoldsOnlyTheLastMessage) {
  std::ostringstream err;
  record_startup_error_in(app_data(), job_queue_failure_message("第一次"), err);
  record_startup_error_in(app_data(), job_queue_failure_message("第二次"), err);
  EXPECT_EQ(read_file(app_data() / "startup-error.log"), "AI 剪辑任务队列初始化失败：第二次\n");
  EXPECT_EQ(err.str(), "AI 剪辑任务队列初始化失败：第一次\nAI 剪辑任务队列初始化失败：第二次\n");
}

// Failing to write the log must not swallow the original message. The stream gets the logging
// failure first and then the message itself.
TEST_F(StartupTest, UncreatableDataFolderWritesTwoLinesAndNoLog) {
  write_file(root() / "blocker", "x");
  const auto dir = root() / "blocker" / "data";
  std::ostringstream err;
  record_startup_error_in(dir, "AI 剪辑任务队列初始化失败：坏了", err);
  EXPECT_EQ(err.str(), fmt::format("写入启动错误日志失败：{}\nAI 剪辑任务队列初始化失败：坏了\n",
                                   std::make_error_code(std::errc::not_a_directory).message()));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The form without a folder has to find the application data folder by itself, which the fixture
// points at a temporary place.
TEST_F(StartupTest, RecordStartupErrorUsesTheApplicationDataFolder) {
  record_startup_error("AI 剪辑任务队列初始化失败：x");
  EXPECT_EQ(read_file(app_data() / "startup-error.log"), "AI 剪辑任务队列初始化失败：x\n");
}

}  // namespace
}  // namespace kanvo::shell

namespace kanvo::shell {
namespace {

// Both variables are written on the other thread and read right after the call, so the call must
// wait until the function has finished.
TEST(ContextThread, RunsOnItsOwnThreadWithTheAskedStackAndReportsAThrow) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  auto done = run_on_thread_with_stack(kContextThreadStack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    // A failed assertion here leaves only the lambda. The stack size then stays 0 and the check
    // below fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // At least, not exactly, because the system may round a requested stack size up.
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});

  // An exception that escapes a thread function ends the process, so it has to be caught on that
  // thread and returned as an error with its text.
  auto thrown = run_on_thread_with_stack(kContextThreadStack, [] { throw std::runtime_error("no index page"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "building the application context failed: no index page");
}

}  // namespace
}  // namespace kanvo::shell
