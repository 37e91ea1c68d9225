/*
 * Binds the command name list_recent_workbench_tasks to the service function of the same name and
 * passes its optional limit through unchanged.
 */
#include "workbench_service/commands.h"

#include <cstdint>
#include <optional>

#include "workbench_service/task_registry.h"

namespace kanvo::workbench_service {

void register_workbench_service_commands(bridge::CommandRegistry& registry) {
  registry.add("list_recent_workbench_tasks", {"limit"},
               [](std::optional<std::uint64_t> limit) { return list_recent_workbench_tasks(limit); });
}

}  // namespace kanvo::workbench_service
