// The job queue's handle as start-up creates it: where the job database lives and the
// in-memory record of running jobs that every copy of the handle shares.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::shell {

// An outcome that could not be written to its row; kept so that readers still see it.
struct AgentJobUnrecordedOutcome {
  Result<Json> outcome;
  std::int64_t finished_at = 0;
};

struct AgentJobRuntimeState {
  std::set<std::string> running_project_keys;
  std::size_t running_count = 0;
  // Set when a holder of the lock left it by an exception: the state may be half-updated.
  bool broken = false;
  // Counts wake-ups, so a waiter sees one that came between its read and its sleep.
  std::uint64_t wakeups = 0;
  std::map<std::string, AgentJobUnrecordedOutcome> unrecorded;
};

struct AgentJobRuntime {
  std::mutex mutex;
  std::condition_variable changed;
  AgentJobRuntimeState state;
  // How long a queue connection waits for a busy database; tests shorten it before use.
  std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout;
};

// Holds the runtime lock; leaving the scope by an exception marks the runtime broken.
class AgentJobLock {
 public:
  explicit AgentJobLock(AgentJobRuntime& runtime)
      : runtime_(runtime), lock_(runtime.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}
  ~AgentJobLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) runtime_.state.broken = true;
  }
  AgentJobLock(const AgentJobLock&) = delete;
  AgentJobLock& operator=(const AgentJobLock&) = delete;

  bool broken() const { return runtime_.state.broken; }
  AgentJobRuntimeState& state() const { return runtime_.state; }
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  AgentJobRuntime& runtime_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

class AgentJobManager {
 public:
  explicit AgentJobManager(std::filesystem::path db_path);

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::shared_ptr<AgentJobRuntime>& runtime() const { return runtime_; }

  // Opens (creating) the job database read-write with a busy wait, WAL and foreign keys.
  // The table is start-up's to create.
  static Result<sqlite::Database> connection(const std::filesystem::path& path,
                                             std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);
  // A connection to this queue's database with its busy wait.
  Result<sqlite::Database> connection() const { return connection(db_path_, runtime_->busy_timeout); }

 private:
  std::filesystem::path db_path_;
  std::shared_ptr<AgentJobRuntime> runtime_;
};

}  // namespace kanvo::shell
