// A data folder with a layout library in it: template folders written from small drafts, the
// index files read back, and the test seams reset after each test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_library.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates::test {

namespace fs = std::filesystem;

// One B-roll video and nothing else.
inline constexpr std::string_view kOneBrollDraft =
    R"({"materials": {"videos": [{"id": "b1", "name": "KANVO_BROLL 1", "type": "video"}]}, "tracks": []})";

class LayoutLibraryFixture : public kanvo::testing::TempAppDirTest {
 protected:
  void TearDown() override {
    set_layout_listing_hook_for_testing({});
    set_atomic_write_fault_for_testing({});
    TempAppDirTest::TearDown();
  }

  fs::path library() const { return app_data() / "layout"; }
  fs::path index_path() const { return library() / "layout-template-index.json"; }
  fs::path agent_index_path() const { return library() / "layout-template-index.agent.json"; }

  // A template folder with the draft and, when given, layout.json.
  fs::path make_template(std::string_view name, std::string_view layout = {},
                         std::string_view draft = kOneBrollDraft) const {
    const fs::path folder = library() / fs::path(std::string(name));
    kanvo::testing::write_file(folder / "preset_draft" / "draft_content.json", draft);
    if (!layout.empty()) kanvo::testing::write_file(folder / "layout.json", layout);
    return folder;
  }

  static Json read_json(const fs::path& path) {
    auto parsed = parse_json(kanvo::testing::read_file(path));
    EXPECT_TRUE(parsed) << path;
    return parsed ? *parsed : Json();
  }

  static std::vector<std::string> ids_of(const std::vector<LayoutTemplateRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.layout_id);
    return ids;
  }

  static std::vector<std::string> ids_of(const Json& templates) {
    std::vector<std::string> ids;
    for (const auto& t : templates) ids.push_back(t.value("layout_id", ""));
    return ids;
  }

  // Makes the listing come in name order, or its reverse.
  static void list_in_name_order(bool reversed) {
    set_layout_listing_hook_for_testing([reversed](std::vector<fs::path>& entries) {
      std::sort(entries.begin(), entries.end(), [reversed](const fs::path& a, const fs::path& b) {
        return reversed ? b.filename().native() < a.filename().native()
                        : a.filename().native() < b.filename().native();
      });
    });
  }
};

}  // namespace kanvo::cover_layout_templates::test
