// The cover-template library as other folders reach it: where its index lies and the refresh
// that creates the library and returns its library object (the index file's content).
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"

namespace kanvo::cover_templates {

// cover-templates/cover-template-index.json in the application data folder; only computed.
std::filesystem::path cover_template_index_path();

// Until the library is built this succeeds with an empty library object ({"default_template_id":
// null, "templates": []}) and touches nothing.
Result<Json> ensure_cover_template_library(const AppHandle* app);

}  // namespace kanvo::cover_templates
