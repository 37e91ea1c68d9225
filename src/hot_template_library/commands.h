// The hot-template library's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::hot_template_library {

void register_hot_template_library_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::hot_template_library
