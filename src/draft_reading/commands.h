// The draft-template commands, bound to the bridge's registry.
#pragma once

#include "draft_reading/draft_template_commands.h"
#include "shell/bridge.h"

namespace kanvo::draft_template {

void register_draft_template_commands(bridge::CommandRegistry& registry, Pipeline pipeline);

}  // namespace kanvo::draft_template
