#include "cover_layout_templates/layout_library.h"

#include <system_error>

#include "base/paths.h"

namespace kanvo::layout_templates {

namespace fs = std::filesystem;

fs::path app_data_base_dir() {
  if (auto local = unicode_env("LOCALAPPDATA")) return *local;
  if (auto roaming = unicode_env("APPDATA")) return *roaming;
  if (auto profile = unicode_env("USERPROFILE")) return fs::path(*profile) / "AppData" / "Local";
  // Linux: the data-folder rule of the rest of the client (XDG data folder, then its default
  // under HOME), so the library stays inside the application data folder.
  if (auto xdg = unicode_env("XDG_DATA_HOME")) return *xdg;
  if (auto home = unicode_env("HOME")) return fs::path(*home) / ".local" / "share";
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (ec) return ".";
  return current;
}

fs::path user_layout_template_dir() { return app_data_base_dir() / "com.molan.tevani" / "layout"; }

fs::path user_layout_template_index_path() { return user_layout_template_dir() / "layout-template-index.json"; }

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
