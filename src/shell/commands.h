// The front-end commands of the application shell, bound to the bridge's registry.
#pragma once

#include <memory>

#include "bridge/bridge.h"
#include "shell/local_data.h"
#include "platform/platform_ports.h"

namespace kanvo::shell {

// What the shell's commands reach outside the shell; the wiring fills it with the platform's
// implementations, tests with fakes. A missing key store reads as one that cannot answer.
struct ShellServices {
  std::shared_ptr<KeyStore> key_store;
  std::shared_ptr<FolderOpener> opener;
  LocalDataServices local_data;
};

void register_shell_commands(bridge::CommandRegistry& registry, ShellServices services);

}  // namespace kanvo::shell
