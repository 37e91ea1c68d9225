// The persistent generation job queue: every agent generation request becomes a row of the
// job database and runs on a worker thread of its own, at most two at a time and never two of
// one project at once, oldest first. Callers read a job, wait for its outcome or cancel it
// before it starts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"
#include "shell/agent_jobs.h"

namespace kanvo::agent_api {

// The generators a job's mode chooses. An empty entry is a mode this build cannot run.
struct JobGenerators {
  using ParsedGenerator = std::function<Result<Json>(const AppHandle&, const AgentContextHandle&, const Json&)>;
  using TextGenerator = std::function<Result<Json>(const AppHandle&, const AgentContextHandle&, const std::string&)>;
  ParsedGenerator video_template;  // the parsed request
  TextGenerator template_designer;  // the request as compact JSON text (the raw body on the direct rows)
  TextGenerator hot_template;
};

struct JobQueueConfig {
  JobGenerators generators;
  // How long a generate-and-wait request waits for its job.
  std::chrono::milliseconds wait_deadline{std::chrono::seconds(1800)};
  // An outcome that cannot be written is tried this often, pausing between tries.
  int finish_attempts = 3;
  std::chrono::milliseconds finish_retry_pause{200};
  // A claim that fails with a database error is tried this often per dispatch.
  int claim_attempts = 3;
  std::chrono::milliseconds claim_retry_pause{100};
  // Starts a worker; empty: a detached thread. Tests replace it to see a start that fails.
  std::function<void(std::function<void()>)> start_worker;
};

// A job whose outcome is known: its job JSON ("ok", "job_id", "status", ...).
using JobJson = Json;

class JobQueue {
 public:
  JobQueue(shell::AgentJobManager manager, std::shared_ptr<const JobQueueConfig> config);

  // Stores the request as a queued job, starts what may start, and gives the job JSON.
  Result<JobJson> enqueue(const Json& request, const AppHandle& app, const AgentContextHandle& context) const;
  // Starts queued jobs while fewer than two run, skipping projects that have one running.
  void dispatch(const AppHandle& app, const AgentContextHandle& context) const;
  // The job JSON; nothing when no row has the id.
  Result<std::optional<JobJson>> status(std::string_view id) const;
  // The job's result, or the text of why there is none (yet).
  Result<Json> wait_for_result(std::string_view id) const;
  // Records a job's outcome and releases its slot and project key.
  Status finish(const std::string& id, const std::string& project_key, const Result<Json>& outcome) const;
  // Cancels a queued job. True when the job was queued and is now cancelled (waiters woken).
  Result<bool> cancel(std::string_view id) const;
  // Wakes every waiter.
  void wake_all() const;

  const shell::AgentJobManager& manager() const { return manager_; }
  const JobQueueConfig& config() const { return *config_; }

 private:
  void run_worker(std::string id, std::string project_key, std::string request_json, AppHandle app,
                  AgentContextHandle context) const;

  shell::AgentJobManager manager_;
  std::shared_ptr<const JobQueueConfig> config_;
};

// The project key of a request: the first usable value of four groups of keys, else "unscoped".
std::string job_project_key(const Json& request);

// Runs one job's work with the generator its mode names.
Result<Json> execute_ai_editing_request(const JobGenerators& generators, const AppHandle& app,
                                        const AgentContextHandle& context, const Json& request);

}  // namespace kanvo::agent_api
