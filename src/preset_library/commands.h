// The preset library's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"
#include "preset_library/online_presets.h"

namespace kanvo::preset_library {

// `online` says where online presets come from; tests point it at a loopback server.
void register_preset_library_commands(bridge::CommandRegistry& registry, OnlinePresetServices online = {});

}  // namespace kanvo::preset_library
