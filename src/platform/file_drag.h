// The part of dragging files out of the window that needs no toolkit: where a drag ended, and
// the bookkeeping that answers every started drag exactly once.
#pragma once

#include <cstdint>
#include <utility>

#include "bridge/calling_window.h"

namespace kanvo::platform {

// The end position as FileDragEnd reports it: the pointer's root position taken relative to the
// primary monitor's origin (both counted downwards), in whole pixels.
std::pair<std::int32_t, std::int32_t> drag_end_position(double root_x, double root_y, int monitor_x, int monitor_y);

// One started drag: the system reports failures, the end and the loss of its drag in any order;
// the callback runs at most once, at the end, and is let go when the drag is lost before it.
class FileDragSession {
 public:
  explicit FileDragSession(FileDragEnd on_end) : on_end_(std::move(on_end)) {}

  // The drag ended without a drop (no target, a refused drop, Escape).
  void failed() { failed_ = true; }
  // The drag is over. Dropped only when no failure was seen and the target took a copy.
  void ended(bool copy_selected, std::int32_t x, std::int32_t y);
  // The system's drag object is gone; a callback not yet run is dropped uncalled.
  void lost() { on_end_ = nullptr; }

  bool answered() const { return answered_; }

 private:
  FileDragEnd on_end_;
  bool failed_ = false;
  bool answered_ = false;
};

}  // namespace kanvo::platform
