#include "cover_layout_templates/cover_library.h"

#include "base/paths.h"

namespace kanvo::cover_templates {

std::filesystem::path cover_template_index_path() {
  return app_data_dir() / "cover-templates" / "cover-template-index.json";
}

Result<Json> ensure_cover_template_library(const AppHandle* /*app*/) {
  return Json{{"default_template_id", nullptr}, {"templates", Json::array()}};
}

}  // namespace kanvo::cover_templates
