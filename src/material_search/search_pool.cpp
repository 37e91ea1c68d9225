/*
 * Runs chunked work on one process-wide set of threads that take jobs from a locked queue.
 * ChunkGroup counts its own jobs from run() until finish(), blocks the caller at its limit, and
 * hands the first exception to wait(). for_each_chunk builds on it: the caller and up to workers -
 * 1 posted jobs draw indices from one shared counter until it reaches the count.
 */
#include "material_search/search_pool.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace kanvo::material_search {

namespace {

class SearchPool {
 public:
  SearchPool() {
    const std::size_t count = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  ~SearchPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;

  std::size_t size() const { return threads_.size(); }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // An empty queue gets past the wait only when stopping, so jobs posted before the
        // destructor ran are still carried out.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

SearchPool& search_pool() {
  static SearchPool pool;
  return pool;
}

std::atomic<std::size_t> search_pool_workers_override{0};

}  // namespace

void set_search_workers(std::size_t workers) { search_pool_workers_override = workers; }

std::size_t search_workers() {
  const std::size_t set = search_pool_workers_override.load();
  return set != 0 ? set : search_pool().size();
}

ChunkGroup::ChunkGroup(std::size_t max_in_flight) : max_in_flight_(std::max<std::size_t>(1, max_in_flight)) {}

ChunkGroup::~ChunkGroup() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_flight_ == 0; });
}

void ChunkGroup::run(std::function<void()> chunk) {
  {
    std::unique_lock lock(mutex_);
    // The place is claimed under the lock before the job is posted, so queued jobs count against
    // the limit as well as running ones.
    changed_.wait(lock, [this] { return in_flight_ < max_in_flight_; });
    ++in_flight_;
  }
  search_pool().post([this, chunk = std::move(chunk)] {
    std::exception_ptr error;
    try {
      chunk();
    } catch (...) {
      error = std::current_exception();
    }
    finish(error);
  });
}

void ChunkGroup::finish(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (error && !error_) error_ = error;
  --in_flight_;
  // Notified under the lock: the waiter may destroy the group as soon as it sees zero.
  changed_.notify_all();
}

void ChunkGroup::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_flight_ == 0; });
  // The exchange clears the stored error, so a second wait() does not throw it again.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void for_each_chunk(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const std::size_t workers = std::min(search_workers(), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  ChunkGroup group(workers);
  // The caller takes chunks too; the pool's threads join in as they come free.
  for (std::size_t w = 1; w < workers; ++w) {
    group.run([&] {
      // With 3 workers, two jobs and the caller share `next`; each index goes to exactly one of
      // them.
      for (std::size_t i = next++; i < count; i = next++) body(i);
    });
  }
  std::exception_ptr error;
  try {
    for (std::size_t i = next++; i < count; i = next++) body(i);
  } catch (...) {
    error = std::current_exception();
    // Makes the helpers find no further index; a body already running still finishes.
    next = count;
  }
  // The jobs refer to `next`, `body` and `count` on this stack frame, so they must end before any
  // exception leaves it.
  group.wait();
  if (error) std::rethrow_exception(error);
}

}  // namespace kanvo::material_search
