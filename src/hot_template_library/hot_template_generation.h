// Hot-template generation: the agent's plan with four keys set, written to the request folder
// and run by the draft engine, from the front-end command or the agent API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"

namespace kanvo::hot_template_library {

// Writes `<plan id>.generation_plan.json` (compact, keys sorted) and runs the engine with the
// template folder as resource root; the engine's result with the material usage noted.
Result<Json> generate_hot_template_draft_with_python_core(const AppHandle* app, const std::string& template_dir,
                                                          const std::string& template_config_file,
                                                          const std::string& draft_output_dir,
                                                          const std::string& generation_plan_json,
                                                          const std::optional<std::string>& request_id);

// The agent road: the body's template, plan and request id, the drafts folder from the body or
// the context (copied under its lock, released before anything runs). {draft, ok, request_id}.
Result<OrderedJson> generate_hot_template_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                         std::string_view body);

}  // namespace kanvo::hot_template_library
