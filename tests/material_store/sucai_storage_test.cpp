// The library base folder as storage.json records it, with every fallback to the default.
#include "material_store/sucai_storage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;

class SucaiStorageTest : public testing::TempAppDirTest {};

TEST_F(SucaiStorageTest, ReadsTheRecordedFolderOrFallsBackToTheDefault) {
  const fs::path fallback = app_data() / "sucai" / "libraries";
  EXPECT_EQ(default_sucai_libraries_dir(), fallback);
  EXPECT_EQ(sucai_storage_config_path(), app_data() / "sucai" / "storage.json");
  EXPECT_EQ(sucai_libraries_dir(), fallback);  // no file yet

  struct Case {
    std::string name;
    std::string file;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"recorded folder", R"({"library_base_dir":"/media/材料","updated_at":1})", "/media/材料"},
      {"quotes and white space", "{\"library_base_dir\":\" \\\"\\\"/x/ y\\\" \"}", "/x/ y"},
      {"trailing separator kept", R"({"library_base_dir":"/x/y/"})", "/x/y/"},
      {"relative path", R"({"library_base_dir":"x/y"})", fallback},
      {"home shorthand", R"({"library_base_dir":"~/Movies"})", fallback},
      {"blank", R"({"library_base_dir":"  "})", fallback},
      {"not a string", R"({"library_base_dir":5})", fallback},
      {"missing member", R"({"updated_at":1})", fallback},
      {"not an object", R"(["/x"])", fallback},
      {"not JSON", "{", fallback},
  };
  for (const auto& c : cases) {
    testing::write_file(sucai_storage_config_path(), c.file);
    EXPECT_EQ(sucai_libraries_dir(), c.expected) << c.name;
  }
}

TEST(SucaiStoragePath, NormalisesATypedFolderOrSaysWhy) {
  EXPECT_EQ(normalize_sucai_storage_path(" \"/a b\" ").value(), fs::path("/a b"));
  EXPECT_EQ(normalize_sucai_storage_path("\"\"").error(), "保存目录不能为空。");
  EXPECT_EQ(normalize_sucai_storage_path("Movies/x").error(), "请填写完整的保存目录路径。");
}

}  // namespace
}  // namespace kanvo::material_store
