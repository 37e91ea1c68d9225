/*
 * Chooses the handler for a parsed request by splitting its target at the first '?', then testing
 * method and path in a fixed order. Preflight and health come first, then the job paths that carry
 * an id, a first list of exact paths, the two redirects and a second list that also holds prefix
 * rows. Order is part of the behaviour, because several prefixes overlap and the first answer
 * wins. Handlers are reached through pointers to members of the slot table, so the lists stay
 * constant while the slots can be filled or left empty. What nobody serves ends as 404.
 */
#include "agent_api/routes.h"

#include <utility>

#include <fmt/format.h>

namespace kanvo::agent_api {
namespace {

// The trailing slash keeps the plain "/ai-editing/jobs" out of the id branch; that path is an
// exact row of its own.
constexpr std::string_view kJobsPrefix = "/ai-editing/jobs/";
constexpr std::string_view kCancelSuffix = "/cancel";

// Every leading "/ai-editing/jobs/" goes: "/ai-editing/jobs//ai-editing/jobs/x" names "x".
std::string_view job_remainder(std::string_view path) {
  while (path.starts_with(kJobsPrefix)) path.remove_prefix(kJobsPrefix.size());
  return path;
}

enum class Method { Get, Post, Options, Other };

// The comparison is case-sensitive, so "get" becomes Other. No row has Other as its method, which
// sends such requests, HEAD among them, to the final 404.
Method method_of(std::string_view method) {
  if (method == "GET") return Method::Get;
  if (method == "POST") return Method::Post;
  if (method == "OPTIONS") return Method::Options;
  return Method::Other;
}

// One line of a list. `handler` and `page` are pointers to members: they name a slot, and the
// function in it is looked up in the routes object at each request. A row that sets `page` must
// pass nullptr for `handler`, since the handler is tested first.
struct Row {
  Method method;
  bool (*matches)(std::string_view path);
  // Exactly one of the two is used.
  RouteHandler AgentApiRoutes::*handler = nullptr;
  PageHandler AgentApiRoutes::*page = nullptr;
};

// Taking the literal as an array gives its length at compile time; N counts the closing NUL, hence
// N - 1. "/status" has N = 8 and compares 7 characters.
template <std::size_t N>
bool exact(std::string_view path, const char (&text)[N]) {
  return path == std::string_view(text, N - 1);
}

// The rows after the table's own ones (preflight, health, redirects), in their order.
// Rows 3 and 4 are handled before this list since they carry an id.
const Row kSlotRows[] = {
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/jobs"); }, &AgentApiRoutes::enqueue_job},
    {Method::Get, [](std::string_view p) { return exact(p, "/status"); }, &AgentApiRoutes::status},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/video-template/preview"); },
     &AgentApiRoutes::video_template_preview},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/video-template/analysis"); },
     &AgentApiRoutes::video_template_analysis},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/video-template/save-analysis"); },
     &AgentApiRoutes::save_video_template_analysis},
};

// Narrow prefixes must stay above the wide "/kanvo/" of the workbench row.
// "/kanvo/handwrite-preview/a.js" is offered to the handwrite page first and reaches the workbench
// page only if the first slot is empty or gives nothing.
const Row kLaterRows[] = {
    {Method::Get, [](std::string_view p) { return p.starts_with("/kanvo/handwrite-preview/"); }, nullptr,
     &AgentApiRoutes::handwrite_preview_asset},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/handwrite-preview/api/file"); },
     &AgentApiRoutes::handwrite_preview_file},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/handwrite-preview/api/scenes"); },
     &AgentApiRoutes::handwrite_preview_scenes},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/handwrite-preview/api/save"); },
     &AgentApiRoutes::save_handwrite_preview},
    {Method::Get,
     [](std::string_view p) {
       return p.starts_with("/kanvo/cover-templates/") || p.starts_with("/kanvo/custom-cover-templates/");
     },
     nullptr, &AgentApiRoutes::cover_template_asset},
    {Method::Get,
     [](std::string_view p) {
       // Both spellings of the workbench address are listed because the comparison is exact. Other
       // paths below it, such as "/ai-editing/workbench/api/task", do not match here and go on to
       // their own rows.
       return exact(p, "/ai-editing/workbench") || exact(p, "/ai-editing/workbench/") || p.starts_with("/kanvo/") ||
              p.starts_with("/ai-editing/workbench/assets/");
     },
     nullptr, &AgentApiRoutes::workbench_asset},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/workbench/open"); },
     &AgentApiRoutes::workbench_open},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/workbench/api/task"); },
     &AgentApiRoutes::workbench_task},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/workbench/api/media-analysis"); },
     &AgentApiRoutes::workbench_media_analysis},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/workbench/api/state"); },
     &AgentApiRoutes::workbench_state},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/workbench/api/layout-templates"); },
     &AgentApiRoutes::workbench_layout_templates},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/workbench/api/pick-material-file"); },
     &AgentApiRoutes::pick_material_file},
    {Method::Post, [](std::string_view p) { return exact(p, "/sucai/embeddings"); }, &AgentApiRoutes::sucai_embeddings},
    {Method::Post, [](std::string_view p) { return exact(p, "/sucai/embeddings/build"); },
     &AgentApiRoutes::build_sucai_embeddings},
    {Method::Get, [](std::string_view p) { return exact(p, "/ai-editing/file"); }, &AgentApiRoutes::local_file},
    {Method::Post, [](std::string_view p) { return exact(p, "/hot-template/generate"); },
     &AgentApiRoutes::hot_template_generate},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/generate"); }, &AgentApiRoutes::generate},
    {Method::Post, [](std::string_view p) { return exact(p, "/ai-editing/template-designer/generate"); },
     &AgentApiRoutes::template_designer_generate},
    {Method::Post, [](std::string_view p) { return exact(p, "/template-designer/generate"); },
     &AgentApiRoutes::template_designer_generate},
};

// Runs the first row of `rows` that serves the call; nothing when none does.
template <std::size_t N>
std::optional<AgentApiResponse> serve_rows(const Row (&rows)[N], const AgentApiRoutes& routes, Method method,
                                           const AgentApiCall& call) {
  for (const Row& row : rows) {
    // The path is compared without its query, so "/status?x=1" still matches the "/status" row.
    if (row.method != method || !row.matches(call.route_path)) continue;
    if (row.handler != nullptr) {
      const RouteHandler& handler = routes.*(row.handler);
      if (handler) return handler(call);
      // An empty std::function would throw when called, so an unfilled slot is passed over like a
      // row that did not match.
      continue;
    }
    const PageHandler& page = routes.*(row.page);
    if (!page) continue;
    // An empty result is the page's way of declining; an answer with status 404 is still an answer
    // and ends the search.
    if (auto answer = page(call)) return answer;
  }
  return std::nullopt;
}

}  // namespace

Json health_answer(std::uint16_t port) {
  return Json{{"ok", true}, {"port", port}, {"service", "velarino-agent-api"}};
}

AgentApiResponse handle_agent_api_request(const AgentApiRoutes& routes, const AppHandle& app,
                                          const AgentContextHandle& context, const shell::AgentJobManager& jobs,
                                          const AgentApiRequest& request, std::uint16_t port,
                                          std::function<bool()> client_gone) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::string_view route_path = target.substr(0, question);
  // Only the first '?' splits: "/a?b?c" gives the path "/a" and the query "b?c". Without one,
  // substr(0, npos) keeps the whole target as the path.
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const Method method = method_of(request.method);
  // The call holds references and views into `request` and the handles, not copies. A handler that
  // goes on working after it returns must copy what it needs.
  AgentApiCall call{app, context, jobs, request.method, route_path, query, request.headers, request.body, {}, port,
                    std::move(client_gone)};

  // Preflight is answered for every path, known or not, and before any slot is looked at.
  if (method == Method::Options) return JsonAnswer{204, nullptr};
  if (method == Method::Get && route_path == "/health") return JsonAnswer{200, health_answer(port)};

  if (route_path.starts_with(kJobsPrefix)) {
    const std::string_view rest = job_remainder(route_path);
    // Prefix and suffix may not overlap: "/ai-editing/jobs/cancel" names no job to cancel.
    const bool cancel_shape =
        route_path.size() >= kJobsPrefix.size() + kCancelSuffix.size() && route_path.ends_with(kCancelSuffix);
    if (method == Method::Post && cancel_shape && routes.cancel_job) {
      // The shape test looks at the full path and `rest` has lost its repeated prefixes, so the
      // two can differ. "/ai-editing/jobs/x/cancel" gives "x".
      // "/ai-editing/jobs//ai-editing/jobs/cancel" passes the shape test but leaves "cancel"
      // without a slash, which is then the id itself.
      call.job_id = rest.ends_with(kCancelSuffix) ? rest.substr(0, rest.size() - kCancelSuffix.size()) : rest;
      return routes.cancel_job(call);
    }
    // A read of ".../cancel" is no read: it reaches no other row either.
    if (method == Method::Get && !rest.ends_with(kCancelSuffix) && routes.read_job) {
      call.job_id = rest;
      return routes.read_job(call);
    }
  }
  if (auto answer = serve_rows(kSlotRows, routes, method, call)) return std::move(*answer);

  // The redirects must come before the later rows: "/kanvo/cover-templates" also starts with
  // "/kanvo/" and would otherwise be offered to the workbench page.
  if (method == Method::Get && route_path == "/kanvo/cover-templates") {
    return RedirectAnswer{fmt::format("{}/kanvo/cover-templates/", agent_api_base_url(port))};
  }
  if (method == Method::Get && route_path == "/kanvo/handwrite-preview") {
    return RedirectAnswer{fmt::format("{}/kanvo/handwrite-preview/", agent_api_base_url(port))};
  }
  if (auto answer = serve_rows(kLaterRows, routes, method, call)) return std::move(*answer);
  return short_error(404, "not_found");
}

}  // namespace kanvo::agent_api
