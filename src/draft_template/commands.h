// The draft-template commands, bound to the bridge's registry.
#pragma once

#include "draft_template/draft_template_commands.h"
#include "bridge/bridge.h"

namespace kanvo::draft_template {

// `pipeline` is the real analysis unless a test hands in a stand-in.
void register_draft_template_commands(bridge::CommandRegistry& registry, Pipeline pipeline = analysis_pipeline());

}  // namespace kanvo::draft_template
