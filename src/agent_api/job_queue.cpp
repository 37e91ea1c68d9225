// The runtime lock is held for a whole dispatch pass, database work included, so passes never
// overlap and never start a third job. A job's slot always comes back: finish releases it even
// when its outcome cannot be written, and keeps that outcome in memory for the readers.
#include "agent_api/job_queue.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/startup.h"

namespace kanvo::agent_api {
namespace {

// Oldest first, so dispatch takes the first row whose project is free. It reads the three columns
// by position.
constexpr std::string_view kCandidates =
    "SELECT id, project_key, request_json FROM ai_editing_jobs WHERE status = 'queued' ORDER BY created_at ASC";
constexpr std::string_view kInsert =
    "INSERT INTO ai_editing_jobs (id, project_key, request_json, status, created_at) VALUES (?1, ?2, ?3, 'queued', ?4)";
// The status condition makes the claim conditional: if the job was cancelled after it was
// selected, no row changes and dispatch sees a change count of 0.
constexpr std::string_view kClaim =
    "UPDATE ai_editing_jobs SET status = 'running', started_at = ?2 WHERE id = ?1 AND status = 'queued'";
// Takes id, text and time in the same positions as kFailed, so write_outcome can bind either
// statement with one call.
constexpr std::string_view kSucceeded =
    "UPDATE ai_editing_jobs SET status = 'succeeded', result_json = ?2, finished_at = ?3 WHERE id = ?1";
constexpr std::string_view kFailed =
    "UPDATE ai_editing_jobs SET status = 'failed', error_message = ?2, finished_at = ?3 WHERE id = ?1";
// job_json_from reads these columns by number, so the order here and the indexes there must change
// together.
constexpr std::string_view kReadOne =
    "SELECT id, project_key, status, result_json, error_message, created_at, started_at, finished_at "
    "FROM ai_editing_jobs WHERE id = ?1";
constexpr std::string_view kCancel =
    "UPDATE ai_editing_jobs SET status = 'cancelled', finished_at = ?2, error_message = '任务在开始前已取消。' "
    "WHERE id = ?1 AND status = 'queued'";

std::int64_t now_micros() { return shell::job_clock_micros(current_unix_time()); }

// The trimmed text of a present string value, when not blank.
std::optional<std::string> usable_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Within a group only the first present key counts.
std::optional<std::string> first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  // The plan parsed from text can be any JSON value, such as an array, so the type is checked
  // before the look-up.
  if (!object.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    // Returns even when the value is unusable: with task_id 5 and task_dir "a" this group yields
    // nothing, and the caller moves on to its next source.
    if (const Json* value = json_get(object, key)) return usable_text(value);
  }
  return std::nullopt;
}

struct Candidate {
  std::string id;
  std::string project_key;
  std::string request_json;
};

enum class PassEnd { Started, Nothing, ClaimFailed };

Json job_json_from(sqlite::Statement& row) {
  Json result = nullptr;
  if (auto text = row.column_optional_text(3)) {
    // Stored text that does not parse leaves the result null; the rest of the job is still
    // reported.
    if (auto parsed = parse_json(*text)) result = std::move(*parsed);
  }
  auto optional_int = [&](int column) -> Json {
    if (auto value = row.column_optional_int64(column)) return *value;
    return nullptr;
  };
  auto optional_text = [&](int column) -> Json {
    if (auto value = row.column_optional_text(column)) return *value;
    return nullptr;
  };
  return Json{{"ok", true},
              {"job_id", row.column_text(0)},
              {"project_key", row.column_text(1)},
              {"status", row.column_text(2)},
              {"result", std::move(result)},
              {"error", optional_text(4)},
              {"created_at", row.column_int64(5)},
              {"started_at", optional_int(6)},
              {"finished_at", optional_int(7)}};
}

// Writes one attempt and reports any database failure as a status; finish decides about retries.
Status write_outcome(const shell::AgentJobManager& manager, const std::string& id, const Result<Json>& outcome,
                     std::int64_t finished_at) {
  auto db = manager.connection();
  if (!db) return fail(std::move(db.error()));
  auto statement = db->prepare(outcome ? kSucceeded : kFailed);
  Status written = statement ? Status() : Status(fail(statement.error()));
  if (written) {
    std::string text;
    if (outcome) {
      try {
        text = to_compact(*outcome);
      } catch (const std::exception&) {
        // Serialising can throw, for instance on text that is not valid UTF-8. The job did
        // succeed, so it is recorded with an empty object instead of being lost.
        text = "{}";
      }
    } else {
      text = outcome.error();
    }
    written = statement->bind_all(id, text, finished_at);
  }
  if (written) written = statement->run();
  if (!written) return fail_fmt("更新 AI 剪辑任务状态失败：{}", written.error());
  return ok();
}

}  // namespace

// The key groups jobs that must not run side by side, since dispatch passes over a job whose key
// is already running. Identifying a task or its folder comes first, then the plan as an object,
// then the plan as text, then weaker names. Requests with none of these share "unscoped" and so
// run one at a time.
std::string job_project_key(const Json& request) {
  if (auto key = first_present(request, {"task_id", "task_dir", "draft_output_dir"})) return *key;
  if (const Json* plan = json_obj(request, "generation_plan")) {
    if (auto key = first_present(*plan, {"task_dir", "draft_output_dir"})) return *key;
  }
  if (auto text = json_str(request, "generation_plan_json")) {
    if (auto plan = parse_json(*text)) {
      if (auto key = first_present(*plan, {"task_dir", "draft_output_dir"})) return *key;
    }
  }
  if (auto key = first_present(request, {"analysis_file", "request_id", "draft_name"})) return *key;
  return "unscoped";
}

// Picks the generator by mode. A generator that is not set falls through to the unsupported-mode
// error, just like an unknown mode.
Result<Json> execute_ai_editing_request(const JobGenerators& generators, const AppHandle& app,
                                        const AgentContextHandle& context, const Json& request) {
  std::optional<std::string> mode;
  // A present "mode" hides "template_type" even when it is blank: an empty mode with template_type
  // "video_template" and no analysis_file ends as "hot_template".
  if (const Json* value = json_get(request, "mode")) {
    mode = usable_text(value);
  } else {
    mode = usable_text(json_get(request, "template_type"));
  }
  if (!mode) mode = json_get(request, "analysis_file") != nullptr ? "video_template" : "hot_template";

  auto as_text = [&]() -> Result<std::string> {
    try {
      return to_compact(request);
    } catch (const std::exception& error) {
      return fail_fmt("生成 Agent JSON 失败：{}", error.what());
    }
  };
  if ((*mode == "template_designer" || *mode == "template-designer") && generators.template_designer) {
    auto text = as_text();
    if (!text) return fail(std::move(text.error()));
    return generators.template_designer(app, context, *text);
  }
  if ((*mode == "hot_template" || *mode == "hot-template") && generators.hot_template) {
    auto text = as_text();
    if (!text) return fail(std::move(text.error()));
    return generators.hot_template(app, context, *text);
  }
  if ((*mode == "video_template" || *mode == "video-template") && generators.video_template) {
    return generators.video_template(app, context, request);
  }
  return fail_fmt("不支持的 AI 剪辑模式：{}", *mode);
}

JobQueue::JobQueue(shell::AgentJobManager manager, std::shared_ptr<const JobQueueConfig> config)
    : manager_(std::move(manager)), config_(std::move(config)) {}

// Stores the job before dispatching, because dispatch finds work only in the table. The answer is
// read back afterwards, so it may already show the job as running or finished.
Result<JobJson> JobQueue::enqueue(const Json& request, const AppHandle& app, const AgentContextHandle& context) const {
  const std::string project_key = job_project_key(request);
  std::string request_json;
  try {
    request_json = to_compact(request);
  } catch (const std::exception& error) {
    return fail_fmt("保存 AI 剪辑任务失败：{}", error.what());
  }
  const std::int64_t now = now_micros();
  // The clock part tells apart repeated identical requests, whose digest part is the same.
  const std::string id = fmt::format("job-{}-{}", now, sha256_hex(request_json).substr(0, 12));
  {
    // This scope ends the connection before dispatch opens its own.
    auto db = manager_.connection();
    if (!db) return fail_fmt("创建 AI 剪辑任务失败：{}", db.error());
    auto insert = db->prepare(kInsert);
    Status inserted = insert ? insert->bind_all(id, project_key, request_json, now) : Status(fail(insert.error()));
    if (inserted) inserted = insert->run();
    if (!inserted) return fail_fmt("创建 AI 剪辑任务失败：{}", inserted.error());
  }
  dispatch(app, context);
  auto job = status(id);
  if (!job) return fail(std::move(job.error()));
  if (!*job) return fail("AI 剪辑任务创建后无法读取。");
  return std::move(**job);
}

// Starts jobs until two are running or no queued job is eligible. Each pass claims at most one job
// under the lock and starts its worker after the lock is released. It is called after every insert
// and after every finished job, so no polling thread is needed here.
void JobQueue::dispatch(const AppHandle& app, const AgentContextHandle& context) const {
  shell::AgentJobRuntime& runtime = *manager_.runtime();
  int claim_failures = 0;
  for (;;) {
    std::optional<Candidate> picked;
    {
      shell::AgentJobLock lock(runtime);
      if (lock.broken() || lock.state().running_count >= 2) return;
      auto db = manager_.connection();
      if (!db) return;
      auto rows = db->prepare(kCandidates);
      if (!rows) return;
      for (;;) {
        auto step = rows->step();
        if (!step || !*step) break;
        if (rows->column_is_null(0) || rows->column_is_null(1) || rows->column_is_null(2)) continue;
        Candidate candidate{rows->column_text(0), rows->column_text(1), rows->column_text(2)};
        // A busy project does not block the queue: with A running and A, B waiting in that order,
        // B is picked and the second A stays queued.
        if (lock.state().running_project_keys.contains(candidate.project_key)) continue;
        picked = std::move(candidate);
        break;
      }
      if (!picked) return;
      auto claim = db->prepare(kClaim);
      Status claimed = claim ? claim->bind_all(picked->id, now_micros()) : Status(fail(claim.error()));
      if (claimed) claimed = claim->run();
      // The slot and project key are taken under the same lock as the claim, so the next pass
      // already counts this job.
      if (claimed && db->changes() == 1) {
        ++lock.state().running_count;
        lock.state().running_project_keys.insert(picked->project_key);
      } else if (claimed) {
        continue;  // cancelled or claimed meanwhile: the next pass
      } else {
        // An empty pick tells the code after the lock that the claim failed.
        picked.reset();
      }
    }
    if (!picked) {
      // A claim that fails with a database error is tried a bounded number of times, pausing
      // without the lock, so a broken database cannot keep the queue spinning.
      if (++claim_failures >= config_->claim_attempts) return;
      // With claim_attempts at 3 there are two pauses and the third failure returns. The count
      // covers the whole call, and the job stays queued for a later dispatch.
      std::this_thread::sleep_for(config_->claim_retry_pause);
      continue;
    }
    // The closure owns copies of the queue, app and context, so a detached worker does not depend
    // on this object's lifetime. The job is copied too, because the handler below still needs its
    // id and project key. `mutable` lets the captured values be moved out.
    std::function<void()> work = [queue = *this, job = *picked, app, context]() mutable {
      queue.run_worker(std::move(job.id), std::move(job.project_key), std::move(job.request_json), std::move(app),
                       std::move(context));
    };
    // std::thread throws std::system_error when no thread can be created. After the handler the
    // loop goes on, and the released slot can serve the next job.
    try {
      if (config_->start_worker) {
        config_->start_worker(std::move(work));
      } else {
        std::thread(std::move(work)).detach();
      }
    } catch (const std::system_error& error) {
      // The job is claimed and holds a slot: record it failed so both come back.
      (void)finish(picked->id, picked->project_key,
                   fail(fmt::format("启动 AI 剪辑任务失败：{}", error.code().message())));
    }
  }
}

// Turns every ending of the job into an outcome, hands it to finish, then dispatches again. That
// order matters: the slot and project key must be free before the next pass looks for work.
void JobQueue::run_worker(std::string id, std::string project_key, std::string request_json, AppHandle app,
                          AgentContextHandle context) const {
  Result<Json> outcome = fail(std::string());
  // An exception that left a detached thread would end the process, and the job's slot would never
  // be released, so everything is caught here.
  try {
    auto request = parse_json(request_json);
    if (!request) {
      outcome = fail(fmt::format("读取 AI 剪辑任务参数失败：{}", request.error()));
    } else {
      outcome = execute_ai_editing_request(config_->generators, app, context, *request);
    }
  } catch (const std::exception& error) {
    const std::string what = error.what();
    outcome = fail(fmt::format("AI 剪辑任务异常结束：{}", what.empty() ? "未知错误" : what));
  } catch (...) {
    outcome = fail("AI 剪辑任务异常结束：未知错误");
  }
  (void)finish(id, project_key, outcome);
  dispatch(app, context);
}

// Records the outcome, then releases the slot and wakes the waiters. The time is taken once before
// the retries, so a delayed write still carries the moment the work ended.
Status JobQueue::finish(const std::string& id, const std::string& project_key, const Result<Json>& outcome) const {
  const std::int64_t finished_at = now_micros();
  Status written = fail(std::string());
  // At least one write is tried even when finish_attempts is 0 or less. The pauses happen without
  // the runtime lock, so other jobs are not held up.
  for (int attempt = 0; attempt < std::max(1, config_->finish_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(config_->finish_retry_pause);
    written = write_outcome(manager_, id, outcome, finished_at);
    if (written) break;
  }
  shell::AgentJobRuntime& runtime = *manager_.runtime();
  {
    shell::AgentJobLock lock(runtime);
    if (lock.broken()) return written;
    auto& state = lock.state();
    if (state.running_count > 0) --state.running_count;
    // Erasing the key is enough because a project has at most one running job.
    state.running_project_keys.erase(project_key);
    // The row still says "running" in this case; status lays this copy over it.
    if (!written) state.unrecorded[id] = shell::AgentJobUnrecordedOutcome{outcome, finished_at};
    ++state.wakeups;
  }
  runtime.changed.notify_all();
  return written;
}

// Three endings: an error when the database fails, an empty optional for an unknown id, and
// otherwise the job.
Result<std::optional<JobJson>> JobQueue::status(std::string_view id) const {
  auto db = manager_.connection();
  if (!db) return fail(std::move(db.error()));
  auto row = db->prepare(kReadOne);
  if (!row) return fail_fmt("读取 AI 剪辑任务失败：{}", row.error());
  if (auto bound = row->bind(1, id); !bound) return fail_fmt("读取 AI 剪辑任务失败：{}", bound.error());
  auto step = row->step();
  if (!step) return fail_fmt("读取 AI 剪辑任务失败：{}", step.error());
  if (!*step) return std::optional<JobJson>();
  Json job = job_json_from(*row);
  // An outcome finish could not write is still the job's outcome for its readers.
  shell::AgentJobRuntime& runtime = *manager_.runtime();
  shell::AgentJobLock lock(runtime);
  // The kept outcome replaces status, result, error and finish time together, so readers never see
  // a mix such as "running" with a result.
  if (const auto it = lock.state().unrecorded.find(std::string(id)); it != lock.state().unrecorded.end()) {
    const auto& kept = it->second;
    job["status"] = kept.outcome ? "succeeded" : "failed";
    job["result"] = kept.outcome ? *kept.outcome : Json(nullptr);
    job["error"] = kept.outcome ? Json(nullptr) : Json(kept.outcome.error());
    job["finished_at"] = kept.finished_at;
  }
  return std::optional<JobJson>(std::move(job));
}

// Blocks until the job ends or wait_deadline passes, rereading the job after each wake-up.
// Wake-ups are shared by all jobs, so one meant for another job just leads to another read and
// another wait.
Result<Json> JobQueue::wait_for_result(std::string_view id) const {
  const auto deadline = std::chrono::steady_clock::now() + config_->wait_deadline;
  shell::AgentJobRuntime& runtime = *manager_.runtime();
  std::uint64_t seen = 0;
  {
    // The counter must be read before the job's status. If the job ends between the two reads, the
    // counter has moved on and the wait below returns at once.
    shell::AgentJobLock lock(runtime);
    if (lock.broken()) return fail("AI 剪辑任务运行状态锁定失败。");
    seen = lock.state().wakeups;
  }
  for (;;) {
    auto job = status(id);
    if (!job) return fail(std::move(job.error()));
    if (!*job) return fail("AI 剪辑任务不存在。");
    const Json& value = **job;
    const std::string state = value.value("status", std::string());
    if (state == "succeeded") return value.value("result", Json(nullptr));
    if (state == "failed" || state == "cancelled" || state == "interrupted") {
      const Json* error = json_get(value, "error");
      return fail(error != nullptr && error->is_string() ? error->get<std::string>() : "AI 剪辑任务失败。");
    }
    shell::AgentJobLock lock(runtime);
    if (lock.broken()) return fail("AI 剪辑任务运行状态锁定失败。");
    // Checked after the status read, so a job that has ended is still answered when the deadline
    // has passed. Running out of time does not stop the job.
    if (std::chrono::steady_clock::now() >= deadline) return fail("AI 剪辑任务仍在执行，请通过 job_id 查询状态。");
    // A wake-up that came after the counter was read is not lost: the wait ends at once.
    runtime.changed.wait_until(lock.lock(), deadline, [&] { return lock.state().wakeups != seen || lock.broken(); });
    if (lock.broken()) return fail("AI 剪辑任务等待失败。");
    // Updated before the loop reads the status again, which keeps the order of counter first,
    // status second.
    seen = lock.state().wakeups;
  }
}

// Only a queued job can be cancelled, and it holds no slot or project key, so nothing has to be
// released. False covers both an unknown id and a job that has already left the queue.
Result<bool> JobQueue::cancel(std::string_view id) const {
  auto db = manager_.connection();
  if (!db) return fail(std::move(db.error()));
  auto statement = db->prepare(kCancel);
  Status cancelled = statement ? statement->bind_all(id, now_micros()) : Status(fail(statement.error()));
  if (cancelled) cancelled = statement->run();
  if (!cancelled) return fail_fmt("取消 AI 剪辑任务失败：{}", cancelled.error());
  if (db->changes() != 1) return false;
  // Lets a thread in wait_for_result see the cancellation now rather than at its deadline.
  wake_all();
  return true;
}

// The counter changes under the lock, which the waiting condition relies on. Notifying after the
// scope ends lets woken threads take the lock straight away.
void JobQueue::wake_all() const {
  shell::AgentJobRuntime& runtime = *manager_.runtime();
  {
    shell::AgentJobLock lock(runtime);
    ++lock.state().wakeups;
  }
  runtime.changed.notify_all();
}

}  // namespace kanvo::agent_api
