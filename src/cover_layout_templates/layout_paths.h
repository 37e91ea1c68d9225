// Where the layout-template library lives: a base folder found by the library's own rule,
// then com.molan.tevani/layout. Paths are computed only; nothing is created here.
#pragma once

#include <filesystem>

namespace kanvo::cover_layout_templates {

// LOCALAPPDATA, APPDATA, USERPROFILE/AppData/Local, XDG_DATA_HOME, HOME/.local/share, the
// current folder, else "." — the first that applies. A variable counts when it holds valid
// UTF-8, even empty. HOME comes after XDG_DATA_HOME with the Linux data folder below it, so
// with only HOME set the library lies inside the application data folder.
std::filesystem::path app_data_base_dir();

std::filesystem::path user_layout_template_dir();
std::filesystem::path user_layout_template_index_path();
// base folder/com.molan.tevani/downloads/layout-templates: downloaded packages and staging.
std::filesystem::path layout_package_downloads_dir();

}  // namespace kanvo::cover_layout_templates
