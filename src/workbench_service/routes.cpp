#include "workbench_service/routes.h"

#include <utility>

#include "engine_bridge/runtime_paths.h"
#include "workbench_service/handwrite_preview.h"
#include "workbench_service/material_picker.h"
#include "workbench_service/pages.h"
#include "workbench_service/media_analysis.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_view.h"

namespace kanvo::workbench_service {

namespace {

// The kit folder is resolved on every request, so pages installed into it take effect at once.
template <auto Handler, auto PublicDir>
std::optional<agent_api::AgentApiResponse> page(const agent_api::AgentApiCall& call) {
  auto answer = Handler(PublicDir(kanvo_agent_kit_dir(&call.app)), call.route_path);
  if (!answer) return std::nullopt;
  return agent_api::AgentApiResponse(std::move(*answer));
}

}  // namespace

void register_workbench_service_routes(agent_api::AgentApiRoutes& routes) {
  routes.handwrite_preview_asset = page<handwrite_preview_asset, handwrite_preview_public_dir>;
  routes.cover_template_asset = page<cover_template_asset, cover_template_public_dir>;
  routes.workbench_asset = page<asset, workbench_public_dir>;
  routes.handwrite_preview_file = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return handwrite_preview_file_response(call.query, editing_workbench_task_index_path());
  };
  routes.handwrite_preview_scenes = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return handwrite_preview_scenes_response(call.query, editing_workbench_task_index_path());
  };
  routes.save_handwrite_preview = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return save_handwrite_preview_response(call.body, editing_workbench_task_index_path());
  };
  // The body is not read; the connection waits for the user's answer.
  routes.pick_material_file = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return pick_workbench_material_file(call.app, call.client_gone);
  };
  // The registry path is resolved per request, so a changed data folder takes effect at once.
  routes.workbench_open = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return open_response(call.body, call.base_url(), editing_workbench_task_index_path());
  };
  routes.workbench_task = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return task_response(call.query, editing_workbench_task_index_path());
  };
  // The tool is looked up on every request, so one installed while the client runs is used.
  routes.workbench_media_analysis = [](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return media_analysis_response(call.query, editing_workbench_task_index_path(),
                                   engine_bridge::find_ffmpeg_tool("ffmpeg"));
  };
}

}  // namespace kanvo::workbench_service
