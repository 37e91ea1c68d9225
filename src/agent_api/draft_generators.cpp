/*
 * Adapts the template libraries to the callable slots that the job queue and the routes hold. The
 * lambdas capture nothing: they pass the call's arguments on and convert the answer to the type
 * the slot returns. Library errors travel through unchanged as failed results. The two public
 * functions share no state and can be called in either order.
 */
#include "agent_api/draft_generators.h"

#include <string>
#include <utility>

#include "hot_template_library/hot_template_generation.h"
#include "video_template_library/draft_engine_command.h"
#include "video_template_library/video_template_job.h"
#include "video_template_library/video_template_preview.h"

namespace kanvo::agent_api {
namespace {

// Answers and stored results are written with their keys in ascending order.
Result<Json> sorted_outcome(Result<OrderedJson> outcome) {
  // A failed result holds no value to convert, so its error is moved on first.
  if (!outcome) return fail(std::move(outcome.error()));
  return Json(*outcome);
}

AgentApiResponse preview_json(video_template_library::RouteAnswer answer) {
  return JsonAnswer{static_cast<std::uint16_t>(answer.status), std::move(answer.body)};
}

}  // namespace

JobGenerators draft_generators() {
  JobGenerators generators;
  // This generator takes the parsed request, while the other two take the request as JSON text;
  // execute_ai_editing_request serialises it for them.
  generators.video_template = [](const AppHandle& app, const AgentContextHandle& context, const Json& request) {
    return video_template_library::generate_video_template_from_agent_api(&app, context, request);
  };
  generators.template_designer = [](const AppHandle& app, const AgentContextHandle& context, const std::string& body) {
    return sorted_outcome(video_template_library::generate_template_designer_from_agent_api(&app, context, body));
  };
  generators.hot_template = [](const AppHandle& app, const AgentContextHandle& context, const std::string& body) {
    return sorted_outcome(hot_template_library::generate_hot_template_from_agent_api(&app, context, body));
  };
  return generators;
}

// Sets just these three slots and leaves the rest of `routes` as it was. The page and the read
// take their arguments from the query, the save from the body.
void add_video_template_preview_routes(AgentApiRoutes& routes) {
  routes.video_template_preview = [](const AgentApiCall& call) -> AgentApiResponse {
    auto page = video_template_library::build_response(call.query);
    HtmlAnswer answer;
    answer.body = std::move(page.html);
    answer.status = static_cast<std::uint16_t>(page.status);
    return answer;
  };
  routes.video_template_analysis = [](const AgentApiCall& call) {
    return preview_json(video_template_library::analysis_data_response(call.query));
  };
  routes.save_video_template_analysis = [](const AgentApiCall& call) {
    return preview_json(video_template_library::save_analysis_request(call.body));
  };
}

}  // namespace kanvo::agent_api
