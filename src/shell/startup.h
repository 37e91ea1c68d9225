// The steps of start-up that run before any window exists: the data folder, the job
// database and its repair, and the record of a fatal start-up failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

#include "shell/agent_jobs.h"
#include "base/paths.h"
#include "base/result.h"

namespace kanvo::shell {

inline constexpr std::string_view kJobDbFileName = "ai-editing-jobs.sqlite3";
inline constexpr std::string_view kStartupErrorLogName = "startup-error.log";
inline constexpr int kJobQueueFailureStatus = 1;
inline constexpr int kShellFailureStatus = 101;

// Creates the folder with every missing parent; an existing folder is no error.
Status create_app_data_dir(const std::filesystem::path& dir);

// Opens the job database, creates its table and queue index when missing, marks running
// jobs interrupted at `now_micros`, and closes the connection again.
Status prepare_job_database(const std::filesystem::path& db_path, std::int64_t now_micros);

// The data folder, then the job database; the manager is handed to the agent API later.
// Failures carry the step's own message, not yet wrapped.
Result<AgentJobManager> prepare_job_queue(const std::filesystem::path& data_dir, std::int64_t now_micros);

// A clock reading as the job table stores it (0 before the epoch, as the clock gives it).
std::int64_t job_clock_micros(const UnixTime& now);

// The message that reaches the log and standard error for a failed job-queue step.
std::string job_queue_failure_message(std::string_view step_message);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot be made, or with a line that
// names the exception `work` ended with.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Writes `message` and a line feed as the whole content of startup-error.log in `data_dir`
// (creating the folder), then to `err`; a failure to write the log comes first on `err`.
void record_startup_error_in(const std::filesystem::path& data_dir, std::string_view message, std::ostream& err);

// record_startup_error_in for the application data folder and standard error. Never fails.
void record_startup_error(std::string_view message);

}  // namespace kanvo::shell
