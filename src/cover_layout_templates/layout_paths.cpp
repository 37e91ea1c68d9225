// The layout library's folders; see layout_paths.h.
#include "cover_layout_templates/layout_paths.h"

#include <system_error>

#include "base/environment.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

// Tries the variables in turn and returns at the first one that is set. With only HOME=/home/u set
// the result is /home/u/.local/share, which puts the library in
// /home/u/.local/share/com.molan.tevani/layout.
fs::path app_data_base_dir() {
  if (auto local = unicode_env("LOCALAPPDATA")) return fs::path(*local);
  if (auto roaming = unicode_env("APPDATA")) return fs::path(*roaming);
  if (auto profile = unicode_env("USERPROFILE")) return fs::path(*profile) / "AppData" / "Local";
  if (auto xdg = unicode_env("XDG_DATA_HOME")) return fs::path(*xdg);
  if (auto home = unicode_env("HOME")) return fs::path(*home) / ".local" / "share";
  std::error_code ec;
  // The error_code overload keeps a deleted or unreadable working directory from throwing; the
  // relative "." is the last resort then.
  fs::path current = fs::current_path(ec);
  return ec ? fs::path(".") : current;
}

fs::path user_layout_template_dir() { return app_data_base_dir() / "com.molan.tevani" / "layout"; }

fs::path layout_package_downloads_dir() {
  return app_data_base_dir() / "com.molan.tevani" / "downloads" / "layout-templates";
}

fs::path user_layout_template_index_path() { return user_layout_template_dir() / "layout-template-index.json"; }

}  // namespace kanvo::cover_layout_templates
