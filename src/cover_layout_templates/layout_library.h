// Where the layout-template library lives and its scan. The library follows a base-folder rule
// of its own (app_data_base_dir); with the usual environment it lies inside the application
// data folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "cover_layout_templates/layout_analysis.h"

namespace kanvo::layout_templates {

// LOCALAPPDATA, APPDATA, USERPROFILE/AppData/Local, XDG_DATA_HOME, HOME/.local/share, the
// current folder, "." — the first that applies. A variable counts when set and valid UTF-8
// (empty included). Never fails; only computed.
std::filesystem::path app_data_base_dir();
// base + com.molan.tevani + layout
std::filesystem::path user_layout_template_dir();
// the library folder + layout-template-index.json
std::filesystem::path user_layout_template_index_path();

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
