// The route table of the local agent API: the one place where method and path choose a handler.
// Rows are tested top to bottom and the first that holds serves the request; a page row whose
// handler gives nothing lets the search go on. The table serves the preflight, health and the
// two redirects itself; every other row is a slot that the handler's folder fills before the
// server starts (an empty slot is skipped, so its requests end at 404 "not_found").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent_api/agent_api_types.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"
#include "shell/agent_jobs.h"

namespace kanvo::agent_api {

// What a slot handler receives: the shared handles, the request split into route path and
// query (neither percent-decoded), and the service's bound port.
struct AgentApiCall {
  const AppHandle& app;
  const AgentContextHandle& context;
  const shell::AgentJobManager& jobs;
  std::string_view method;
  std::string_view route_path;
  std::string_view query;
  const HeaderMap& headers;
  const std::string& body;
  // Rows 3 and 4: the job id taken from the path.
  std::string_view job_id;
  std::uint16_t port = AGENT_API_PORT;
  // Whether the requesting peer has closed its connection; empty: never known to be gone.
  std::function<bool()> client_gone;

  // "http://127.0.0.1:{port}"
  std::string base_url() const { return agent_api_base_url(port); }
};

using RouteHandler = std::function<AgentApiResponse(const AgentApiCall&)>;
// Nothing: the page handler does not serve this path and the search goes on.
using PageHandler = std::function<std::optional<AgentApiResponse>(const AgentApiCall&)>;

// The slots, named by what they serve; the comments give the row, method and path.
struct AgentApiRoutes {
  RouteHandler cancel_job;                    // 3  POST /ai-editing/jobs/{id}/cancel
  RouteHandler read_job;                      // 4  GET  /ai-editing/jobs/{id}
  RouteHandler enqueue_job;                   // 5  POST /ai-editing/jobs
  RouteHandler status;                        // 6  GET  /status
  RouteHandler video_template_preview;        // 7  GET  /ai-editing/video-template/preview
  RouteHandler video_template_analysis;       // 8  GET  /ai-editing/video-template/analysis
  RouteHandler save_video_template_analysis;  // 9  POST /ai-editing/video-template/save-analysis
  PageHandler handwrite_preview_asset;        // 12 GET  /kanvo/handwrite-preview/...
  RouteHandler handwrite_preview_file;        // 13 GET  /ai-editing/handwrite-preview/api/file
  RouteHandler handwrite_preview_scenes;      // 14 GET  /ai-editing/handwrite-preview/api/scenes
  RouteHandler save_handwrite_preview;        // 15 POST /ai-editing/handwrite-preview/api/save
  PageHandler cover_template_asset;           // 16 GET  /kanvo/cover-templates/..., /kanvo/custom-cover-templates/...
  PageHandler workbench_asset;                // 17 GET  /ai-editing/workbench[/], /kanvo/..., /ai-editing/workbench/assets/...
  RouteHandler workbench_open;                // 18 POST /ai-editing/workbench/open
  RouteHandler workbench_task;                // 19 GET  /ai-editing/workbench/api/task
  RouteHandler workbench_media_analysis;      // 20 POST /ai-editing/workbench/api/media-analysis
  RouteHandler workbench_state;               // 21 POST /ai-editing/workbench/api/state
  RouteHandler workbench_layout_templates;    // 22 GET  /ai-editing/workbench/api/layout-templates
  RouteHandler pick_material_file;            // 23 POST /ai-editing/workbench/api/pick-material-file
  RouteHandler sucai_embeddings;              // 24 POST /sucai/embeddings
  RouteHandler build_sucai_embeddings;        // 25 POST /sucai/embeddings/build
  RouteHandler local_file;                    // 26 GET  /ai-editing/file
  RouteHandler hot_template_generate;         // 27 POST /hot-template/generate
  RouteHandler generate;                      // 28 POST /ai-editing/generate
  RouteHandler template_designer_generate;    // 29 POST /ai-editing/template-designer/generate
                                              // 30 POST /template-designer/generate
};

// {"ok": true, "port": port, "service": "velarino-agent-api"}
Json health_answer(std::uint16_t port);

// Serves one parsed request that passed the access checks. Never fails outward.
AgentApiResponse handle_agent_api_request(const AgentApiRoutes& routes, const AppHandle& app,
                                          const AgentContextHandle& context, const shell::AgentJobManager& jobs,
                                          const AgentApiRequest& request, std::uint16_t port,
                                          std::function<bool()> client_gone = {});

}  // namespace kanvo::agent_api
