// The one place that knows every folder that serves front-end commands.
#pragma once

#include <memory>

#include "bridge/bridge.h"

namespace kanvo {

namespace resource_download {
class PageEvents;
}

// Fills the registry with the commands of every subsystem that has landed. `pages` receives the
// events the commands push ("resource-download-progress"); without it they are dropped.
void register_all_commands(bridge::CommandRegistry& registry,
                           std::shared_ptr<resource_download::PageEvents> pages = nullptr);

}  // namespace kanvo
