// Where the layout library lives, and the library paths other folders publish.
#include "cover_layout_templates/layout_library.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cover_layout_templates/cover_library.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::layout_templates {
namespace {

namespace fs = std::filesystem;

struct BaseCase {
  std::string name;
  std::optional<std::string> local, appdata, profile, xdg, home;
  fs::path expected;  // empty: the current folder
  bool current_folder = false;
};

TEST(LayoutLibraryPaths, FollowsTheFirstUsableVariable) {
  const std::vector<BaseCase> cases = {
      {"LOCALAPPDATA first", "/l", "/a", "/p", "/x", "/h", "/l"},
      {"LOCALAPPDATA empty counts as set", "", "/a", std::nullopt, std::nullopt, "/h", ""},
      {"APPDATA", std::nullopt, "/a", "/p", "/x", "/h", "/a"},
      {"USERPROFILE", std::nullopt, std::nullopt, "/p", "/x", "/h", "/p/AppData/Local"},
      {"XDG_DATA_HOME before HOME", std::nullopt, std::nullopt, std::nullopt, "/x", "/h", "/x"},
      {"HOME alone", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/h", "/h/.local/share"},
      {"LOCALAPPDATA of invalid UTF-8 is unset", "/l\xff", std::nullopt, std::nullopt, std::nullopt, "/h",
       "/h/.local/share"},
      {"none: the current folder", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv local("LOCALAPPDATA", c.local);
    testing::ScopedEnv appdata("APPDATA", c.appdata);
    testing::ScopedEnv profile("USERPROFILE", c.profile);
    testing::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    testing::ScopedEnv home("HOME", c.home);
    const fs::path expected = c.current_folder ? fs::current_path() : c.expected;
    EXPECT_EQ(app_data_base_dir(), expected) << c.name;
    EXPECT_EQ(user_layout_template_dir(), expected / "com.molan.tevani" / "layout") << c.name;
    EXPECT_EQ(user_layout_template_index_path(),
              expected / "com.molan.tevani" / "layout" / "layout-template-index.json")
        << c.name;
  }
}

class LayoutLibraryTest : public testing::TempAppDirTest {};

TEST_F(LayoutLibraryTest, LiesInsideTheDataFolderAndItsScanNamesItsFiles) {
  {
    testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    testing::ScopedEnv no_appdata("APPDATA", std::nullopt);
    testing::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    // With only HOME set the library is a folder of the application data folder.
    EXPECT_EQ(user_layout_template_dir(), app_data_dir() / "layout");
  }
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->layout_dir, display_path(app_data() / "layout"));
  EXPECT_EQ(scanned->source_layout_dir, scanned->layout_dir);
  EXPECT_EQ(scanned->index_file, display_path(app_data() / "layout" / "layout-template-index.json"));
  EXPECT_EQ(scanned->user_index_file, scanned->index_file);
  EXPECT_EQ(scanned->agent_index_file, display_path(app_data() / "layout" / "layout-template-index.agent.json"));
  EXPECT_TRUE(scanned->templates.empty());
  EXPECT_TRUE(scanned->warnings.empty());

  EXPECT_EQ(cover_templates::cover_template_index_path(),
            app_data() / "cover-templates" / "cover-template-index.json");
  EXPECT_TRUE(cover_templates::ensure_cover_template_library(nullptr));
}

}  // namespace
}  // namespace kanvo::layout_templates
