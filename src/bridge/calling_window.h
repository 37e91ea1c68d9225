// The window a front-end call came from, as the bridge hands it to the commands that need
// it. Commands run off the GUI thread, so anything that touches the window goes through
// run_on_gui, which the platform layer implements on its event loop.
#pragma once

#include <functional>

#include "base/result.h"

namespace kanvo {

class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  // Runs `step` on the GUI loop and returns once it has run; fails without running it when
  // no GUI loop can take it (a headless run).
  virtual Status run_on_gui(std::function<void()> step) = 0;
};

}  // namespace kanvo
