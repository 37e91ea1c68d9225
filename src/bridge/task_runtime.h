// Threads that run front-end commands: the command lane, which runs the non-asynchronous
// commands one at a time in arrival order, and the pool of blocking workers, on which the
// asynchronous commands do their work side by side without a cap that would make one wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace kanvo::bridge {

using Job = std::function<void()>;

// One thread of its own (not the GUI loop) that runs posted jobs strictly in order.
// Long commands hold the lane but never the window: steps that must touch the GUI are
// handed to the GUI loop by the operations themselves.
class CommandLane {
 public:
  CommandLane();
  // Runs what was posted before, then stops the thread.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  void post(Job job);
  // True on the lane's own thread (lets a job tell that it must not wait for the lane).
  bool on_lane() const;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Blocking workers: a job starts at once on an idle worker, or on a new one when all are
// busy, so asynchronous commands never queue behind each other. A worker left idle for
// `keep_alive` ends, so a burst of work does not hold its threads for the rest of the
// session; `max_workers` only guards against runaway thread creation.
class BlockingPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

  explicit BlockingPool(std::size_t max_workers = 512, std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  // Lets queued and running jobs finish, then joins every worker.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(Job job);
  // Workers alive, busy or idle.
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  void work();
  void join_retired();  // with the lock held

  const std::size_t max_workers_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::thread> workers_;
  // Workers that ended after their keep-alive; joined on the next spawn or at the end.
  std::vector<std::thread> retired_;
};

// The shell's task runtime: the lane and the pool that the dispatcher hands calls to.
struct TaskRuntime {
  CommandLane lane;
  BlockingPool pool;
};

}  // namespace kanvo::bridge
