// The front-end commands of the cover and layout template libraries.
#pragma once

#include "bridge/bridge.h"

namespace kanvo {

void register_cover_layout_templates_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo
