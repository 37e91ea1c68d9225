// The video-template library's front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::video_template_library {

void register_video_template_library_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::video_template_library
