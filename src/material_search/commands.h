// The material search subsystem's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::material_search {

void register_material_search_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::material_search
