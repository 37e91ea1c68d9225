// The front-end command of the editing workbench service.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::workbench_service {

void register_workbench_service_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::workbench_service
