#include "platform/file_drag.h"

namespace kanvo::platform {

std::pair<std::int32_t, std::int32_t> drag_end_position(double root_x, double root_y, int monitor_x, int monitor_y) {
  return {drag_end_coordinate(root_x - monitor_x), drag_end_coordinate(root_y - monitor_y)};
}

void FileDragSession::ended(bool copy_selected, std::int32_t x, std::int32_t y) {
  if (answered_ || !on_end_) return;
  answered_ = true;
  // Taken out first: the callback may end the drag's owner.
  FileDragEnd on_end = std::move(on_end_);
  on_end_ = nullptr;
  on_end(!failed_ && copy_selected ? FileDragOutcome::Dropped : FileDragOutcome::Cancelled, x, y);
}

}  // namespace kanvo::platform
