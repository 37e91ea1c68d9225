// Generators that run the outside Python core on a plan the caller supplies: the generic
// draft-engine command and the template designer of the agent API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"

namespace kanvo::video_template_library {

// A path pasted by a user: white space trimmed, then every leading and trailing '"' removed.
std::string clean_quoted_path(std::string_view text);

// Stores the plan text as received in `draft-engine-<24 hex>.json` and runs the draft engine
// on it with the caller's options; the answer with the material usage noted.
Result<Json> generate_draft_with_new_engine(const AppHandle* app, const std::string& generation_plan_json,
                                            const std::string& draft_output_dir,
                                            const std::optional<std::string>& resource_root,
                                            const std::optional<std::string>& template_manifest,
                                            std::optional<bool> legacy_plan, std::optional<bool> overwrite);

// Stores the request's layout design in `<plan id>.layout_design.json` and has the core
// runner assemble a draft from it in the mode "template_designer".
Result<OrderedJson> generate_template_designer_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                              std::string_view body);

}  // namespace kanvo::video_template_library
