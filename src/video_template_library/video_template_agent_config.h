// The agent's view of a video template, `{slug}.template.json`: only what an AI agent needs to
// write titles and subtitles (enabled title slots, usable subtitle styles, highlight and
// secondary-subtitle rules, sample texts and character budgets). Everything the draft engine
// needs stays in the assembly file it names. Pure functions: nothing here reads the disk.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kanvo::video_template_library {

// The whole file content for an analysis (any JSON value; a non-object gives the defaults).
Json video_template_agent_config(const Json& analysis, std::string_view assembly_config_file);

// One title slot reduced to what the agent reads.
Json video_template_agent_slot(const Json& slot);

// One subtitle style group with its enabled variants reduced.
Json video_template_agent_style_group(const Json& group);

// "full_video" for "full", "full_length" or "full_video" (trimmed, any ASCII case), else
// "native"; `value` may be absent.
std::string normalize_title_template_duration_mode(const Json* value);

}  // namespace kanvo::video_template_library
