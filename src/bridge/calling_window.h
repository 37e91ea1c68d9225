// The window a front-end call came from, as the bridge hands it to the commands that need
// it. Commands run off the GUI thread, so anything that touches the window goes through
// run_on_gui, which the platform layer implements on its event loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kanvo {

enum class FileDragOutcome { Dropped, Cancelled };

// The picture under the cursor while files are dragged: an image file, or PNG bytes that stay
// valid for the whole drag.
using FileDragPicture = std::variant<std::string, std::span<const unsigned char>>;

// How a started drag ended, with the end position in whole screen pixels counted from the top
// left corner of the primary display (downwards for y).
using FileDragEnd = std::function<void(FileDragOutcome outcome, std::int32_t x, std::int32_t y)>;

inline constexpr std::string_view kUnsupportedWindowHandle = "unsupported window handle";

// One coordinate of a drag's end: truncated towards zero and held to the signed 32-bit range
// (0 when the system gives no number).
inline std::int32_t drag_end_coordinate(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (value <= lowest) return std::numeric_limits<std::int32_t>::min();
  if (value >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  // Runs `step` on the GUI loop and returns once it has run; fails without running it when
  // no GUI loop can take it (a headless run).
  virtual Status run_on_gui(std::function<void()> step) = 0;

  // On the GUI loop only: starts dragging `files` out of the window, offering them for copying
  // only; a cancelled drag does not slide its picture back. Answers at once with the system's
  // text when the drag cannot start; after a start, calls `on_end` exactly once on the GUI loop,
  // or drops it uncalled when the system loses the drag.
  virtual Status start_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) {
    (void)files;
    (void)picture;
    (void)on_end;
    return fail(std::string(kUnsupportedWindowHandle));
  }
};

}  // namespace kanvo
