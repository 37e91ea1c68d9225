// Listing and removal of the local video-template library.
#include "video_template_library/local_library.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "library_fixture.h"
#include "support/temp_app_dir.h"
#include "video_template_library/template_folders.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using test::identity_of;
using test::record_in;

// Checks listing and removal against real folders and a real index file in a temporary app folder.
// A test builds records with current(), saves them with store(), changes something on disk, then
// lists or deletes and compares the answer with the catalogue read back. Comparing identity_of()
// before and after tells a rewrite from no write, since replacing the file changes its inode even
// when the bytes stay equal. The fixture's kit folder matches what current() puts into records, so
// a listing has nothing to update until a test makes a difference.
class LocalLibraryTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base comes first because root() needs its temporary folder, and the kit folder has to be
    // set before current() can derive any texts from it.
    kanvo::testing::TempAppDirTest::SetUp();
    move_kit_to(root() / "res");
  }
  void TearDown() override {
    // The fault hook outlives a single test, so it is cleared here even when a test stopped early;
    // otherwise writes in later tests would fail too.
    set_atomic_write_fault_for_testing({});
    kanvo::testing::TempAppDirTest::TearDown();
  }

  void move_kit_to(const fs::path& resources) {
    fs::create_directories(resources / "kanvo-agent-kit");
    app_.resource_dir = resources;
  }
  fs::path library() const { return app_data() / "video-templates-local"; }
  fs::path index() const { return library() / "index.json"; }
  // Computed at the time of the call, so the result follows a later move_kit_to(). It needs
  // resource_dir to be set.
  std::string kit_text() const { return display_path(*app_.resource_dir / "kanvo-agent-kit"); }
  std::string skill_text() const { return display_path(video_template_skill_dir(&app_)); }

  // A record whose template folder exists, with the current folders and kind.
  LocalHotTemplateRecord current(const std::string& slug, std::uint64_t updated_at = 100) {
    auto r = record_in(library(), slug, updated_at);
    // The folder is created as a side effect. A test that wants a record without a folder has to
    // remove it after this call.
    fs::create_directories(library() / slug);
    r.tool_dir = kit_text();
    r.skill_dir = skill_text();
    return r;
  }
  void store(const std::vector<LocalHotTemplateRecord>& records) {
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(write_local_video_template_index(records));
  }
  // Joining in list order lets one string comparison check membership, count and order together.
  static std::string slugs(const std::vector<LocalHotTemplateRecord>& records) {
    std::string out;
    for (const auto& r : records) out += (out.empty() ? "" : ",") + r.slug;
    return out;
  }

  AppHandle app_;
};

TEST_F(LocalLibraryTest, ListingKeepsRecordsWithTheirPresetAndDropsOthers) {
  auto kept_by_backup = current("backup");
  fs::remove_all(library() / "backup");
  kept_by_backup.template_dir = (root() / "moved-away").string();
  // Neither the template folder nor the configuration file of this record exists. What is on disk
  // is the folder cfg/backup, next to where the configuration would be, and that is enough to keep
  // the record.
  kept_by_backup.template_config_file = (root() / "cfg" / "backup.template.json").string();
  fs::create_directories(root() / "cfg" / "backup");
  auto dropped = current("gone");
  fs::remove_all(library() / "gone");
  store({current("a"), dropped, kept_by_backup});

  const auto listed = list_local_video_templates(&app_);
  EXPECT_EQ(slugs(listed.templates), "a,backup");
  // The dropped record is gone from the stored catalogue as well, not just from the answer.
  EXPECT_EQ(slugs(read_local_video_template_index().templates), "a,backup");
  // Nothing on disk is removed for a dropped record.
  EXPECT_TRUE(fs::exists(root() / "cfg" / "backup"));
}

TEST_F(LocalLibraryTest, ListingRewritesOnlyWhenSomethingChanged) {
  struct Case {
    const char* name;
    std::function<void(std::vector<LocalHotTemplateRecord>&)> arrange;
    bool rewritten;
  };
  // Before arrange runs, record 0 is "new" and record 1 is "old". Wrong order alone causes no
  // write, because the answer is sorted in memory. "replica" counts as wrong here since there is
  // no manifest on disk.
  const std::vector<Case> cases = {
      {"nothing to change", [](auto&) {}, false},
      {"stored out of order", [](auto& r) { std::swap(r[0], r[1]); }, false},
      {"old kit folder", [](auto& r) { r[1].tool_dir = "/old/kit"; }, true},
      {"old skill folder", [](auto& r) { r[0].skill_dir = "/old/kit/skills/x"; }, true},
      {"stored configuration", [](auto& r) { r[0].template_config = Json::object(); }, true},
      {"wrong kind", [](auto& r) { r[0].template_kind = "replica"; }, true},
      {"empty kind", [](auto& r) { r[0].template_kind = ""; }, true},
  };
  for (const auto& c : cases) {
    // This has to come before current(), which creates the template folders again, and it removes
    // the catalogue of the previous case.
    fs::remove_all(library());
    std::vector<LocalHotTemplateRecord> records = {current("new", 200), current("old", 100)};
    c.arrange(records);
    if (std::any_of(records.begin(), records.end(), [](auto& r) { return !r.template_config.is_null(); })) {
      // The writers never store a configuration, so write the file by hand.
      store(records);
      std::string text = read_file(index());
      // The first match belongs to the first record, the one the case marked. If the key were not
      // found, insert would throw.
      const auto at = text.find("\"template_kind\"");
      text.insert(at, "\"template_config\": {\"a\": 1},\n      ");
      write_file(index(), text);
    } else {
      store(records);
    }
    // Taken after all preparation, so a difference later can come only from the listing.
    const auto before = identity_of(index());
    const auto listed = list_local_video_templates(&app_);
    EXPECT_EQ(slugs(listed.templates), "new,old") << c.name;
    EXPECT_EQ(identity_of(index()) != before, c.rewritten) << c.name;
    if (c.rewritten) {
      const auto stored = read_local_video_template_index().templates;
      EXPECT_EQ(slugs(stored), "new,old") << c.name;
      EXPECT_EQ(read_file(index()).find("\"template_config\""), std::string::npos) << c.name;
      for (const auto& r : stored) {
        EXPECT_EQ(r.tool_dir, kit_text()) << c.name;
        EXPECT_EQ(r.skill_dir, skill_text()) << c.name;
        EXPECT_EQ(r.template_kind, "standard") << c.name;
      }
      // A second listing writes nothing.
      const auto settled = identity_of(index());
      list_local_video_templates(&app_);
      EXPECT_EQ(identity_of(index()), settled) << c.name;
    }
  }
}

TEST_F(LocalLibraryTest, KitFolderMoveRewritesEveryRecordOnce) {
  store({current("a"), current("b")});
  // The records were stored with the previous kit path, so both are out of date from here on.
  move_kit_to(root() / "moved");
  const auto listed = list_local_video_templates(&app_);
  for (const auto& r : listed.templates) {
    EXPECT_EQ(r.tool_dir, display_path(root() / "moved" / "kanvo-agent-kit"));
    // The skill path is spelled out instead of calling skill_text(), so a change in how it is
    // derived would show up here.
    EXPECT_EQ(r.skill_dir, display_path(root() / "moved" / "kanvo-agent-kit" / "skills" / "kanvo-video-template-skill"));
  }
  const auto stored = read_local_video_template_index().templates;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].tool_dir, display_path(root() / "moved" / "kanvo-agent-kit"));
  const auto settled = identity_of(index());
  list_local_video_templates(&app_);
  // The first listing brought the stored paths up to date, so the second finds no difference and
  // leaves the file alone.
  EXPECT_EQ(identity_of(index()), settled);
}

TEST_F(LocalLibraryTest, KindFollowsTheManifestOnDisk) {
  auto by_config = current("cfgdir");
  // The configuration lies outside the template folder, so this record tests a manifest found next
  // to the configuration file, while "a" tests one inside the template folder.
  by_config.template_config_file = (root() / "cfg" / "cfgdir.template.json").string();
  store({current("a"), by_config});

  // An empty JSON object is enough: the manifest needs no members to make the kind "replica".
  write_file(library() / "a" / "draft_template_manifest.json", "{}");
  write_file(root() / "cfg" / "draft_template_manifest.json", "{}");
  auto listed = list_local_video_templates(&app_);
  ASSERT_EQ(listed.templates.size(), 2u);
  EXPECT_EQ(listed.templates[0].template_kind, "replica");
  EXPECT_EQ(listed.templates[1].template_kind, "replica");
  const auto settled = identity_of(index());
  list_local_video_templates(&app_);
  EXPECT_EQ(identity_of(index()), settled);

  // The stored kind is not sticky. With the manifests gone, the next listing goes back to
  // "standard" and saves that.
  fs::remove(library() / "a" / "draft_template_manifest.json");
  fs::remove(root() / "cfg" / "draft_template_manifest.json");
  listed = list_local_video_templates(&app_);
  EXPECT_EQ(listed.templates[0].template_kind, "standard");
  EXPECT_EQ(read_local_video_template_index().templates[1].template_kind, "standard");
}

TEST_F(LocalLibraryTest, ConfigurationsAreAttachedForTheAnswerOnly) {
  // The falling times fix the order of the answer, so the positions 0, 1 and 2 below are good,
  // broken and missing.
  store({current("good", 300), current("broken", 200), current("missing", 100)});
  write_file(library() / "good" / "good.template.json", "{\"schema\":1}");
  write_file(library() / "broken" / "broken.template.json", "{");
  const auto before = identity_of(index());
  const auto listed = list_local_video_templates(&app_);
  ASSERT_EQ(listed.templates.size(), 3u);
  EXPECT_EQ(listed.templates[0].template_config, (Json{{"schema", 1}}));
  // An unreadable or absent configuration leaves null in the record; it neither drops the record
  // nor fails the listing.
  EXPECT_TRUE(listed.templates[1].template_config.is_null());
  EXPECT_TRUE(listed.templates[2].template_config.is_null());
  EXPECT_EQ(identity_of(index()), before);
}

TEST_F(LocalLibraryTest, MissingOrInvalidCatalogueListsEmptyWithoutWriting) {
  EXPECT_TRUE(list_local_video_templates(&app_).templates.empty());
  EXPECT_FALSE(fs::exists(index()));
  // A record without its required members makes the whole catalogue read as empty. The listing
  // must not save that empty result, or the file's content would be lost.
  write_file(index(), "{\"templates\":[{}]}");
  const auto before = identity_of(index());
  EXPECT_TRUE(list_local_video_templates(&app_).templates.empty());
  EXPECT_EQ(identity_of(index()), before);
}

TEST_F(LocalLibraryTest, FailedRewriteIsIgnored) {
  auto old = current("a");
  // The outdated folder is what makes the listing attempt a write; without it the fault would not
  // be reached.
  old.tool_dir = "/old";
  store({old});
  const auto before = identity_of(index());
  set_atomic_write_fault_for_testing([](AtomicWriteStep) { return std::make_error_code(std::errc::no_space_on_device); });
  const auto listed = list_local_video_templates(&app_);
  ASSERT_EQ(listed.templates.size(), 1u);
  // The answer carries the corrected path although saving it failed.
  EXPECT_EQ(listed.templates[0].tool_dir, kit_text());
  EXPECT_EQ(identity_of(index()), before);
}

TEST_F(LocalLibraryTest, RemovalOfSlugs) {
  struct Case {
    const char* name;
    std::string slug;
    std::string error;          // "" for success
    std::string remaining;      // catalogue slugs afterwards
    bool folder_a_stays;
  };
  // The catalogue starts as b, a, c by falling time, and c has no folder. Names are trimmed before
  // they are checked, so " \ta  " removes a. Removing an unknown name such as "zzz" succeeds and
  // changes no record. Separators, two dots in a row, a single dot and blank names are refused.
  const std::vector<Case> cases = {
      {"record and folder", "a", "", "b,c", false},
      {"blanks around the name", " \ta  ", "", "b,c", false},
      {"record without folder", "c", "", "b,a", true},
      {"neither record nor folder", "zzz", "", "b,a,c", true},
      {"empty", "", "视频模板名称无效。", "b,a,c", true},
      {"blank", "   ", "视频模板名称无效。", "b,a,c", true},
      {"slash", "a/b", "视频模板名称无效。", "b,a,c", true},
      {"backslash", "a\\b", "视频模板名称无效。", "b,a,c", true},
      {"two dots in a row", "a..b", "视频模板名称无效。", "b,a,c", true},
      {"parent", "..", "视频模板名称无效。", "b,a,c", true},
      {"single dot", ".", "视频模板名称无效。", "b,a,c", true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty app folder, since an earlier one may have removed a.
    fs::remove_all(app_data());
    auto no_folder = current("c", 50);
    fs::remove_all(library() / "c");
    store({current("b", 300), current("a", 200), no_folder});
    // The nested file makes the folder non-empty, so removing it has to be recursive.
    write_file(library() / "a" / "inner" / "file.txt", "x");
    const auto before = identity_of(index());

    const auto removed = delete_local_video_template(c.slug);
    if (c.error.empty()) {
      ASSERT_TRUE(removed) << c.name << ": " << removed.error();
      std::string answered;
      for (const auto& r : removed->templates) answered += (answered.empty() ? "" : ",") + r.slug;
      EXPECT_EQ(answered, c.remaining) << c.name;
      EXPECT_NE(identity_of(index()), before) << c.name << ": the catalogue is always rewritten";
    } else {
      ASSERT_FALSE(removed) << c.name;
      EXPECT_EQ(removed.error(), c.error) << c.name;
      // A refused name is turned down before any write: bytes and inode are unchanged.
      EXPECT_EQ(identity_of(index()), before) << c.name;
    }
    EXPECT_EQ(slugs(read_local_video_template_index().templates), c.remaining) << c.name;
    EXPECT_EQ(fs::exists(library() / "a" / "inner" / "file.txt"), c.folder_a_stays) << c.name;
    EXPECT_TRUE(fs::exists(library() / "b")) << c.name;
  }
}

TEST_F(LocalLibraryTest, RemovalAnswersSortedWithConfigurations) {
  store({current("low", 1), current("high", 9), current("mid", 5)});
  // The configuration is a list on purpose: valid JSON is attached whatever its type.
  write_file(library() / "mid" / "mid.template.json", "[1]");
  const auto removed = delete_local_video_template("low");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(slugs(removed->templates), "high,mid");
  EXPECT_EQ(removed->templates[1].template_config, Json::array({1}));
  EXPECT_EQ(read_file(index()).find("\"template_config\""), std::string::npos);
}

TEST_F(LocalLibraryTest, RemovalWithMissingOrInvalidCatalogueWritesAnEmptyOne) {
  // There is neither a catalogue nor a folder yet; removal still succeeds and creates the empty
  // file.
  EXPECT_TRUE(delete_local_video_template("x"));
  EXPECT_EQ(read_file(index()), "{\n  \"templates\": []\n}\n");
  write_file(index(), "not json");
  // No record names this folder, yet it is removed, because the folder is found by the given name
  // and not through the catalogue.
  fs::create_directories(library() / "x");
  ASSERT_TRUE(delete_local_video_template("x"));
  EXPECT_FALSE(fs::exists(library() / "x"));
  EXPECT_EQ(read_file(index()), "{\n  \"templates\": []\n}\n");
}

TEST_F(LocalLibraryTest, RemovalOfALinkRemovesTheLinkAndNeverWhatItNames) {
  write_file(root() / "outside" / "keep.txt", "precious");
  write_file(library() / "a" / "keep.txt", "entry");
  fs::create_directory_symlink(root() / "outside", library() / "link");
  fs::create_directory_symlink(library() / "a", library() / "twin");
  // Both altered records keep the template_dir of "a". Since a's folder survives below, removal
  // follows the slug and not the stored path.
  auto linked = current("a");
  linked.slug = "link";
  auto twin = current("a");
  twin.slug = "twin";
  store({current("a"), linked, twin});

  for (const char* slug : {"link", "twin"}) {
    const auto removed = delete_local_video_template(slug);
    ASSERT_TRUE(removed) << slug << ": " << removed.error();
    // symlink_status looks at the link itself; a plain exists would follow it and could miss a
    // dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(library() / slug))) << slug;
  }
  EXPECT_EQ(read_file(root() / "outside" / "keep.txt"), "precious");
  EXPECT_EQ(read_file(library() / "a" / "keep.txt"), "entry");
  EXPECT_EQ(slugs(read_local_video_template_index().templates), "a");
}

TEST_F(LocalLibraryTest, RemovalNeverDeletesTheCatalogueFile) {
  store({current("a")});
  // The catalogue lies directly in the library folder, so its name would otherwise pass as an
  // ordinary slug. The upper-case form names the same file where the file system ignores case.
  for (const char* slug : {"index.json", "INDEX.json"}) {
    const auto removed = delete_local_video_template(slug);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "视频模板名称无效。");
  }
  EXPECT_EQ(slugs(read_local_video_template_index().templates), "a");
}

TEST_F(LocalLibraryTest, FailedCatalogueWriteLeavesTheFolder) {
  store({current("a")});
  write_file(library() / "a" / "f.txt", "x");
  // Only the commit step fails; an empty error code lets the other steps pass.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  const auto removed = delete_local_video_template("a");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("写入本地视频模板索引失败：")) << removed.error();
  // The catalogue is written before the folder is touched, so a failed write leaves record and
  // folder together and the removal can be tried again.
  EXPECT_TRUE(fs::exists(library() / "a" / "f.txt"));
  EXPECT_EQ(slugs(read_local_video_template_index().templates), "a");
}

}  // namespace
}  // namespace kanvo::video_template_library
