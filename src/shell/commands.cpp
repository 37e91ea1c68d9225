// Binds the shell's operations to their command names and argument keys; the operations
// themselves live with their modules.
#include "shell/commands.h"

#include <string>

namespace kanvo {

namespace {

std::string restart_jianying() { return "当前系统暂不支持自动重启剪映，请手动重启。"; }

}  // namespace

void register_shell_commands(bridge::CommandRegistry& registry) {
  registry.add("restart_jianying", &restart_jianying);
}

}  // namespace kanvo
