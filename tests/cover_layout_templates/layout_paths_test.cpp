// The layout library's base folder: the order of the variables, empty and non-UTF-8 values.
#include "cover_layout_templates/layout_paths.h"

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::ScopedEnv;

// The first variable that is set decides the base folder; with none set it's the current folder.
// USERPROFILE and HOME name a home folder, so a fixed subfolder is appended to them, while the
// other three are used as they are.
TEST(LayoutPaths, BaseFolderTable) {
  const fs::path current = fs::current_path();
  struct Case {
    std::string name;
    std::optional<std::string> local, roaming, profile, xdg, home;
    fs::path expected;
  };
  // Set but empty still wins: LOCALAPPDATA "" gives an empty base, and the library path becomes
  // relative. A value that isn't UTF-8 is passed over, so "/l\xff" leads to /a.
  const std::vector<Case> cases = {
      {"LOCALAPPDATA first", "/l", "/a", "/u", "/x", "/h", "/l"},
      {"empty LOCALAPPDATA is set", "", "/a", "/u", "/x", "/h", ""},
      {"LOCALAPPDATA not UTF-8 counts as unset", "/l\xff", "/a", "/u", "/x", "/h", "/a"},
      {"APPDATA", std::nullopt, "/a", "/u", "/x", "/h", "/a"},
      {"USERPROFILE", std::nullopt, std::nullopt, "/u", "/x", "/h", "/u/AppData/Local"},
      {"XDG_DATA_HOME before HOME", std::nullopt, std::nullopt, std::nullopt, "/x", "/h", "/x"},
      {"HOME alone", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/h", "/h/.local/share"},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, current},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each guard restores its variable when the iteration ends, so no case sees another's values.
    ScopedEnv local("LOCALAPPDATA", c.local);
    ScopedEnv roaming("APPDATA", c.roaming);
    ScopedEnv profile("USERPROFILE", c.profile);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(app_data_base_dir(), c.expected);
    EXPECT_EQ(user_layout_template_dir(), c.expected / "com.molan.tevani" / "layout");
    EXPECT_EQ(user_layout_template_index_path(),
              c.expected / "com.molan.tevani" / "layout" / "layout-template-index.json");
  }
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
