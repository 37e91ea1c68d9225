// Making hot templates usable by an agent: saving the configuration pair of an installed
// template, turning a preset folder into a local hot template, and the local library's
// listing and removal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/app_handle.h"
#include "video_template_library/local_library.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::hot_template_library {

using video_template_library::HotTemplateConfigResult;
using video_template_library::LocalHotTemplateListResult;
using video_template_library::LocalHotTemplateRecord;

// Writes the pair of an installed template into hot-templates/<slug> from the configuration
// the front end sends, with its music and text groups filled in where due, and backs up the
// template's preset beside it.
Result<HotTemplateConfigResult> save_hot_template_config(const AppHandle* app, std::string_view slug,
                                                         const std::optional<std::string>& template_name,
                                                         std::string_view template_dir,
                                                         std::string_view template_config_json);

// Analyses a preset folder into hot-templates-local/<folder name>, backs the preset up there and
// records the template in the local catalogue (one record per slug, the first `created_at`
// kept). Answers the record with its agent configuration.
Result<LocalHotTemplateRecord> save_local_preset_as_hot_template(const AppHandle* app, std::string_view preset_dir,
                                                                 const std::optional<std::string>& template_name);

extern const video_template_library::LocalTemplateLibrary kLocalHotTemplates;

LocalHotTemplateListResult list_local_hot_templates(const AppHandle* app);
Result<LocalHotTemplateListResult> delete_local_hot_template(std::string_view slug);

}  // namespace kanvo::hot_template_library
