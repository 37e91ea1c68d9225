// The agent's view of a hot template, `{slug}.template.json`: the enabled text slots with
// their budgets and original texts, the enabled media slots with their kinds and durations,
// the content-group hints and whether the template carries music. Pure functions.
#pragma once

#include <string_view>

#include "base/json.h"

namespace kanvo::hot_template_library {

// The whole file content for an analysis (any JSON value; a non-object gives the defaults).
Json hot_template_agent_config(const Json& analysis, std::string_view assembly_config_file);

Json hot_template_agent_text_slot(const Json& slot);
Json hot_template_agent_media_slot(const Json& slot);

}  // namespace kanvo::hot_template_library
