// The eight front-end commands of the runtimes and the update package.
#pragma once

#include <memory>

#include "engine_bridge/resource_download.h"
#include "engine_bridge/runtime_installer.h"
#include "bridge/bridge.h"
#include "platform/platform_ports.h"

namespace kanvo::engine_bridge {

// What the commands reach outside this folder; the wiring fills it, tests use fakes.
struct RuntimeServices {
  // Receives "resource-download-progress"; without pages the records are dropped.
  std::shared_ptr<engine_bridge::PageEvents> pages;
  // Hands a stored update package to the desktop.
  std::shared_ptr<FolderOpener> opener;
  engine_bridge::MakerDownloads sources;
  engine_bridge::DownloadSettings download;
};

void register_runtime_commands(bridge::CommandRegistry& registry, RuntimeServices services);

}  // namespace kanvo::engine_bridge
