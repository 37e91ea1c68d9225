// The material store's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::material_store {

void register_material_store_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::material_store
