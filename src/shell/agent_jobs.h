// The job queue's handle as start-up creates it: where the job database lives and the
// in-memory record of running jobs that every copy of the handle shares.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo {

struct AgentJobRuntimeState {
  std::set<std::string> running_project_keys;
  std::size_t running_count = 0;
};

struct AgentJobRuntime {
  std::mutex mutex;
  std::condition_variable changed;
  AgentJobRuntimeState state;
};

class AgentJobManager {
 public:
  explicit AgentJobManager(std::filesystem::path db_path);

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::shared_ptr<AgentJobRuntime>& runtime() const { return runtime_; }

  // Opens (creating) the job database read-write with a 5 s busy wait, WAL and foreign keys.
  // The table is start-up's to create.
  static Result<sqlite::Database> connection(const std::filesystem::path& path);

 private:
  std::filesystem::path db_path_;
  std::shared_ptr<AgentJobRuntime> runtime_;
};

}  // namespace kanvo
