#include "base/work_thread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kanvo {
namespace {

// A value of many small blocks, numbered.
Json numbered(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back(Json{{"n", i}, {"name", "item number " + std::to_string(i)}});
  return out;
}

TEST(WorkThreadTest, RunsEachJobOnItsThreadAndHandsBackTheResult) {
  WorkThread thread;
  const auto here = std::this_thread::get_id();
  const auto there = thread.run([] { return std::this_thread::get_id(); });
  EXPECT_NE(there, here);
  EXPECT_EQ(thread.run([] { return std::this_thread::get_id(); }), there);  // the same thread every time
  int calls = 0;
  thread.run([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  // Move-only results come over moved.
  auto owned = thread.run([] { return std::make_unique<std::string>("made there"); });
  EXPECT_EQ(*owned, "made there");
}

TEST(WorkThreadTest, AJobsExceptionIsRethrownAndTheThreadStaysUsable) {
  WorkThread thread;
  EXPECT_THROW(thread.run([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_THROW(thread.run([] { throw std::logic_error("void job"); }), std::logic_error);
  EXPECT_EQ(thread.run([] { return 3; }), 3);
}

TEST(WorkThreadTest, AStartedJobRunsBesideTheCallerUntilWaitedFor) {
  WorkThread thread;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> ran{false};
  // The job waits for the caller: start() must come back before it ends.
  thread.start([&] {
    released.wait();
    ran = true;
  });
  go.set_value();
  thread.wait();
  EXPECT_TRUE(ran);
  thread.wait();  // nothing left to wait for

  // An exception comes out of wait(), and the thread takes the next job.
  thread.start([] { throw std::runtime_error("started job"); });
  EXPECT_THROW(thread.wait(), std::runtime_error);
  EXPECT_EQ(thread.run([] { return 4; }), 4);

  // run() and start() after a start() wait for the job before theirs.
  std::vector<int> order;
  thread.start([&] { order.push_back(1); });
  thread.start([&] { order.push_back(2); });
  thread.run([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkThreadTest, AJobLeftStartedRunsToItsEndBeforeTheThreadGoes) {
  std::atomic<int> done{0};
  {
    WorkThread thread;
    thread.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = 1;
    });
  }
  EXPECT_EQ(done, 1);
}

TEST(WorkThreadTest, WhatWasMadeThereIsReadAndFreedAnywhere) {
  Json kept;
  Json read_there;
  std::vector<std::string> strings;
  {
    WorkThread thread;
    const Json made_here = numbered(100);
    kept = thread.run([] { return numbered(5000); });
    // The job reads what the caller holds.
    read_there = thread.run([&] { return made_here[99]; });
    Json dropped = thread.run([] { return numbered(2000); });
    thread.run([&] {
      for (int i = 0; i < 100; ++i) strings.push_back(std::string(100, static_cast<char>('a' + i % 26)));
    });
    // A job can use a thread of its own.
    kept.push_back(thread.run([] {
      WorkThread inner;
      return inner.run([] { return numbered(10); });
    }));
  }
  // After the thread is gone its values still read, grow and free, on yet another thread too.
  EXPECT_EQ(read_there["n"], 99);
  ASSERT_EQ(kept.size(), 5001u);
  EXPECT_EQ(kept[4999]["name"], "item number 4999");
  EXPECT_EQ(kept[5000][9]["n"], 9);
  std::thread([&] {
    kept.push_back(numbered(100));
    EXPECT_EQ(kept.size(), 5002u);
    EXPECT_EQ(strings.back(), std::string(100, 'v'));
    kept = Json();
    strings = {};
  }).join();
  EXPECT_TRUE(kept.is_null() && strings.empty());
}

}  // namespace
}  // namespace kanvo
