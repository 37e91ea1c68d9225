// The front-end commands of the application shell, bound to the bridge's registry.
#pragma once

#include "shell/bridge.h"

namespace kanvo {

void register_shell_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo
