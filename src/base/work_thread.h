// A thread of its own for a piece of work whose memory should go back to the system as soon as
// the work is done. Each thread allocates from segments of its own (mimalloc keeps them per
// thread, shared by all heaps of that thread), so what is made and dropped there never shares
// pages with what the caller keeps; once it is all freed and the thread ends, its memory is
// given back whole. run() hands one job over and waits for it: the caller and the thread never
// run at the same time, so the work can read whatever the caller holds. start() hands one over
// and returns at once, for work that runs beside the caller's own: until wait() the caller must
// leave alone what the work writes, and neither may change what the other reads.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kanvo {

// Takes back, on the calling thread, the blocks other threads freed for it, so that the emptied
// pages and segments go back to the system now (does nothing without mimalloc).
void give_back_freed_memory();

class WorkThread {
 public:
  WorkThread();
  // Waits for the thread to end (a job started and not waited for runs to its end first).
  // Values made by run() may be freed anywhere; freed before this, their memory goes back with
  // the thread's.
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // Runs `work` on the thread, once a job started before has ended (an exception of that job
  // comes out here first), and answers its result, moved out; an exception is rethrown here.
  template <class F>
  auto run(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      hand_over([&] { work(); });
    } else {
      std::optional<R> out;
      hand_over([&] { out.emplace(work()); });
      return std::move(*out);
    }
  }

  // Hands `work` over without waiting for it, after the job started before has ended.
  void start(std::function<void()> work);
  // Waits for the job start() handed over (returns at once when there is none); an exception it
  // threw is rethrown here.
  void wait();

 private:
  void hand_over(const std::function<void()>& job);
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  std::function<void()> started_;  // the job start() handed over
  bool done_ = false;  // the job handed over has run
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace kanvo
