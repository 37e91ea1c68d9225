/*
 * Checks that Guarded gives access to its value under a lock and refuses it once a holder has left
 * by exception. lock returns either a guard or the error text the caller passed in, so reaching
 * the value takes two dereferences. The guard keeps the lock until it is destroyed, so a scope
 * ends before the same thread locks again.
 */
#include "base/guarded.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kanvo {
namespace {

constexpr const char* kBroken = "AI 剪辑本地 API 状态锁定失败。";

TEST(Guarded, LocksAndKeepsChanges) {
  Guarded<std::vector<int>> state;
  {
    auto locked = state.lock(kBroken);
    ASSERT_TRUE(locked.has_value());
    (*locked)->push_back(1);
  }
  auto again = state.lock(kBroken);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, std::vector<int>{1});
}

TEST(Guarded, AHolderLeavingByExceptionBreaksTheLock) {
  Guarded<int> state(5);
  try {
    auto locked = state.lock(kBroken);
    ASSERT_TRUE(locked.has_value());
    **locked = 6;
    // Unwinding destroys the guard after the value became 6, so later callers get the error text
    // rather than a half-made change.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_broken());
  auto after = state.lock(kBroken);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), kBroken);
}

TEST(Guarded, LockTakenDuringUnwindingIsNotBrokenByTheOuterException) {
  Guarded<int> state(0);
  struct LocksInDestructor {
    Guarded<int>* guarded;
    // Runs while "outer" is in flight, but the guard is both taken and released inside the
    // destructor, so no exception passes through its own scope.
    ~LocksInDestructor() {
      auto locked = guarded->lock(kBroken);
      if (locked) **locked = 1;
    }
  };
  try {
    LocksInDestructor cleanup{&state};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.is_broken());
  auto locked = state.lock(kBroken);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(**locked, 1);
}

TEST(Guarded, SerialisesHolders) {
  Guarded<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto locked = counter.lock(kBroken);
        // Leaving early makes the total fall short of 40000, so a refused lock still fails the
        // test.
        if (!locked) return;
        long& value = **locked;
        value += 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(kBroken), 40000);
}

}  // namespace
}  // namespace kanvo
