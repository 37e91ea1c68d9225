// The library scan's paths and the cover library's entry points, as other folders reach them.
#include "cover_layout_templates/layout_library.h"

#include <gtest/gtest.h>

#include "cover_layout_templates/cover_library.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::layout_templates {
namespace {

namespace fs = std::filesystem;

class LayoutLibraryTest : public testing::TempAppDirTest {};

TEST_F(LayoutLibraryTest, TheScanNamesTheLibraryFiles) {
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
