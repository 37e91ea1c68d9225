/*
 * Passes the registry straight to the shell subsystem's own registration function.
 */
#include "commands/all_commands.h"

#include "shell/commands.h"

namespace kanvo {

void register_all_commands(bridge::CommandRegistry& registry) {
  register_shell_commands(registry);
}

}  // namespace kanvo
