// Template folder locators, the downloaded-template scan and the record helpers.
#include "video_template_library/template_folders.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "bridge/bridge_args.h"
#include "library_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

class TemplateFoldersTest : public kanvo::testing::TempAppDirTest {
 protected:
  fs::path root_dir() const { return app_data() / "video-templates"; }
  // Creates an empty preset_draft and no draft file, which is enough because the scan goes by the
  // folder alone.
  void preset(const fs::path& dir) { fs::create_directories(dir / "preset_draft"); }
};

// The data folders derive from the app data folder and the skill folders from the handle's
// resource_dir. Asking for a path must not create it, as the last two checks show.
TEST_F(TemplateFoldersTest, LocatorsComputePathsOnly) {
  const fs::path resources = root() / "res";
  fs::create_directories(resources / "kanvo-agent-kit");
  AppHandle app;
  app.resource_dir = resources;
  const fs::path kit = resources / "kanvo-agent-kit";
  EXPECT_EQ(video_template_data_dir(), app_data() / "video-templates");
  EXPECT_EQ(hot_template_data_dir(), app_data() / "hot-templates");
  EXPECT_EQ(video_template_skill_dir(&app), kit / "skills" / "kanvo-video-template-skill");
  EXPECT_EQ(hot_template_skill_dir(&app), kit / "skills" / "kanvo-hot-template-skill");
  EXPECT_EQ(template_designer_skill_dir(&app), kit / "skills" / "kanvo-template-designer-skill");
  EXPECT_FALSE(fs::exists(app_data() / "video-templates"));
  EXPECT_FALSE(fs::exists(kit / "skills"));
}

// For a child K of the root, the scan looks in the package folder K/K and accepts it, or a folder
// directly inside it, when that holds preset_draft. The key is K. Plain files and children without
// such a folder give no entry and no error.
TEST_F(TemplateFoldersTest, ScanOfACacheRoot) {
  const fs::path r = root_dir();
  write_file(r / "plain-file", "x");
  preset(r / "NoPackage");                       // preset_draft in the template folder only
  preset(r / "Direct" / "Direct");               // the package folder is the preset folder
  // A sibling without preset_draft, which the search must pass over to reach X.
  fs::create_directories(r / "Nested" / "Nested" / "empty");
  preset(r / "Nested" / "Nested" / "X");         // one level below the package folder
  // The manifest belongs to the package folder, not to the preset folder X, and it makes the entry
  // a "replica".
  write_file(r / "Nested" / "Nested" / "draft_template_manifest.json", "{}");
  preset(r / "Configured" / "Configured");
  write_file(r / "Configured" / "Configured.template.json", "{}");
  preset(r / "OuterManifest" / "OuterManifest");
  // One level too high: a manifest beside the package folder leaves the kind unset.
  write_file(r / "OuterManifest" / "draft_template_manifest.json", "{}");
  preset(r / "Replica" / "Replica");
  write_file(r / "Replica" / "Replica" / "draft_template_manifest.json", "{}");
  preset(r / "ManifestFolder" / "ManifestFolder");
  // A folder with the manifest's name does not count as a manifest, so this entry has no kind.
  fs::create_directories(r / "ManifestFolder" / "ManifestFolder" / "draft_template_manifest.json");
  fs::create_directories(r / "NoPreset" / "NoPreset" / "stuff");
  // A template folder reached through a link is followed.
  preset(root() / "elsewhere" / "Linked");
  // The key comes from the link's name, and the package folder is then elsewhere/Linked.
  fs::create_directory_symlink(root() / "elsewhere", r / "Linked");
  // A folder name that is not UTF-8.
  preset(r / "\xff" / "\xff");

  const auto scan = scan_template_install_cache(r, "视频模板");
  ASSERT_TRUE(scan) << scan.error();
  struct Expect {
    std::string key;
    fs::path template_path;
    std::optional<std::string> config_path;
    std::optional<std::string> kind;
  };
  const std::vector<Expect> expected = {
      {"Direct", r / "Direct" / "Direct", std::nullopt, std::nullopt},
      {"Nested", r / "Nested" / "Nested" / "X", std::nullopt, "replica"},
      {"Configured", r / "Configured" / "Configured", (r / "Configured" / "Configured.template.json").string(),
       std::nullopt},
      {"OuterManifest", r / "OuterManifest" / "OuterManifest", std::nullopt, std::nullopt},
      {"Replica", r / "Replica" / "Replica", std::nullopt, "replica"},
      {"ManifestFolder", r / "ManifestFolder" / "ManifestFolder", std::nullopt, std::nullopt},
      {"Linked", r / "Linked" / "Linked", std::nullopt, std::nullopt},
      {"\xef\xbf\xbd", r / "\xff" / "\xff", std::nullopt, std::nullopt},
  };
  // Together with the lookups below, the equal size rules out entries nobody expected; the order
  // of the entries plays no part.
  EXPECT_EQ(scan->size(), expected.size());
  for (const auto& e : expected) {
    const auto it = scan->find(e.key);
    ASSERT_NE(it, scan->end()) << e.key;
    EXPECT_EQ(it->second.template_path, display_path(e.template_path)) << e.key;
    EXPECT_EQ(it->second.config_path, e.config_path) << e.key;
    EXPECT_EQ(it->second.template_kind, e.kind) << e.key;
  }
  EXPECT_EQ(scan->count("plain-file"), 0u);
  EXPECT_EQ(scan->count("NoPackage"), 0u);
  EXPECT_EQ(scan->count("NoPreset"), 0u);
  // Invalid bytes in the path become U+FFFD in the text as well.
  EXPECT_EQ(scan->at("\xef\xbf\xbd").template_path,
            display_path(r) + "/\xef\xbf\xbd/\xef\xbf\xbd");

  // Checks the text sent over the bridge: an unset optional is written as null instead of being
  // left out, and the keys keep this order.
  const auto answer = bridge::answer_text(scan->at("Nested"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "{\"template_path\":\"" + (r / "Nested" / "Nested" / "X").string() +
                         "\",\"config_path\":null,\"template_kind\":\"replica\"}");
}

// Both roots give success with an empty result, so a first start without downloads is no error.
// The file is written at the same path only after the first scan.
TEST_F(TemplateFoldersTest, MissingRootOrFileRootIsEmpty) {
  auto missing = scan_template_install_cache(root_dir(), "视频模板");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  write_file(root_dir(), "not a folder");
  auto file = scan_template_install_cache(root_dir(), "视频模板");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
}

// A record has its preset if its template folder exists or if the backup folder stands beside its
// configuration: cfg/s.template.json is matched by cfg/s.
TEST_F(TemplateFoldersTest, RecordHasPreset) {
  const fs::path lib = app_data() / "video-templates-local";
  struct Case {
    const char* name;
    bool template_dir;
    bool slug_folder_beside_config;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"template folder", true, false, true},
      {"only the backup beside the configuration", false, true, true},
      {"both gone", false, false, false},
  };
  for (const auto& c : cases) {
    // Clears the folders of the previous case, which would otherwise make "both gone" answer true.
    fs::remove_all(app_data());
    auto record = test::record_in(lib, "s");
    record.template_dir = (lib / "gone-or-here").string();
    record.template_config_file = (lib / "cfg" / "s.template.json").string();
    if (c.template_dir) fs::create_directories(lib / "gone-or-here");
    if (c.slug_folder_beside_config) fs::create_directories(lib / "cfg" / "s");
    EXPECT_EQ(local_template_record_has_preset(record), c.expected) << c.name;
  }
  auto bare = test::record_in(lib, "s");
  bare.template_dir = "";
  bare.template_config_file = "s.template.json";  // no parent folder
  // A decoy: lib/s exists, but a configuration path without a parent gives no folder to look in,
  // so the answer must stay false.
  fs::create_directories(lib / "s");
  EXPECT_FALSE(local_template_record_has_preset(bare));
}

// The loader accepts valid JSON of other types than an object and answers null for whatever it
// cannot read or parse. A caller cannot tell a missing file from a broken one.
TEST_F(TemplateFoldersTest, LoadConfigAnswersAnyJsonOrNull) {
  const fs::path dir = app_data() / "cfg";
  write_file(dir / "empty.json", "");
  write_file(dir / "broken.json", "{\"a\":");
  write_file(dir / "list.json", "[1,\"x\"]");
  write_file(dir / "object.json", "{\"b\":1,\"a\":2}");
  fs::create_directories(dir / "folder.json");
  struct Case {
    const char* file;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"missing.json", nullptr},         {"empty.json", nullptr},
      {"broken.json", nullptr},          {"folder.json", nullptr},
      {"list.json", Json::array({1, "x"})}, {"object.json", Json{{"a", 2}, {"b", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_local_hot_template_config((dir / c.file).string()), c.expected) << c.file;
  }
  // The explicit length keeps the NUL byte; without it the string would end at "a". No file can
  // have such a path, and the answer is null again.
  EXPECT_TRUE(load_local_hot_template_config(std::string("a\0b", 3)).is_null());
}

}  // namespace
}  // namespace kanvo::video_template_library
