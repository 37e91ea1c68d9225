// A value behind a mutex that remembers when a holder left by an exception: the value may
// then be half-updated, so later lock() calls fail and callers answer with their own
// "…锁定失败。" message instead of working on broken state.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kanvo {

template <class T>
class Guarded {
 public:
  // Access to the value while the lock is held.
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Locked& operator=(Locked&&) = delete;
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->broken_.store(true, std::memory_order_relaxed);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Locked(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock; fails with `broken_message` once a holder left by an exception.
  Result<Locked> lock(std::string_view broken_message) {
    std::unique_lock<std::mutex> held(mutex_);
    if (broken_.load(std::memory_order_relaxed)) return fail(std::string(broken_message));
    return Locked(this, std::move(held));
  }

  bool is_broken() const { return broken_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace kanvo
