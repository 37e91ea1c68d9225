// The JSON answer of a workbench route is the agent API's own: a status and the body object.
#pragma once

#include "agent_api/agent_api_types.h"

namespace kanvo::workbench_service {

using JsonAnswer = agent_api::JsonAnswer;

}  // namespace kanvo::workbench_service
