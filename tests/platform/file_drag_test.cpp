/*
 * Checks how a file drag that leaves the window is reported back. One part turns the end position
 * into whole pixels relative to a monitor, one is a session that reduces failure, loss and end
 * signals to at most one callback, and one is the window default that refuses to start a drag. The
 * session tests call the signals by hand in varying order, since the order decides the answer.
 */
#include "platform/file_drag.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kanvo::platform {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(FileDragPosition, IsRelativeToThePrimaryMonitorInWholePixels) {
  struct Case {
    const char* name;
    double root_x, root_y;
    int monitor_x, monitor_y;
    std::int32_t x, y;
  };
  // The monitor origin is subtracted and the fraction cut off: 1930.5 - 1920 = 10.5 gives 10, and
  // -5.5 gives -5, where rounding down would give -6. Values beyond 32 bits clamp to the limits
  // and NaN becomes 0, because a plain cast of either is undefined behaviour.
  const std::vector<Case> cases = {
      {"AtOrigin", 10.9, 20.2, 0, 0, 10, 20},
      {"MonitorRightAndBelow", 1930.5, 250.75, 1920, 200, 10, 50},
      {"LeftOfThePrimary", 100.0, 40.0, 1920, 0, -1820, 40},
      {"NegativeTruncatesTowardsZero", -0.9, -5.5, 0, 0, 0, -5},
      {"BeyondThirtyTwoBits", 1e12, -1e12, 0, 0, kMax, kMin},
      {"NoNumber", std::nan(""), 3.0, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drag_end_position(c.root_x, c.root_y, c.monitor_x, c.monitor_y), std::make_pair(c.x, c.y)) << c.name;
  }
}

struct Seen {
  int calls = 0;
  std::optional<FileDragOutcome> outcome;
  std::int32_t x = 0, y = 0;
};

// The callback holds a reference, so the Seen must outlive the session that owns the callback.
FileDragEnd recorder(Seen& seen) {
  return [&seen](FileDragOutcome outcome, std::int32_t x, std::int32_t y) {
    ++seen.calls;
    seen.outcome = outcome;
    seen.x = x;
    seen.y = y;
  };
}

TEST(FileDragSession, AnswersEachDragExactlyOnce) {
  struct Case {
    const char* name;
    bool fail_first;
    bool copy_selected;
    bool lose_first;
    int calls;
    std::optional<FileDragOutcome> outcome;
  };
  // A failure does not answer by itself: the recorded position -4, 7 comes from the later end, but
  // the outcome stays Cancelled even with a copy selected. A loss before the end silences the
  // session for good.
  const std::vector<Case> cases = {
      {"DropTaken", false, true, false, 1, FileDragOutcome::Dropped},
      {"EndWithoutAction", false, false, false, 1, FileDragOutcome::Cancelled},
      {"FailureThenEnd", true, true, false, 1, FileDragOutcome::Cancelled},
      {"LostBeforeEnd", false, true, true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Seen seen;
    FileDragSession session(recorder(seen));
    if (c.fail_first) session.failed();
    if (c.lose_first) session.lost();
    session.ended(c.copy_selected, -4, 7);
    // A second end, and a loss after the end, change nothing.
    session.ended(true, 1, 1);
    session.lost();
    EXPECT_EQ(seen.calls, c.calls) << c.name;
    EXPECT_EQ(seen.outcome, c.outcome) << c.name;
    if (c.calls == 1) {
      EXPECT_EQ(std::make_pair(seen.x, seen.y), std::make_pair(-4, 7)) << c.name;
    }
  }
}

TEST(FileDragSession, ALostDragLetsGoOfItsCallback) {
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  // The callback becomes the sole owner of the integer, so the weak pointer expires only when the
  // session destroys the callback.
  FileDragSession session([owned = std::move(owned)](FileDragOutcome, std::int32_t, std::int32_t) {});
  EXPECT_FALSE(watch.expired());
  session.lost();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(session.answered());
}

TEST(FileDragSession, TheCallbackIsGoneOnceItRan) {
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  FileDragSession session([owned = std::move(owned)](FileDragOutcome, std::int32_t, std::int32_t) {});
  session.ended(true, 0, 0);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(session.answered());
}

TEST(CallingWindowFileDrag, IsUnsupportedUnlessTheWindowOffersIt) {
  struct Headless final : CallingWindow {
    Status run_on_gui(std::function<void()>) override { return fail("no loop"); }
  } window;
  bool called = false;
  const auto started = window.start_file_drag({"/a"}, std::string("/p.png"),
                                              [&](FileDragOutcome, std::int32_t, std::int32_t) { called = true; });
  ASSERT_FALSE(started.has_value());
  // The error is not the "no loop" from run_on_gui, so the refusal is the default's own.
  EXPECT_EQ(started.error(), kUnsupportedWindowHandle);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kanvo::platform
