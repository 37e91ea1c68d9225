// The one place that knows every folder that serves front-end commands.
#pragma once

#include "shell/bridge.h"

namespace kanvo {

// Fills the registry with the commands of every subsystem that has landed.
void register_all_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo
