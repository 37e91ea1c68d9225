// The fixed pool of threads that every material search shares for its chunked work (vector
// parsing, stale checks, cosines, keyword scoring), sized once to the hardware's concurrency.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace kanvo::material_search {

// How many chunks one search runs at a time: the pool's size unless set (test and benchmark
// seam; 0 restores the default). The pool itself never grows or shrinks.
void set_search_workers(std::size_t workers);
std::size_t search_workers();

// Chunks of one search on the shared pool, at most `max_in_flight` at a time. run() waits
// while that many are running, so the caller (the statement's reader) is held back rather than
// queueing unbounded copies of rows. A chunk that throws has its exception rethrown by wait().
class ChunkGroup {
 public:
  explicit ChunkGroup(std::size_t max_in_flight);
  ~ChunkGroup();  // waits for the chunks still running
  ChunkGroup(const ChunkGroup&) = delete;
  ChunkGroup& operator=(const ChunkGroup&) = delete;

  void run(std::function<void()> chunk);
  void wait();

 private:
  void finish(std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t max_in_flight_;
  std::size_t in_flight_ = 0;
  std::exception_ptr error_;
};

// Runs body(i) for every i below `count` on the pool, search_workers() at a time, and waits.
void for_each_chunk(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace kanvo::material_search
