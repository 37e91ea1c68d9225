// The one place that knows every folder that serves front-end commands.
#pragma once

#include <memory>

#include "app/outside_hosts.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"

namespace kanvo {

// Fills the registry with the commands of every subsystem that has landed. `pages` receives the
// events the commands push ("resource-download-progress"); without it they are dropped.
// `overrides` are what a test run replaces; the defaults are the production wiring.
void register_all_commands(bridge::CommandRegistry& registry,
                           std::shared_ptr<PageEventSink> pages = nullptr, CommandOverrides overrides = {});

}  // namespace kanvo
