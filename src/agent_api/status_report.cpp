/*
 * Answers a status request with one flat JSON object. The handler takes the lock on the shared
 * agent context, starts from the folder report and adds context fields, the FFmpeg and Python core
 * states and a nested table of local addresses. Those addresses are all built from the base URL of
 * the call. A missing context and a failed lock both give the same kind of 500 answer.
 */
#include "agent_api/status_report.h"

#include <string>
#include <string_view>

#include "agent_api/agent_context_commands.h"
#include "agent_api/agent_paths.h"
#include "base/guarded.h"
#include "base/text.h"
#include "engine_bridge/python_core.h"
#include "engine_bridge/runtime_status.h"
#include "shell/agent_context.h"

namespace kanvo::agent_api {

namespace {

// The placeholders in braces stay literally in the addresses, for the agent to fill.
Json local_api_addresses(const std::string& base) {
  const auto at = [&base](std::string_view path) { return base + std::string(path); };
  Json out = Json::object();
  out["cover_template_preview_url"] = at("/kanvo/cover-templates/");
  out["editing_workbench_open_url"] = at("/ai-editing/workbench/open");
  out["editing_workbench_url"] = at("/kanvo/{task_id}");
  out["editing_workbench_url_format"] = at("/kanvo/{task_id}");
  out["handwrite_preview_url_format"] = at("/kanvo/handwrite-preview/?task_id={task_id}");
  out["job_url_format"] = at("/ai-editing/jobs/{job_id}");
  out["jobs_url"] = at("/ai-editing/jobs");
  out["sucai_build_embeddings_url"] = at("/sucai/embeddings/build");
  out["sucai_embeddings_url"] = at("/sucai/embeddings");
  out["template_designer_generate_url"] = at("/ai-editing/template-designer/generate");
  return out;
}

}  // namespace

AgentApiResponse status_report(const AgentApiCall& call) {
  if (!call.context) return short_error(500, std::string(shell::kAgentContextLockBroken));
  auto locked = call.context->lock(shell::kAgentContextLockBroken);
  if (!locked) return short_error(500, std::move(locked.error()));
  // Points into the guarded object, so locked has to stay alive until the last context field has
  // been read.
  const shell::AgentApiRuntimeContext& context = **locked;

  const std::string base = call.base_url();
  // The folder report is the starting object; a key assigned below replaces one of the same name
  // in it.
  Json report = agent_folder_report(&call.app);
  report["ai_editing_enabled"] = context.ai_editing_enabled;
  report["ai_preset_index"] = context.ai_preset_index;
  report["api_base_urls"] = context.api_base_urls;
  // Only whether a token is present goes into the answer, not the token; one made up of blanks
  // counts as not signed in.
  report["authenticated"] = !trim_unicode(context.auth_token).empty();
  report["draft_output_dir"] = context.draft_output_dir;
  // Checked anew for each request, so a folder removed since the last one shows up here.
  report["draft_output_dir_exists"] = draft_output_dir_exists(context.draft_output_dir);
  report["editing_workbench_url"] = base + "/kanvo/{task_id}";
  report["ffmpeg"] = engine_bridge::ffmpeg_runtime_status_value();
  report["local_api"] = local_api_addresses(base);
  report["ok"] = true;
  report["port"] = call.port;
  report["python_core"] = engine_bridge::core_status(&call.app);
  report["service"] = "velarino-agent-api";
  return JsonAnswer{200, std::move(report)};
}

}  // namespace kanvo::agent_api
