#include "base/work_thread.h"

// mimalloc's collection, referenced weakly: a program linked without it has it null.
extern "C" {
__attribute__((weak)) void mi_collect(bool force);
}

namespace kanvo {

void give_back_freed_memory() {
  if (mi_collect != nullptr) mi_collect(true);
}

WorkThread::WorkThread() : thread_([this] { loop(); }) {}

WorkThread::~WorkThread() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WorkThread::hand_over(const std::function<void()>& job) {
  wait();
  std::unique_lock lock(mutex_);
  job_ = &job;
  done_ = false;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_; });
  job_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkThread::start(std::function<void()> work) {
  wait();
  const std::lock_guard lock(mutex_);
  started_ = std::move(work);
  job_ = &started_;
  done_ = false;
  changed_.notify_all();
}

void WorkThread::wait() {
  std::unique_lock lock(mutex_);
  if (job_ == nullptr) return;
  changed_.wait(lock, [&] { return done_; });
  job_ = nullptr;
  started_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkThread::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stop_ || (job_ != nullptr && !done_); });
    if (job_ == nullptr || done_) break;  // stopped
    const std::function<void()>& job = *job_;
    lock.unlock();
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
  }
  lock.unlock();
  // Blocks the caller freed are only marked for this thread to take back; taken now, the
  // emptied pages and segments go back before the thread ends.
  give_back_freed_memory();
}

}  // namespace kanvo
