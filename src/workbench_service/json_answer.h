// The JSON answer of a workbench route is the agent API's own: a status and the body object.
#pragma once

#include "agent_api/agent_api_types.h"

namespace kanvo::editing_workbench {

using JsonAnswer = agent_api::JsonAnswer;

}  // namespace kanvo::editing_workbench
