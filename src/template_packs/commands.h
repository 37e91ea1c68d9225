// The template-pack front-end commands, bound to the bridge's registry.
#pragma once

#include "bridge/bridge.h"
#include "template_packs/share_upload.h"

namespace kanvo::template_packs {

// `share_upload` names the one service address uploads may go to (the build's setting).
void register_template_packs_commands(bridge::CommandRegistry& registry, ShareUploadSettings share_upload);

}  // namespace kanvo::template_packs
