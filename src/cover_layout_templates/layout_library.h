// The scan of the layout-template library (its folders: layout_paths.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "cover_layout_templates/layout_analysis.h"
#include "cover_layout_templates/layout_paths.h"

namespace kanvo::layout_templates {

struct LayoutTemplateListResult {
  std::string layout_dir;
  std::string source_layout_dir;
  std::string index_file;
  std::string user_index_file;
  std::string agent_index_file;
  std::vector<LayoutTemplateRecord> templates;
  std::vector<std::string> warnings;
};

// Rescans the library and rewrites its index files. Until the library's scan is built this
// answers the library's paths with no templates, and writes nothing.
Result<LayoutTemplateListResult> scan_layout_templates_inner(bool write_layout_configs);

}  // namespace kanvo::layout_templates
