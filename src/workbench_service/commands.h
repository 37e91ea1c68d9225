// The front-end command of the editing workbench service.
#pragma once

#include "bridge/bridge.h"

namespace kanvo::editing_workbench {

void register_workbench_service_commands(bridge::CommandRegistry& registry);

}  // namespace kanvo::editing_workbench
