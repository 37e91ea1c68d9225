#include "workbench_service/routes.h"

#include <utility>

#include "engine_bridge/runtime_paths.h"
#include "workbench_service/media_analysis.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_view.h"

namespace kanvo::editing_workbench {

void register_workbench_service_routes(agent_api::AgentApiRoutes& routes) {
  // The registry path is resolved per request, so a changed data folder takes effect at once.
  routes.workbench_open = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    JsonAnswer answer = open_response(call.body, call.base_url(), editing_workbench_task_index_path());
    return agent_api::JsonAnswer{answer.status, std::move(answer.value)};
  };
  routes.workbench_task = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    JsonAnswer answer = task_response(call.query, editing_workbench_task_index_path());
    return agent_api::JsonAnswer{answer.status, std::move(answer.value)};
  };
  // The tool is looked up on every request, so one installed while the client runs is used.
  routes.workbench_media_analysis = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    JsonAnswer answer =
        media_analysis_response(call.query, editing_workbench_task_index_path(), python_core::find_ffmpeg_tool("ffmpeg"));
    return agent_api::JsonAnswer{answer.status, std::move(answer.value)};
  };
}

}  // namespace kanvo::editing_workbench
