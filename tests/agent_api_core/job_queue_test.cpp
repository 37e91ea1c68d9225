// The generation job queue called directly: project keys, modes, job ids and JSON, scheduling
// (two at a time, one per project), restarts, cancels, waits and injected faults.
#include "agent_api/job_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "shell/agent_context.h"
#include "shell/startup.h"
#include "support/temp_app_dir.h"

namespace kanvo::agent_api {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the predicate holds.
template <class P>
bool eventually(P predicate, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit true even when the wall clock is adjusted, and the queue's
  // test clock has no effect on it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts, and a limit of zero still evaluates the predicate once.
  return predicate();
}

// A generator that blocks each job (named by its request's "name") until the test releases it
// with an outcome, and records which jobs ran and how many at once. Its state outlives the
// test, since a worker thread may still hold the generator when the test ends.
class Latches {
 public:
  // The lambda captures a copy of the shared pointer and not `this`, which is what lets a late
  // worker outlive the Latches object. Each generator taken from one Latches shares the same
  // state.
  JobGenerators::TextGenerator generator() const {
    return [state = state_](const AppHandle&, const AgentContextHandle&, const std::string& text) -> Result<Json> {
      const std::string name = parse_json(text).value_or(Json()).value("name", std::string());
      std::unique_lock lock(state->mutex);
      // The start is recorded before the job blocks and in the same critical section as the
      // running set. A test that sees a name in started() therefore knows the job has reached the
      // generator.
      state->started.push_back(name);
      // A set counts two running jobs of one name as one, so max_running is only meaningful when a
      // test gives its jobs distinct names.
      state->running.insert(name);
      state->max_running = std::max(state->max_running, state->running.size());
      // The wait gives up the mutex, so other jobs can enter while this one blocks. A release that
      // comes before its job is not lost: the outcome stays in the map and the predicate is true
      // at once.
      state->changed.wait(lock, [&] { return state->open || state->outcomes.contains(name); });
      state->running.erase(name);
      // The default serves jobs let go by open(). An outcome stored for the name takes precedence
      // over it, whether or not open() was called.
      Result<Json> outcome = Json{{"done", true}};
      if (const auto it = state->outcomes.find(name); it != state->outcomes.end()) outcome = it->second;
      // The error text "throw" is a signal from the test: it becomes a real exception, so the
      // queue's handling of a throwing generator can be tested with the same release() call.
      // Unwinding unlocks the mutex.
      if (!outcome && outcome.error() == "throw") throw std::runtime_error("boom");
      return outcome;
    };
  }
  // Outcomes are kept by name and are not used up, so a later job of the same name would pass
  // straight through. A second release of a name replaces the first.
  void release(const std::string& name, Result<Json> outcome = Json{{"done", true}}) const {
    std::lock_guard lock(state_->mutex);
    state_->outcomes.insert_or_assign(name, std::move(outcome));
    // All jobs share one condition variable, so notify_one could wake a job of another name, which
    // would go back to sleep and leave the released one blocked.
    state_->changed.notify_all();
  }
  // Lets every job, present and future, end at once.
  void open() const {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  // Returns a copy made under the lock, so the test compares a fixed snapshot while workers go on
  // appending.
  std::vector<std::string> started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  std::set<std::string> running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
  }
  std::size_t max_running() const {
    std::lock_guard lock(state_->mutex);
    return state_->max_running;
  }

 private:
  // The mutex guards all the other fields; `changed` is signalled when `open` or `outcomes`
  // changes, the two things a blocked job looks at.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    std::set<std::string> running;
    std::size_t max_running = 0;
    bool open = false;
    std::map<std::string, Result<Json>> outcomes;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Gives each test a prepared job database in its own app folder, and queues whose jobs stop at the
// latches. Slot counts and statuses stay put until the test releases a job, which is what makes
// the scheduling checks repeatable.
class JobQueueTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the next line needs the app data folder.
    TempAppDirTest::SetUp();
    auto jobs = shell::prepare_job_queue(app_data(), shell::job_clock_micros(current_unix_time()));
    ASSERT_TRUE(jobs.has_value()) << jobs.error();
    manager_.emplace(std::move(*jobs));
    context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
  }
  void TearDown() override {
    // Every job ends before the data folder goes.
    latches_.open();
    // The test of the broken runtime sets this flag and does not reset it, so it is cleared here
    // before the slots are awaited.
    manager_->runtime()->state.broken = false;
    // A worker may still be writing its row after its latch opens, so the folder must stay until
    // the slot count is zero. The wait is bounded and its result ignored, so a stuck job delays
    // the teardown but does not hang it.
    eventually([&] {
      std::lock_guard lock(manager_->runtime()->mutex);
      return manager_->runtime()->state.running_count == 0;
    });
    // Drops the fixed clock that a test may have installed, so it does not carry over into the
    // next test of the process.
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }

  // Fills in only the hot template generator, and only if the test gave none. That is enough here,
  // because a request with neither a mode nor an analysis file goes to that generator. Queues
  // built by repeated calls work on the same manager.
  JobQueue queue(JobQueueConfig config = {}) {
    if (!config.generators.hot_template) config.generators.hot_template = latches_.generator();
    return JobQueue(*manager_, std::make_shared<const JobQueueConfig>(std::move(config)));
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. On
  // failure the caller gets a null JSON.
  Json enqueue(const JobQueue& q, const Json& request) {
    auto job = q.enqueue(request, app_, context_);
    EXPECT_TRUE(job.has_value()) << job.error();
    return job ? *job : Json();
  }

  // Slots held right now; a job's slot comes back just after its row is written.
  std::size_t slots_in_use() {
    // The count is read under the runtime's own mutex, since worker threads change it.
    std::lock_guard lock(manager_->runtime()->mutex);
    return manager_->runtime()->state.running_count;
  }

  // A failed read and an unknown id both give "?", which equals no real status, so a polling loop
  // simply tries again.
  std::string status_of(const JobQueue& q, const std::string& id) {
    auto job = q.status(id);
    // The outer check is for a read that failed, the inner one for a job that does not exist.
    if (!job || !*job) return "?";
    return (**job)["status"].get<std::string>();
  }

  // Opens a further connection to the same database file. Tests use it to plant rows behind the
  // queue's back and to hold the write lock against it.
  sqlite::Database db() { return *shell::AgentJobManager::connection(manager_->db_path()); }

  Latches latches_;
  std::optional<shell::AgentJobManager> manager_;
  AppHandle app_;
  AgentContextHandle context_;
};

TEST_F(JobQueueTest, ProjectKeyComesFromTheFirstGroupThatGivesOne) {
  struct Case {
    const char* name;
    Json request;
    std::string key;
  };
  // A key that is present settles its group even when its value is unusable. An empty task_id next
  // to task_dir "/d" does not fall back to "/d"; the search moves to a later group and finds
  // request_id "r". With task_id 7 and no later group to help, the result is "unscoped". Values
  // are trimmed, so " t1 " gives "t1".
  const std::vector<Case> cases = {
      {"task id", Json{{"task_id", " t1 "}, {"task_dir", "/d"}}, "t1"},
      {"task dir", Json{{"task_dir", "/d"}, {"draft_output_dir", "/o"}}, "/d"},
      {"draft output dir", Json{{"draft_output_dir", "/o"}}, "/o"},
      {"empty task id hides task dir", Json{{"task_id", ""}, {"task_dir", "/d"}, {"request_id", "r"}}, "r"},
      {"task id not a string", Json{{"task_id", 7}, {"task_dir", "/d"}}, "unscoped"},
      {"generation plan object", Json{{"generation_plan", {{"draft_output_dir", "/p"}}}}, "/p"},
      {"generation plan task dir first", Json{{"generation_plan", {{"task_dir", "/pt"}, {"draft_output_dir", "/p"}}}},
       "/pt"},
      {"generation plan json", Json{{"generation_plan_json", R"({"draft_output_dir":"/j"})"}}, "/j"},
      {"generation plan json not JSON", Json{{"generation_plan_json", "{"}, {"draft_name", "n"}}, "n"},
      {"plan object beats plan json",
       Json{{"generation_plan", {{"task_dir", "/a"}}}, {"generation_plan_json", R"({"task_dir":"/b"})"}}, "/a"},
      {"analysis file", Json{{"analysis_file", "/x.json"}, {"request_id", "r"}}, "/x.json"},
      {"request id", Json{{"request_id", "  r2\t"}}, "r2"},
      {"blank analysis file hides request id", Json{{"analysis_file", " "}, {"request_id", "r"}}, "unscoped"},
      {"nothing", Json::object(), "unscoped"},
  };
  for (const auto& c : cases) EXPECT_EQ(job_project_key(c.request), c.key) << c.name;
}

TEST_F(JobQueueTest, ModeChoosesTheGenerator) {
  // Each generator logs a tag and the request it received, so one string shows both which was
  // chosen and what was passed. The lambdas can hold this by reference because they run before
  // execute_ai_editing_request returns.
  std::vector<std::string> calls;
  JobGenerators generators;
  generators.video_template = [&](const AppHandle&, const AgentContextHandle&, const Json& request) -> Result<Json> {
    // This generator receives parsed JSON while the other two receive text, so it is serialised
    // here to make the logs comparable.
    calls.push_back("video:" + to_compact(request));
    return Json("v");
  };
  generators.template_designer = [&](const AppHandle&, const AgentContextHandle&, const std::string& text) -> Result<Json> {
    calls.push_back("designer:" + text);
    return Json("d");
  };
  generators.hot_template = [&](const AppHandle&, const AgentContextHandle&, const std::string& text) -> Result<Json> {
    calls.push_back("hot:" + text);
    return Json("h");
  };
  struct Case {
    const char* name;
    Json request;
    std::string call;  // empty: fails with `error`
    std::string error = {};
  };
  // Without a usable mode the mere presence of analysis_file selects video, even when it is null;
  // a numeric mode counts as no mode. A blank mode is a string and so blocks template_type, ending
  // at hot. Names are trimmed and case-sensitive, so " HOT_TEMPLATE " fails with the trimmed name
  // in the message. Object keys come out sorted: b, a is passed on as a, b.
  const std::vector<Case> cases = {
      {"analysis file null", Json{{"analysis_file", nullptr}}, R"(video:{"analysis_file":null})"},
      {"no keys", Json{{"b", 1}, {"a", 2}}, R"(hot:{"a":2,"b":1})"},
      {"designer", Json{{"mode", " template_designer "}}, R"(designer:{"mode":" template_designer "})"},
      {"designer dash", Json{{"mode", "template-designer"}}, R"(designer:{"mode":"template-designer"})"},
      {"hot dash", Json{{"mode", "hot-template"}}, R"(hot:{"mode":"hot-template"})"},
      {"video dash", Json{{"template_type", "video-template"}}, R"(video:{"template_type":"video-template"})"},
      {"upper case", Json{{"mode", " HOT_TEMPLATE "}}, "", "不支持的 AI 剪辑模式：HOT_TEMPLATE"},
      {"blank mode does not fall to template_type", Json{{"mode", " "}, {"template_type", "template_designer"}},
       R"(hot:{"mode":" ","template_type":"template_designer"})"},
      {"number mode", Json{{"mode", 3}, {"analysis_file", "x"}}, R"(video:{"analysis_file":"x","mode":3})"},
      {"other", Json{{"mode", "asr"}}, "", "不支持的 AI 剪辑模式：asr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    auto outcome = execute_ai_editing_request(generators, app_, context_, c.request);
    if (c.call.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.error);
      // A refused mode must not have reached a generator on the way to its error.
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], c.call);
    }
  }
  // A generator this build lacks makes its mode unsupported.
  auto missing = execute_ai_editing_request(JobGenerators{}, app_, context_, Json{{"mode", "hot_template"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "不支持的 AI 剪辑模式：hot_template");
}

TEST_F(JobQueueTest, JobIdAndJobJsonFollowTheStoredRow) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456LL));
  // With the clock fixed, the id and the timestamps can be compared exactly.
  set_clock_for_testing([now] { return now; });
  const JobQueue q = queue();
  // The keys are deliberately out of order, at both levels, and one value is not ASCII. The id's
  // digest is taken over the compact text, so the order and the encoding of that text must not
  // vary.
  const Json request{{"task_id", "t"}, {"name", "a"}, {"z", {{"y", 1}, {"x", "中"}}}};
  const Json job = enqueue(q, request);
  const std::string text = to_compact(request);
  EXPECT_EQ(text, R"({"name":"a","task_id":"t","z":{"x":"中","y":1}})");
  // The digest from coreutils, independent of the code under test.
  std::string digest;
  // printf writes the text without a trailing newline, which would change the digest; cut keeps
  // the first 12 hex digits and tr removes the newline that cut adds. The single quotes hold only
  // because the request contains none.
  if (FILE* pipe = ::popen(fmt::format("printf '%s' '{}' | sha256sum | cut -c1-12 | tr -d '\\n'", text).c_str(), "r")) {
    char buffer[64] = {};
    digest.assign(buffer, std::fread(buffer, 1, sizeof buffer, pipe));
    ::pclose(pipe);
  }
  // A missing tool or a failed pipe shows up here as a wrong length instead of as a puzzling id
  // mismatch below.
  ASSERT_EQ(digest.size(), 12u);
  EXPECT_EQ(job["job_id"], "job-1700000000123456-" + digest);
  EXPECT_EQ(job["project_key"], "t");
  EXPECT_EQ(job["status"], "running");
  EXPECT_EQ(job["created_at"], 1700000000123456);
  // Equal to created_at because both slots are free: the job is claimed within the enqueue, under
  // the same fixed clock.
  EXPECT_EQ(job["started_at"], 1700000000123456);
  EXPECT_EQ(job["finished_at"], nullptr);
  EXPECT_EQ(job["result"], nullptr);
  EXPECT_EQ(job["error"], nullptr);
  EXPECT_EQ(job["ok"], true);

  // The same body in the same microsecond cannot be stored twice.
  auto again = q.enqueue(request, app_, context_);
  // Time and digest are the same, so the id is the same and the insert is refused. Only the prefix
  // is compared, as the rest describes the database's error.
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().starts_with("创建 AI 剪辑任务失败：")) << again.error();
  latches_.release("a");

  // Stored results that are NULL or not JSON read as null.
  auto database = db();
  // The rows are planted as already succeeded, so no worker picks them up and only the reading of
  // result_json is under test.
  ASSERT_TRUE(database.exec("INSERT INTO ai_editing_jobs (id, project_key, request_json, status, result_json, "
                            "created_at) VALUES ('j1','k','{}','succeeded','not json',1), "
                            "('j2','k','{}','succeeded',NULL,2), ('j3','k','{}','succeeded','[1,2]',3)"));
  EXPECT_EQ((**q.status("j1"))["result"], nullptr);
  EXPECT_EQ((**q.status("j2"))["result"], nullptr);
  EXPECT_EQ((**q.status("j3"))["result"], Json::array({1, 2}));
  // An unknown id is a successful read that holds nothing, not an error.
  EXPECT_EQ(*q.status("nope"), std::nullopt);
}

TEST_F(JobQueueTest, TwoRunAtOnceAndNeverTwoOfOneProject) {
  const JobQueue q = queue();
  // Running jobs start on their own threads: wait for each start so the order below is certain.
  EXPECT_EQ(enqueue(q, Json{{"name", "a"}, {"task_id", "p1"}})["status"], "running");
  ASSERT_TRUE(eventually([&] { return latches_.started().size() == 1; }));
  EXPECT_EQ(enqueue(q, Json{{"name", "b"}, {"task_id", "p2"}})["status"], "running");
  const Json third = enqueue(q, Json{{"name", "c"}, {"task_id", "p3"}});
  // All three projects differ, so only the limit of two slots can hold c back.
  EXPECT_EQ(third["status"], "queued");
  ASSERT_TRUE(eventually([&] { return latches_.running().size() == 2; }));
  latches_.release("b");
  // The end of b starts c without any further enqueue: a finishing job dispatches the next one.
  ASSERT_TRUE(eventually([&] { return latches_.running() == std::set<std::string>{"a", "c"}; }));

  // A second job of p1 waits with a slot free; one of another project goes first.
  latches_.release("c");
  // c leaves the running set before its slot is given back. Without the check on the slots, e
  // below could find both still taken and be queued.
  ASSERT_TRUE(eventually([&] { return latches_.running() == std::set<std::string>{"a"} && slots_in_use() == 1; }));
  const Json same = enqueue(q, Json{{"name", "d"}, {"task_id", "p1"}});
  EXPECT_EQ(same["status"], "queued");
  // e is younger than d, yet starts first: d's project p1 is busy with a, and a blocked job does
  // not hold up the others.
  EXPECT_EQ(enqueue(q, Json{{"name", "e"}, {"task_id", "p4"}})["status"], "running");
  // The fourth start must be e, seen before a is released. Otherwise d could reach the generator
  // first and the order checked below would vary.
  ASSERT_TRUE(eventually([&] { return latches_.started().size() == 4; }));
  latches_.release("a");
  ASSERT_TRUE(eventually([&] { return latches_.running() == std::set<std::string>{"d", "e"}; }));
  latches_.release("d");
  latches_.release("e");
  // This can be compared exactly because each start was awaited before the step that allowed the
  // next.
  EXPECT_EQ(latches_.started(), (std::vector<std::string>{"a", "b", "c", "e", "d"}));
  EXPECT_LE(latches_.max_running(), 2u);
  // The worker writes the row after the generator returns, so the status has to be polled.
  EXPECT_TRUE(eventually([&] { return status_of(q, same["job_id"]) == "succeeded"; }));
}

TEST_F(JobQueueTest, UnscopedJobsRunOneAtATime) {
  const JobQueue q = queue();
  EXPECT_EQ(enqueue(q, Json{{"name", "a"}})["status"], "running");
  // Requests without any key share the key "unscoped" and so block one another, although a second
  // slot is free.
  EXPECT_EQ(enqueue(q, Json{{"name", "b"}})["status"], "queued");
  ASSERT_TRUE(eventually([&] { return latches_.running() == std::set<std::string>{"a"}; }));
  latches_.release("a");
  ASSERT_TRUE(eventually([&] { return latches_.running() == std::set<std::string>{"b"}; }));
  latches_.release("b");
}

TEST_F(JobQueueTest, ARestartInterruptsRunningJobsAndLeavesQueuedOnesForTheNextEnqueue) {
  auto database = db();
  // The rows imitate what an earlier run left behind. run2 already has an error text, and "older"
  // has the smaller created_at although it is inserted last, so insertion order cannot pass for
  // age.
  ASSERT_TRUE(database.exec(
      "INSERT INTO ai_editing_jobs (id, project_key, request_json, status, error_message, created_at) VALUES "
      "('run1','k','{}','running',NULL,1), ('run2','k','{}','running','kept',2), "
      "('old','q1','{\"name\":\"old\",\"task_id\":\"q1\"}','queued',NULL,3), "
      "('older','q2','{\"name\":\"older\",\"task_id\":\"q2\"}','queued',NULL,2)"));
  // Runs the start-up step again on the filled database; 99 is the time it stamps as finished_at
  // on interrupted jobs.
  ASSERT_TRUE(shell::prepare_job_database(manager_->db_path(), 99));
  const JobQueue q = queue();
  EXPECT_EQ((**q.status("run1"))["error"], "客户端重启，任务未完成。");
  EXPECT_EQ((**q.status("run1"))["finished_at"], 99);
  // The restart text only fills an empty error; an existing one stays.
  EXPECT_EQ((**q.status("run2"))["error"], "kept");
  EXPECT_EQ((**q.status("run2"))["status"], "interrupted");
  // An interrupted job has ended, so the wait returns its error without blocking.
  EXPECT_EQ(q.wait_for_result("run1").error(), "客户端重启，任务未完成。");
  // Nothing starts until the next enqueue, which starts the oldest first.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(latches_.started().empty());
  // The enqueue dispatches by age: older (2) and old (3) take the two slots, and the new job has
  // to wait although its project is free.
  EXPECT_EQ(enqueue(q, Json{{"name", "new"}, {"task_id", "q3"}})["status"], "queued");
  ASSERT_TRUE(eventually([&] { return latches_.started().size() == 2; }));
  // The two oldest are dispatched; which of their workers reaches the generator first is the
  // scheduler's choice.
  auto started = latches_.started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"old", "older"}));
  latches_.release("older");
  ASSERT_TRUE(eventually([&] { return latches_.started().size() == 3; }));
  latches_.release("old");
  latches_.release("new");
}

TEST_F(JobQueueTest, CancelAndWaitOutcomes) {
  // The cancel wakes the waiter; the long deadline only bounds a hang, so a slow machine that
  // starts the waiter late cannot turn the cancel into a timeout.
  JobQueueConfig config;
  config.wait_deadline = 60s;
  const JobQueue q = queue(std::move(config));
  const Json running = enqueue(q, Json{{"name", "r"}});
  // Neither request has a key, so q shares r's project and stays queued, and therefore
  // cancellable, while r is held.
  const Json queued = enqueue(q, Json{{"name", "q"}});
  ASSERT_EQ(queued["status"], "queued");
  const std::string queued_id = queued["job_id"];
  auto waiter = std::async(std::launch::async, [&] { return q.wait_for_result(queued_id); });
  // Gives the waiter time to block, so that the cancel has to wake it. If the waiter comes later,
  // it finds the job already cancelled and returns the same error.
  std::this_thread::sleep_for(20ms);
  // The comparison holds only for a successful call that returned true, so a database error would
  // fail the test as well.
  ASSERT_EQ(q.cancel(queued_id), true);
  const auto waited = waiter.get();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "任务在开始前已取消。");
  // False covers three cases here: a job already cancelled, one that is running and an id that
  // does not exist.
  EXPECT_EQ(q.cancel(queued_id), false);
  EXPECT_EQ(q.cancel(running["job_id"].get<std::string>()), false);
  EXPECT_EQ(q.cancel("unknown"), false);

  EXPECT_EQ(q.wait_for_result("unknown").error(), "AI 剪辑任务不存在。");
  latches_.release("r", fail("生成失败"));
  EXPECT_EQ(q.wait_for_result(running["job_id"].get<std::string>()).error(), "生成失败");
  // The cancelled job never ran.
  EXPECT_EQ(latches_.started(), std::vector<std::string>{"r"});
}

TEST_F(JobQueueTest, AWaitEndsAtItsDeadlineWhileTheJobRunsOn) {
  JobQueueConfig config;
  config.wait_deadline = 300ms;
  const JobQueue q = queue(std::move(config));
  const std::string id = enqueue(q, Json{{"name", "r"}})["job_id"];
  // The deadline ends only the waiting. The error points the caller to the job id, and the job
  // keeps its slot until it is released below.
  EXPECT_EQ(q.wait_for_result(id).error(), "AI 剪辑任务仍在执行，请通过 job_id 查询状态。");
  EXPECT_EQ(status_of(q, id), "running");
  latches_.release("r");
}

TEST_F(JobQueueTest, AThrowingGeneratorFailsItsJobAndFreesTheSlot) {
  const JobQueue q = queue();
  const Json job = enqueue(q, Json{{"name", "t"}});
  latches_.release("t", fail("throw"));
  const auto outcome = q.wait_for_result(job["job_id"].get<std::string>());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "AI 剪辑任务异常结束：boom");
  // The outcome can be read slightly before the slot comes back, so the slot is awaited before the
  // next enqueue.
  ASSERT_TRUE(eventually([&] { return slots_in_use() == 0; }));
  // This job is unscoped like the failed one, so its running status shows that both the slot and
  // the project were freed.
  EXPECT_EQ(enqueue(q, Json{{"name", "next"}})["status"], "running");
  latches_.release("next");
}

TEST_F(JobQueueTest, AWorkerThatCannotStartFailsItsJobAndFreesTheSlot) {
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  JobQueueConfig config;
  config.start_worker = [refuse](std::function<void()> work) {
    // exchange returns the old value and clears it in one step, so only the first start throws;
    // later ones get a real thread. The flag is held by a shared pointer, which the config's
    // function owns along with the test.
    if (refuse->exchange(false)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(work)).detach();
  };
  const JobQueue q = queue(std::move(config));
  const Json job = enqueue(q, Json{{"name", "a"}, {"task_id", "p"}});
  // The enqueue itself succeeds, because the row was stored; the failed start is reported through
  // the job's status and error.
  EXPECT_EQ(job["status"], "failed");
  EXPECT_TRUE(job["error"].get<std::string>().starts_with("启动 AI 剪辑任务失败：")) << job;
  // Same project as the failed job, so a key left behind would keep this one queued.
  EXPECT_EQ(enqueue(q, Json{{"name", "b"}, {"task_id", "p"}})["status"], "running");
  EXPECT_TRUE(eventually([&] { return latches_.started() == std::vector<std::string>{"b"}; }));
  latches_.release("b");
}

TEST_F(JobQueueTest, AnOutcomeThatCannotBeWrittenStillFreesTheSlotAndReachesReaders) {
  // Keeps each blocked write short; the default timeout would make every retry below slow.
  manager_->runtime()->busy_timeout = 50ms;
  JobQueueConfig config;
  config.finish_retry_pause = 10ms;
  const JobQueue q = queue(std::move(config));
  const Json first = enqueue(q, Json{{"name", "a"}, {"task_id", "p"}});
  const Json second = enqueue(q, Json{{"name", "b"}, {"task_id", "p"}});
  ASSERT_EQ(second["status"], "queued");
  const std::string id = first["job_id"];

  // Another connection holds the write lock while the job finishes.
  auto blocker = db();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, while other connections can still read. The
  // worker's update fails, but status() can go on reading the row.
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE"));
  latches_.release("a", Json{{"value", 1}});
  // The row cannot have changed while the lock is held, so this status has to come from the
  // outcome kept in memory.
  ASSERT_TRUE(eventually([&] { return status_of(q, id) == "succeeded"; }));
  EXPECT_EQ((**q.status(id))["result"], Json({{"value", 1}}));
  EXPECT_EQ(q.wait_for_result(id), Json({{"value", 1}}));
  ASSERT_TRUE(blocker.exec("COMMIT"));
  // The slot and the key came back: the next job of the project starts.
  EXPECT_EQ(enqueue(q, Json{{"name", "c"}, {"task_id", "other"}})["status"], "running");
  // b belongs to a's project, so it can start only if the key was freed in memory, although the
  // row of a still says running.
  ASSERT_TRUE(eventually([&] { return latches_.running().contains("b"); }));
  latches_.release("b");
  latches_.release("c");
  // The row itself still says running until the next start marks it interrupted.
  auto read = db().prepare("SELECT status FROM ai_editing_jobs WHERE id = ?1");
  // The checks are chained so that nothing is bound to a statement that failed to prepare, and a
  // step without a row counts as a failure.
  ASSERT_TRUE(read && read->bind(1, id) && read->step().value_or(false));
  EXPECT_EQ(read->column_text(0), "running");
}

TEST_F(JobQueueTest, AFailingClaimIsTriedABoundedNumberOfTimes) {
  manager_->runtime()->busy_timeout = 30ms;
  JobQueueConfig config;
  config.claim_retry_pause = 10ms;
  const JobQueue q = queue(std::move(config));
  auto database = db();
  // The row is inserted directly, so nothing has tried to start it before dispatch() is called
  // below.
  ASSERT_TRUE(database.exec("INSERT INTO ai_editing_jobs (id, project_key, request_json, status, created_at) "
                            "VALUES ('j','k','{\"name\":\"j\"}','queued',1)"));
  auto blocker = db();
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE"));
  // dispatch() runs on another thread so that endless retrying shows up as a failed wait_for. With
  // a 30ms timeout and 10ms pauses, a bounded number of tries fits easily into the five seconds.
  auto done = std::async(std::launch::async, [&] { q.dispatch(app_, context_); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(blocker.exec("COMMIT"));
  EXPECT_EQ(status_of(q, "j"), "queued");
  // Giving up left the job queued and unclaimed, so a second dispatch can start it once the lock
  // is gone.
  q.dispatch(app_, context_);
  ASSERT_TRUE(eventually([&] { return latches_.running().contains("j"); }));
  latches_.release("j");
}

TEST_F(JobQueueTest, ABrokenRuntimeLockStartsNothingAndFailsWaits) {
  const JobQueue q = queue();
  manager_->runtime()->state.broken = true;
  const Json job = enqueue(q, Json{{"name", "x"}});
  // The row is still stored; only the start depends on the runtime state.
  EXPECT_EQ(job["status"], "queued");
  // The wait reports the broken state instead of blocking until its deadline, which matters
  // because nothing would ever end this job.
  EXPECT_EQ(q.wait_for_result(job["job_id"].get<std::string>()).error(), "AI 剪辑任务运行状态锁定失败。");
  // Leaves time for a worker started by mistake to reach the generator.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(latches_.started().empty());
}

}  // namespace
}  // namespace kanvo::agent_api
