// A job that throws must not take its thread down with it: the dispatcher wraps every job
// and answers the call itself, so exceptions here are only a last line of defence.
#include "bridge/task_runtime.h"

#include <cstdio>
#include <utility>

namespace kanvo::bridge {

namespace {

void run_guarded(Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "command job failed\n");
  }
}

}  // namespace

CommandLane::CommandLane() : thread_([this] { run(); }) {}

CommandLane::~CommandLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandLane::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool CommandLane::on_lane() const { return std::this_thread::get_id() == thread_.get_id(); }

void CommandLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and drained
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(job);
    job = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
}

BlockingPool::BlockingPool(std::size_t max_workers, std::chrono::milliseconds keep_alive)
    : max_workers_(max_workers == 0 ? 1 : max_workers), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A job still running may spawn another; keep joining until no worker is left.
  for (;;) {
    std::list<std::thread> workers;
    std::vector<std::thread> retired;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
      retired.swap(retired_);
    }
    if (workers.empty() && retired.empty()) return;
    for (auto& t : workers) t.join();
    for (auto& t : retired) t.join();
  }
}

void BlockingPool::join_retired() {
  // A retired worker has already let go of the lock for good, so joining here cannot wait on us.
  for (auto& t : retired_) t.join();
  retired_.clear();
}

void BlockingPool::spawn(Job job) {
  std::lock_guard lock(mutex_);
  join_retired();
  queue_.push_back(std::move(job));
  // Each queued job needs a worker of its own; start one when the idle ones are spoken for.
  if (queue_.size() > idle_ && workers_.size() < max_workers_) {
    workers_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

std::size_t BlockingPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) {
      // Idle too long: hand our thread object over for joining and end.
      const auto self = std::this_thread::get_id();
      for (auto it = workers_.begin(); it != workers_.end(); ++it) {
        if (it->get_id() == self) {
          retired_.push_back(std::move(*it));
          workers_.erase(it);
          break;
        }
      }
      return;
    }
    if (queue_.empty()) return;  // stopping and drained
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(job);
    job = nullptr;
    lock.lock();
  }
}

}  // namespace kanvo::bridge
