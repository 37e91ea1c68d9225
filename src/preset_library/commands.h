// The preset library's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::preset_library {

void register_preset_library_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::preset_library
