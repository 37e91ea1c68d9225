// Making video templates usable by an agent: saving the configuration pair of an installed
// template, and turning a JianyingPro preset folder into a local video template recorded in
// the local catalogue.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/app_handle.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library {

// Writes the pair of an installed template into video-templates/<slug>: the preset analysed
// afresh unless the configuration says it was reviewed, the title occupancies, the preset
// backup, the draft-template files carried over from the preset (which make it a replica).
Result<HotTemplateConfigResult> save_video_template_config(const AppHandle* app, std::string_view slug,
                                                           const std::optional<std::string>& template_name,
                                                           std::string_view template_dir,
                                                           std::string_view template_config_json);

// Analyses a preset folder into video-templates-local/<folder name>, backs the preset up there,
// decides replica or standard by the draft-template analysis and records the template in the
// local catalogue (one record per slug, the first `created_at` kept). Answers the record with
// its agent configuration.
Result<LocalHotTemplateRecord> save_local_preset_as_video_template(const AppHandle* app, std::string_view preset_dir,
                                                                   const std::optional<std::string>& template_name);

}  // namespace kanvo::video_template_library
