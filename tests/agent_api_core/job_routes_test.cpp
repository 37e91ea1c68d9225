// The job rows over raw sockets: enqueue, read, cancel, generate and wait, the direct
// generation rows, and a stress run of many jobs racing cancels.
#include "agent_api/job_routes.h"

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_api_server/agent_api_fixture.h"

namespace kanvo::agent_api {
namespace {

using namespace std::chrono_literals;
using testing::RawAnswer;

// The complete body of a plain refusal. Comparing whole objects also proves that no further field,
// such as message or job_id, is present.
Json error_json(std::string_view error) { return Json{{"ok", false}, {"error", error}}; }

// Runs the job routes on a real server with generators that the request itself steers. A held job
// stays running until the gate opens, so a test can look at running and queued jobs without
// depending on timing.
class JobRoutesTest : public testing::AgentApiServerTest {
 protected:
  void TearDown() override {
    {
      // The gate opens before the slots are awaited; a job still held there would keep its slot
      // until the deadline.
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::lock_guard lock(jobs_->runtime()->mutex);
      // The count is read under the runtime's mutex. Once it is zero no job holds a slot, and the
      // base class can take the server and the folder down.
      if (jobs_->runtime()->state.running_count == 0) break;
    }
    AgentApiServerTest::TearDown();
  }

  // Every generator waits for the gate unless told otherwise by the request:
  // {"outcome": "value" | "error" | "throw", "hold": true}.
  JobQueueConfig config() {
    JobQueueConfig config;
    // The lambda owns a share of the gate, so a worker that is still inside it does not depend on
    // the fixture.
    auto run = [gate = gate_](const std::string& text) -> Result<Json> {
      const Json request = parse_json(text).value_or(Json::object());
      if (request.value("hold", false)) {
        std::unique_lock lock(gate->mutex);
        // The predicate is checked before sleeping, so a held job that arrives after the gate has
        // opened passes straight through.
        gate->changed.wait(lock, [&] { return gate->open; });
      }
      const std::string outcome = request.value("outcome", std::string("value"));
      // An error is a returned value while "throw" raises an exception; the queue words the two
      // differently, and the tests check both texts.
      if (outcome == "error") return fail("生成失败：" + request.value("name", std::string()));
      if (outcome == "throw") throw std::runtime_error("boom");
      return Json{{"draft", request.value("name", std::string())}};
    };
    config.generators.hot_template = [run](const AppHandle&, const AgentContextHandle&, const std::string& text) {
      return run(text);
    };
    // Both text generators behave alike. The video generator stays unset, since no test here asks
    // for it.
    config.generators.template_designer = config.generators.hot_template;
    return config;
  }

  // The routes are complete before the server starts with them; the shared, constant config keeps
  // the queue settings alive for the routes.
  void start(JobQueueConfig queue_config) {
    AgentApiRoutes routes;
    add_job_routes(routes, std::make_shared<const JobQueueConfig>(std::move(queue_config)));
    start_server(routes);
  }

  void open_gate() {
    {
      // The flag changes under the mutex so that the change cannot fall between a worker's check
      // and its sleep, which would lose the wake-up. Nothing closes the gate again within a test.
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->changed.notify_all();
  }

  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(JobRoutesTest, EnqueueReadAndCancel) {
  start(config());
  // Without a task_id the job is unscoped, as is the next one, so b stays queued behind it for as
  // long as the gate is shut.
  const RawAnswer held = request("POST", "/ai-editing/jobs", R"({"name":"a","hold":true})");
  EXPECT_EQ(held.status, 202);
  EXPECT_EQ(held.json()["status"], "running");
  const std::string running_id = held.json()["job_id"];
  const RawAnswer queued = request("POST", "/ai-editing/jobs", R"({"name":"b"})");
  EXPECT_EQ(queued.json()["status"], "queued");
  const std::string queued_id = queued.json()["job_id"];

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::optional<Json> body = std::nullopt;  // the whole answer, when fixed
    std::string job_status = {};
  };
  // The order matters: the queued job is read before it is cancelled, and the second cancel relies
  // on the first. A repeated path prefix still finds the job. "not_found" means that no route fits
  // the method and path, "job_not_found" that the route fits but the id is unknown. The 409 text
  // is the same for a job already cancelled and for one that is running. The last case sends no
  // body, which is not JSON.
  const std::vector<Case> cases = {
      {"GET", "/ai-editing/jobs/" + running_id, 200, std::nullopt, "running"},
      {"GET", "/ai-editing/jobs//ai-editing/jobs/" + queued_id, 200, std::nullopt, "queued"},
      {"GET", "/ai-editing/jobs/", 404, error_json("job_not_found")},
      {"GET", "/ai-editing/jobs/nope", 404, error_json("job_not_found")},
      {"GET", "/ai-editing/jobs/" + queued_id + "/cancel", 404, error_json("not_found")},
      {"POST", "/ai-editing/jobs/" + queued_id, 404, error_json("not_found")},
      {"POST", "/ai-editing/jobs/cancel", 404, error_json("not_found")},
      {"POST", "/ai-editing/jobs/nope/cancel", 404, error_json("job_not_found")},
      {"POST", "/ai-editing/jobs/" + queued_id + "/cancel", 200, std::nullopt, "cancelled"},
      {"POST", "/ai-editing/jobs/" + queued_id + "/cancel", 409,
       error_json("任务已开始执行，当前版本不能安全中止正在写入的草稿。")},
      {"POST", "/ai-editing/jobs/" + running_id + "/cancel", 409,
       error_json("任务已开始执行，当前版本不能安全中止正在写入的草稿。")},
      {"POST", "/ai-editing/jobs", 400, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const RawAnswer answer = request(c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    // Cases without a fixed body are checked by status code alone, or by the job status below,
    // because their answers contain ids and times.
    if (c.body) {
      EXPECT_EQ(answer.json(), *c.body);
    }
    if (!c.job_status.empty()) {
      EXPECT_EQ(answer.json()["status"], c.job_status);
    }
  }
  open_gate();
}

TEST_F(JobRoutesTest, CancelWakesAGenerateWaiterAndALockedDatabaseStillFreesTheSlot) {
  start(config());
  const std::string running_id = request("POST", "/ai-editing/jobs", R"({"name":"a","task_id":"p","hold":true})")
                                     .json()["job_id"];
  // The generate request answers only when its job ends, so the id of the waiting job has to be
  // read from the database.
  auto queued_id = [&] {
    auto db = *shell::AgentJobManager::connection(jobs_->db_path());
    auto row = *db.prepare("SELECT id FROM ai_editing_jobs WHERE status = 'queued' ORDER BY created_at DESC");
    return row.step().value_or(false) ? row.column_text(0) : std::string();
  };

  // A generate-and-wait of the same project waits queued; cancelling it ends the wait.
  auto waiter = std::async(std::launch::async, [&] {
    // Shares project p with the held job, so it cannot start, and only the cancel can end its
    // wait.
    return request("POST", "/ai-editing/generate", R"({"name":"b","task_id":"p"})");
  });
  std::string waiting_id;
  // Up to 500 tries of 10ms, about five seconds, for the request to arrive and its row to appear.
  for (int i = 0; i < 500 && waiting_id.empty(); ++i) {
    waiting_id = queued_id();
    if (waiting_id.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(waiting_id.empty());
  const RawAnswer cancelled = request("POST", "/ai-editing/jobs/" + waiting_id + "/cancel");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.json()["status"], "cancelled");
  const RawAnswer waited = waiter.get();
  EXPECT_EQ(waited.status, 400);
  // A failed generate gives the text twice, as error and as message, along with the id of the job
  // it created.
  EXPECT_EQ(waited.json(), Json({{"ok", false},
                                 {"error", "任务在开始前已取消。"},
                                 {"message", "任务在开始前已取消。"},
                                 {"job_id", waiting_id}}));

  // With the database locked by another connection the cancel answers 409 with the database's text.
  const RawAnswer second = request("POST", "/ai-editing/jobs", R"({"name":"c","task_id":"p"})");
  // The project is still held by the first job, so this one stays queued and a cancel would
  // normally succeed.
  ASSERT_EQ(second.json()["status"], "queued");
  const std::string second_id = second.json()["job_id"];
  // A short timeout lets the blocked writes below fail quickly.
  jobs_->runtime()->busy_timeout = 50ms;
  auto blocker = *shell::AgentJobManager::connection(jobs_->db_path());
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE"));
  const RawAnswer refused = request("POST", "/ai-editing/jobs/" + second_id + "/cancel");
  EXPECT_EQ(refused.status, 409);
  EXPECT_TRUE(refused.json()["error"].get<std::string>().starts_with("取消 AI 剪辑任务失败：")) << refused.body;

  // The running job ends while its outcome cannot be written: the read route still gives it.
  open_gate();
  std::string state;
  // The status turns to succeeded while the write lock is still held, so the answer cannot come
  // from an updated row.
  for (int i = 0; i < 500 && state != "succeeded"; ++i) {
    state = request("GET", "/ai-editing/jobs/" + running_id).json()["status"];
    if (state != "succeeded") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state, "succeeded");
  EXPECT_EQ(request("GET", "/ai-editing/jobs/" + running_id).json()["result"], Json({{"draft", "a"}}));
  ASSERT_TRUE(blocker.exec("COMMIT"));
  // Its slot and project came back: the next enqueue starts the waiting job of that project too.
  // (It may even have finished by the time the answer reads its state: the gate is open.)
  const std::string next = request("POST", "/ai-editing/jobs", R"({"name":"d","task_id":"q"})").json()["status"];
  // Either state proves that a slot was free; "queued" would mean that the unwritten outcome still
  // held something back.
  EXPECT_TRUE(next == "running" || next == "succeeded") << next;
  state.clear();
  // The job whose cancel was refused kept its place in the queue and now runs to its end, through
  // the open gate.
  for (int i = 0; i < 500 && state != "succeeded"; ++i) {
    state = request("GET", "/ai-editing/jobs/" + second_id).json()["status"];
    if (state != "succeeded") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state, "succeeded");
}

TEST_F(JobRoutesTest, BodiesMustBeJsonObjects) {
  start(config());
  // 600 opening and 600 closing brackets are well-formed JSON, so only the nesting depth can be
  // the reason for refusal.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  struct Case {
    std::string name;
    std::string body;
    std::string error_prefix;
  };
  // The two prefixes tell the stages apart: the first three characters of valid JSON pass the
  // parser and fail the object check, while the others fail in the parser, the deep array
  // included.
  const std::vector<Case> cases = {
      {"array", "[]", "请求必须是 JSON object。"},
      {"string", "\"x\"", "请求必须是 JSON object。"},
      {"empty", "", "解析 Agent JSON 失败："},
      {"broken", "{", "解析 Agent JSON 失败："},
      {"nested beyond the limit", deep, "解析 Agent JSON 失败："},
  };
  for (const auto& target : {"/ai-editing/jobs", "/ai-editing/generate"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(target) + " " + c.name);
      const RawAnswer answer = request("POST", target, c.body);
      EXPECT_EQ(answer.status, 400);
      const Json body = answer.json();
      EXPECT_EQ(body["ok"], false);
      EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.error_prefix)) << body;
      // The body is refused before a job exists, so the answer lacks the message field that a
      // failed generate carries.
      EXPECT_FALSE(body.contains("message"));
    }
  }
}

TEST_F(JobRoutesTest, GenerateAndWait) {
  JobQueueConfig queue_config = config();
  // Long enough for the jobs that return at once, and short enough that the held job below soon
  // outlasts it.
  queue_config.wait_deadline = 300ms;
  start(std::move(queue_config));
  const RawAnswer value = request("POST", "/ai-editing/generate", R"({"name":"v"})");
  EXPECT_EQ(value.status, 200);
  // Success answers with the generator's result itself, without ok or job_id around it.
  EXPECT_EQ(value.json(), Json({{"draft", "v"}}));

  const RawAnswer failed = request("POST", "/ai-editing/generate", R"({"name":"f","outcome":"error"})");
  EXPECT_EQ(failed.status, 400);
  const Json failure = failed.json();
  EXPECT_EQ(failure["error"], "生成失败：f");
  EXPECT_EQ(failure["message"], "生成失败：f");
  EXPECT_TRUE(failure["job_id"].get<std::string>().starts_with("job-"));
  // Exactly ok, error, message and job_id.
  EXPECT_EQ(failure.size(), 4u);

  const RawAnswer thrown = request("POST", "/ai-editing/generate", R"({"name":"t","outcome":"throw"})");
  EXPECT_EQ(thrown.json()["error"], "AI 剪辑任务异常结束：boom");

  // Still running at the deadline: 202 with exactly ok, job_id and status.
  const RawAnswer pending = request("POST", "/ai-editing/generate", R"({"name":"h","hold":true})");
  // The deadline is no failure: the job goes on, and the caller gets its id to ask again.
  EXPECT_EQ(pending.status, 202);
  const Json accepted = pending.json();
  EXPECT_EQ(accepted.size(), 3u);
  EXPECT_EQ(accepted["ok"], true);
  EXPECT_EQ(accepted["status"], "running");
  open_gate();
  const std::string id = accepted["job_id"];
  std::string state;
  // The job accepted with 202 can be followed to its end through the read route once the gate is
  // open.
  for (int i = 0; i < 500 && state != "succeeded"; ++i) {
    state = request("GET", "/ai-editing/jobs/" + id).json()["status"];
    if (state != "succeeded") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state, "succeeded");
}

TEST_F(JobRoutesTest, DirectGenerationRows) {
  start(config());
  for (const auto& target : {"/hot-template/generate", "/ai-editing/template-designer/generate",
                             "/template-designer/generate"}) {
    SCOPED_TRACE(target);
    const RawAnswer value = request("POST", target, R"({"name":"d"})");
    EXPECT_EQ(value.status, 200);
    EXPECT_EQ(value.json(), Json({{"draft", "d"}}));
    const RawAnswer error = request("POST", target, R"({"name":"e","outcome":"error"})");
    EXPECT_EQ(error.status, 400);
    // Three fields, one fewer than from the queued generate: these rows call the generator
    // directly, so there is no job id to give.
    EXPECT_EQ(error.json(), Json({{"ok", false}, {"error", "生成失败：e"}, {"message", "生成失败：e"}}));
  }
  stop_server();
  // A generator this build lacks leaves its row empty.
  AgentApiRoutes routes;
  // A default config has no generators at all, so both paths answer 404 as if they were unknown.
  add_job_routes(routes, std::make_shared<const JobQueueConfig>());
  start_server(routes);
  EXPECT_EQ(request("POST", "/hot-template/generate", "{}").status, 404);
  EXPECT_EQ(request("POST", "/template-designer/generate", "{}").status, 404);
}

TEST_F(JobRoutesTest, ManyJobsRacingCancelsKeepTheLimits) {
  // Observes the running set from inside the generator.
  struct Watch {
    std::mutex mutex;
    // A multiset keeps equal keys apart, so its size is the true number of running jobs even if
    // two of one project overlap.
    std::multiset<std::string> running_keys;
    std::size_t max_running = 0;
    bool two_of_one_key = false;
    std::set<std::string> ran;
  };
  // Shared with the generator, since a worker may still hold it when the test function returns.
  auto watch = std::make_shared<Watch>();
  JobQueueConfig queue_config;
  // Far longer than the whole run should take, so that no wait ends with the deadline text instead
  // of the job's outcome.
  queue_config.wait_deadline = 60s;
  queue_config.generators.hot_template = [watch](const AppHandle&, const AgentContextHandle&,
                                                 const std::string& text) -> Result<Json> {
    const Json request = *parse_json(text);
    const std::string key = request.value("task_id", std::string("unscoped"));
    const std::string name = request["name"];
    {
      std::lock_guard lock(watch->mutex);
      // The check comes before the insert; after it, every job would find its own key.
      if (watch->running_keys.contains(key)) watch->two_of_one_key = true;
      watch->running_keys.insert(key);
      watch->max_running = std::max(watch->max_running, watch->running_keys.size());
      watch->ran.insert(name);
    }
    // The sleep of 0 to 3ms is outside the lock. Holding the lock would put the jobs in single
    // file and hide any overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(request["ms"].get<int>()));
    {
      std::lock_guard lock(watch->mutex);
      // Erasing by iterator removes one entry; erasing by key would remove all equal ones and
      // falsify the counts.
      watch->running_keys.erase(watch->running_keys.find(key));
    }
    // Kind 0 returns a value, 1 an error and 2 an exception, so the three ways of ending mix with
    // the cancels.
    const int kind = request["kind"];
    if (kind == 1) return fail("失败：" + name);
    if (kind == 2) throw std::runtime_error("boom");
    return Json{{"name", name}};
  };
  auto shared_config = std::make_shared<const JobQueueConfig>(std::move(queue_config));
  AgentApiRoutes routes;
  add_job_routes(routes, shared_config);
  start_server(routes);
  // A second way into the same manager as the routes, with the same config. The limits must hold
  // across jobs from both.
  const JobQueue queue(*jobs_, shared_config);

  constexpr int kThreads = 8;
  // 8 threads with 38 jobs each make 304 jobs.
  constexpr int kPerThread = 38;
  struct Seen {
    std::string name;
    std::string id;
    // Empty for a direct enqueue, so the checks at the end can tell "did not wait" from "waited
    // and got an error".
    std::optional<Result<Json>> waited;  // generate-and-wait outcomes
    bool cancelled = false;
  };
  std::mutex seen_mutex;
  std::vector<Seen> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seeds, 1 for thread 0 and 7920 for thread 1, repeat each thread's sequence of
      // choices in every run; only the interleaving differs.
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = fmt::format("j{}-{}", t, i);
        Json job_request{{"name", name},
                         {"ms", static_cast<int>(random() % 4)},
                         {"kind", static_cast<int>(random() % 3)}};
        // Values 0 to 5 give the projects p0 to p5, and 6 leaves task_id out. With seven keys for
        // 304 jobs, projects collide often.
        if (const int key = static_cast<int>(random() % 7); key < 6) job_request["task_id"] = fmt::format("p{}", key);
        Seen record{name, "", std::nullopt, false};
        // i = 0, 5, ... 35 makes 8 of each thread's 38 jobs go over the socket and wait; the other
        // 30 are enqueued directly.
        if (i % 5 == 0) {
          const RawAnswer answer = request("POST", "/ai-editing/generate", to_compact(job_request));
          const Json body = answer.json();
          record.id = body.value("job_id", std::string());
          if (answer.status == 200) {
            record.waited = Result<Json>(body);
          } else {
            record.waited = Result<Json>(fail(body.value("error", std::string())));
          }
        } else {
          auto job = queue.enqueue(job_request, app_, context_);
          // A failed ASSERT leaves only this lambda, so the thread stops adding records and the
          // size check after the join fails too.
          ASSERT_TRUE(job.has_value()) << job.error();
          record.id = (*job)["job_id"];
          // About one in four direct jobs is cancelled right after its enqueue, racing its start.
          // The flag is true only if the cancel won; a lost race or a database error leaves it
          // false.
          if (random() % 4 == 0) record.cancelled = queue.cancel(record.id).value_or(false);
        }
        std::lock_guard lock(seen_mutex);
        seen.push_back(std::move(record));
      }
    });
  }
  // After the joins no other thread touches `seen`, so it is read below without its mutex.
  for (auto& thread : threads) thread.join();

  // Every job ends. A generate answered 200 carries no id: the database names it.
  auto db = *shell::AgentJobManager::connection(jobs_->db_path());
  // Names are unique by thread and index, so each one finds a single row.
  auto by_name = *db.prepare("SELECT id FROM ai_editing_jobs WHERE json_extract(request_json, '$.name') = ?1");
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (auto& record : seen) {
    SCOPED_TRACE(record.name);
    // A statement that has been stepped must be reset before a new value can be bound to it.
    by_name.reset();
    ASSERT_TRUE(by_name.bind(1, record.name));
    ASSERT_EQ(by_name.step(), true);
    if (record.id.empty()) record.id = by_name.column_text(0);
    EXPECT_EQ(record.id, by_name.column_text(0));
    // Waits for the job to end first, so the status read next is final.
    const auto outcome = queue.wait_for_result(record.id);
    const Json job = **queue.status(record.id);
    const std::string state = job["status"];
    EXPECT_TRUE(state == "succeeded" || state == "failed" || state == "cancelled") << state;
    if (record.cancelled) {
      EXPECT_EQ(state, "cancelled");
      std::lock_guard lock(watch->mutex);
      // A cancel that reported success guarantees that the generator was not called, even when it
      // came just before the start.
      EXPECT_FALSE(watch->ran.contains(record.name)) << "a cancelled job ran";
    }
    if (record.waited) {
      // The waiter got its own job's outcome, never the deadline text.
      EXPECT_EQ(record.waited->has_value(), state == "succeeded");
      if (record.waited->has_value()) {
        EXPECT_EQ((**record.waited)["name"], record.name);
      } else {
        // The text the waiter received must be the one stored with the job, which also rules out
        // another job's outcome.
        EXPECT_EQ(record.waited->error(), job["error"].get<std::string>());
      }
    }
    // Waiting again after the end gives the same verdict as the stored status; cancelled and
    // failed both count as errors.
    EXPECT_EQ(outcome.has_value(), state == "succeeded");
  }
  std::lock_guard lock(watch->mutex);
  // The limit is checked from inside the generator, so it reflects real overlap and not the
  // queue's own count.
  EXPECT_LE(watch->max_running, 2u);
  EXPECT_FALSE(watch->two_of_one_key);
}

}  // namespace
}  // namespace kanvo::agent_api
