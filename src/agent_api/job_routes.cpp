// The job rows of the route table: enqueue, read, cancel, generate and wait, and the direct
// generation rows that bypass the queue.
#include "agent_api/job_routes.h"

#include <fmt/format.h>

namespace kanvo::agent_api {
namespace {

constexpr std::string_view kNotCancellable = "任务已开始执行，当前版本不能安全中止正在写入的草稿。";

// The body as a JSON object, or the 400 answer.
std::variant<Json, AgentApiResponse> request_object(const std::string& body) {
  auto value = parse_json(body);
  if (!value) return short_error(400, fmt::format("解析 Agent JSON 失败：{}", value.error()));
  if (!value->is_object()) return short_error(400, "请求必须是 JSON object。");
  return std::move(*value);
}

// The answer is 202 because the job is only stored and perhaps started; its outcome has to be read
// later through the job_id in the returned JSON.
AgentApiResponse enqueue_row(const JobQueue& queue, const AgentApiCall& call) {
  auto request = request_object(call.body);
  if (auto* refused = std::get_if<AgentApiResponse>(&request)) return std::move(*refused);
  auto job = queue.enqueue(std::get<Json>(request), call.app, call.context);
  if (!job) return short_error(500, std::move(job.error()));
  return JsonAnswer{202, std::move(*job)};
}

AgentApiResponse read_row(const JobQueue& queue, const AgentApiCall& call) {
  auto job = queue.status(call.job_id);
  if (!job) return short_error(500, std::move(job.error()));
  if (!*job) return short_error(404, "job_not_found");
  return JsonAnswer{200, std::move(**job)};
}

// A false from cancel says only that nothing was cancelled. The job is therefore read afterwards,
// both to answer 404 for an unknown id before the 409 and to show the state after the
// cancellation.
AgentApiResponse cancel_row(const JobQueue& queue, const AgentApiCall& call) {
  auto cancelled = queue.cancel(call.job_id);
  if (!cancelled) return short_error(409, std::move(cancelled.error()));
  auto job = queue.status(call.job_id);
  if (!job) return short_error(409, std::move(job.error()));
  if (!*job) return short_error(404, "job_not_found");
  // Only a queued job can be cancelled; a running or finished one is left as it is.
  if (!*cancelled) return short_error(409, std::string(kNotCancellable));
  return JsonAnswer{200, std::move(**job)};
}

// Queues the request like enqueue_row, then holds the calling thread in wait_for_result until the
// job has an outcome or the configured wait_deadline, 1800 seconds by default, has passed.
AgentApiResponse generate_row(const JobQueue& queue, const AgentApiCall& call) {
  auto request = request_object(call.body);
  if (auto* refused = std::get_if<AgentApiResponse>(&request)) return std::move(*refused);
  auto job = queue.enqueue(std::get<Json>(request), call.app, call.context);
  if (!job) return long_error(500, std::move(job.error()));
  const std::string id(json_str(*job, "job_id").value_or(""));
  auto result = queue.wait_for_result(id);
  if (result) return JsonAnswer{200, std::move(*result)};
  // A missing result can mean a failed job or one that is still going, so the state is read again.
  // Queued or running gives 202 with the id, so that the caller can go on polling; any other
  // state, a failed read or a vanished row falls through to the 400 below.
  if (auto again = queue.status(id); again && *again) {
    const Json* state = json_get(**again, "status");
    if (state != nullptr && state->is_string() && (*state == "queued" || *state == "running")) {
      return JsonAnswer{202, Json{{"ok", true}, {"job_id", id}, {"status", *state}}};
    }
  }
  const std::string& error = result.error();
  return JsonAnswer{400, Json{{"ok", false}, {"error", error}, {"message", error}, {"job_id", id}}};
}

// Runs the generator on the calling thread with the raw body, so no job row is written, the
// queue's limits do not apply and malformed JSON is left for the generator to report.
RouteHandler direct_row(JobGenerators::TextGenerator generator) {
  return [generator = std::move(generator)](const AgentApiCall& call) -> AgentApiResponse {
    auto value = generator(call.app, call.context, call.body);
    if (!value) return long_error(400, std::move(value.error()));
    return JsonAnswer{200, std::move(*value)};
  };
}

}  // namespace

// Each handler holds a share of the config and builds a short-lived JobQueue around the call's own
// job manager, so no queue object outlives a request.
void add_job_routes(AgentApiRoutes& routes, std::shared_ptr<const JobQueueConfig> config) {
  auto with_queue = [config](AgentApiResponse (*row)(const JobQueue&, const AgentApiCall&)) -> RouteHandler {
    return [config, row](const AgentApiCall& call) { return row(JobQueue(call.jobs, config), call); };
  };
  routes.enqueue_job = with_queue(&enqueue_row);
  routes.read_job = with_queue(&read_row);
  routes.cancel_job = with_queue(&cancel_row);
  routes.generate = with_queue(&generate_row);
  // A generator this build lacks leaves its direct row empty: the request ends at 404.
  if (config->generators.hot_template) routes.hot_template_generate = direct_row(config->generators.hot_template);
  // The video_template generator gets no direct row here; it is reached through a job's mode.
  if (config->generators.template_designer) {
    routes.template_designer_generate = direct_row(config->generators.template_designer);
  }
}

}  // namespace kanvo::agent_api
