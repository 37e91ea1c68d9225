// The draft generators of the video-template library and the hot-template library, as the job
// queue and the direct generation rows run them, and the rows of the video-template preview.
#pragma once

#include "agent_api/job_queue.h"
#include "agent_api/routes.h"

namespace kanvo::agent_api {

// The video-template, template-designer and hot-template generators.
JobGenerators draft_generators();

// Fills the rows of a video-template task's analysis: its review page, reading and saving.
void add_video_template_preview_routes(AgentApiRoutes& routes);

}  // namespace kanvo::agent_api
