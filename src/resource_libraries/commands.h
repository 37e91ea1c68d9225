// The front-end commands of the music and packaging-resource libraries.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::resource_libraries {

void register_resource_libraries_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::resource_libraries
