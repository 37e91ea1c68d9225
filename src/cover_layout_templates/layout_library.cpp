#include "cover_layout_templates/layout_library.h"

#include "base/paths.h"

namespace kanvo::layout_templates {

namespace fs = std::filesystem;

Result<LayoutTemplateListResult> scan_layout_templates_inner(bool /*write_layout_configs*/) {
  const fs::path dir = user_layout_template_dir();
  LayoutTemplateListResult result;
  result.layout_dir = display_path(dir);
  result.source_layout_dir = result.layout_dir;
  result.index_file = display_path(user_layout_template_index_path());
  result.user_index_file = result.index_file;
  result.agent_index_file = display_path(dir / "layout-template-index.agent.json");
  return result;
}

}  // namespace kanvo::layout_templates
