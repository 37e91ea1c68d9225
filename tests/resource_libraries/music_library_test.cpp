// The music library's commands: importing files, listing with the built-in package and the
// legacy renames, deleting, the package switches and the start-up seeding.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_fixture.h"
#include "resource_libraries/music_library.h"
#include "resource_libraries/seeding.h"
#include "shell/window_setup.h"
#include "support/run_tool.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using resource_libraries::BgmFileStep;
using testing::read_file;
using testing::write_file;

// One music entry, so a package read from this draft counts one resource. It serves built-in and
// user presets alike, and the copy test compares the copied file with it byte for byte.
constexpr std::string_view kBuiltinDraft =
    R"({"materials":{"audios":[{"type":"music","id":"b1","name":"Builtin","music_id":"kanvo-sample-1"}]}})";

// Tests drive the library functions directly on a temporary data folder and then look at both the
// returned JSON and the files on disk. Anything a listing should find in the resource folder has
// to be placed in app_.resource_dir first.
class MusicLibraryTest : public testing::ResourceLibraryTest {
 protected:
  // The fault hook outlives a test body, and some tests leave one installed that refers to the
  // body's locals. It is cleared here, not at the end of each body, because a failed ASSERT
  // returns from the body early.
  void TearDown() override {
    resource_libraries::set_bgm_file_fault_for_testing(nullptr);
    ResourceLibraryTest::TearDown();
  }

  fs::path files() const { return bgm_root() / "files"; }
  // No test creates this folder, so a listing that falls back to it finds no built-in package
  // there.
  fs::path no_development() const { return root() / "no-development"; }

  // Paths go in as plain strings, just as a caller types them, so trimming and filtering are left
  // to the library.
  Result<Json> import(const std::vector<std::string>& paths) {
    return resource_libraries::import_user_bgm_files(paths);
  }
  Result<Json> list() { return resource_libraries::list_user_bgm_library(app_, no_development()); }

  // A resource folder whose built-in music package holds `draft`, in either layout.
  fs::path resource_folder(bool nested, std::string_view draft = kBuiltinDraft) {
    // Each layout gets its own root, so a test that walks through both cannot find the other
    // layout's package by accident.
    const fs::path r = root() / (nested ? "app-resources" : "flat-resources");
    // Nested means <root>/resources/bgm-presets/..., flat means <root>/bgm-presets/...; the
    // library has to accept both.
    const fs::path base = nested ? r / "resources" : r;
    write_preset(base / "bgm-presets" / "Kanvo默认音乐V1", draft);
    return r;
  }

  // Directory order is unspecified, hence the sort. It compares bytes: "Song.MP3" comes before "a
  // (2).mp3" because capitals precede small letters, and "a (2).mp3" before "a.mp3" because a
  // space precedes a dot. The files folder must exist, or the iterator throws.
  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(MusicLibraryTest, ImportsCopyEachContentOnce) {
  // Same file name with different content: both must be kept, so the second copy needs another
  // name.
  const fs::path a1 = root() / "one" / "a.mp3";
  const fs::path a2 = root() / "two" / "a.mp3";
  write_file(a1, "first");
  write_file(a2, "second");
  // Different name and extension but the content of a1, so it must count as a duplicate.
  write_file(root() / "one" / "same-as-first.wav", "first");
  // The upper-case extension must be accepted and kept as written, while the .flac file, the one
  // without an extension and the folder named like a music file are passed over.
  write_file(root() / "one" / "Song.MP3", "song");
  write_file(root() / "one" / "song.flac", "flac");
  write_file(root() / "one" / "noext", "noext");
  fs::create_directories(root() / "one" / "folder.mp3");

  // Nine paths yield three items. The second a1 and the .wav repeat known content, a2 is accepted
  // once its blanks and tab are trimmed, and the last four are skipped without failing the call.
  auto answer = import({a1.string(), a1.string(), (root() / "one" / "same-as-first.wav").string(),
                        "  " + a2.string() + " \t", (root() / "one" / "Song.MP3").string(),
                        (root() / "one" / "song.flac").string(), (root() / "one" / "noext").string(),
                        (root() / "one" / "folder.mp3").string(), (root() / "missing.mp3").string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(file_names(), (std::vector<std::string>{"Song.MP3", "a (2).mp3", "a.mp3"}));
  const Json& items = (*answer)["items"];
  ASSERT_EQ(items.size(), 3u);
  // "name" keeps the source's file name while "file_name" is that of the managed copy, so the
  // first two items share a name but differ in file_name. Items follow the order of the paths.
  EXPECT_EQ(items[0]["name"], "a.mp3");
  EXPECT_EQ(items[0]["file_name"], "a.mp3");
  EXPECT_EQ(items[1]["name"], "a.mp3");
  EXPECT_EQ(items[1]["file_name"], "a (2).mp3");
  EXPECT_EQ(items[1]["file_path"], display_path(files() / "a (2).mp3"));
  EXPECT_EQ(items[2]["file_name"], "Song.MP3");
  const std::string sha = sha256_hex("first");
  EXPECT_EQ(items[0]["sha256"], sha);
  // The id comes from the content: "bgm_" and the first 24 hex digits of the SHA-256. Equal
  // content therefore gives an equal id, whatever the file is called.
  EXPECT_EQ(items[0]["bgm_id"], "bgm_" + sha.substr(0, 24));
  EXPECT_EQ(items[0]["size_bytes"], 5);
  EXPECT_EQ(items[0]["imported_at"], testing::kFixedNow);
  EXPECT_EQ(items[0]["enabled"], true);

  // The same content again, in a later call and under another name.
  write_file(root() / "three" / "renamed.m4a", "second");
  // The hash is compared with entries saved by the earlier call, so "second" is recognised as a2's
  // content and the count stays at three.
  answer = import({(root() / "three" / "renamed.m4a").string()});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["items"].size(), 3u);

  // An empty list is a valid call that returns the library as it stands.
  answer = import({});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["items"].size(), 3u);
  EXPECT_EQ(resource_libraries::read_bgm_index().updated_at, testing::kFixedNow);
}

TEST_F(MusicLibraryTest, FreeNamesAreNumbered) {
  ASSERT_TRUE(resource_libraries::ensure_bgm_dirs());
  // A taken name without an extension. It makes "song" collide even though no song.mp3 exists.
  write_file(files() / "song", "taken");
  write_file(files() / "x.wav", "taken");
  write_file(files() / "x (2).wav", "taken");
  struct Case {
    std::string wished;
    std::string chosen;
  };
  // Numbering starts at 2 and takes the first free number: x.wav and x (2).wav are taken, so x
  // (3).wav is chosen. A missing extension becomes .mp3, a path is cut to its last component, and
  // a wish with no usable name falls back to the default one.
  const std::vector<Case> cases = {
      {"song", "song (2).mp3"}, {"x.wav", "x (3).wav"},       {"/some/dir/new.aac", "new.aac"},
      {"", "背景音乐.mp3"},      {"   ", "背景音乐.mp3"},     {"..", "背景音乐.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wished);
    // The call picks a name without creating the file, which is why three cases in a row can get
    // the same unnumbered default.
    EXPECT_EQ(resource_libraries::unique_managed_path(c.wished), files() / c.chosen);
  }
}

TEST_F(MusicLibraryTest, AFailingFileEndsTheCallBeforeTheIndexIsWritten) {
  write_file(root() / "a.mp3", "a");
  write_file(root() / "b.mp3", "b");
  // Importing nothing writes a first index, so there is a file to compare with after each failure.
  ASSERT_TRUE(import({}));
  const std::string before = read_file(resource_libraries::bgm_index_path());
  struct Case {
    BgmFileStep step;
    std::string message;
  };
  // One case for each step that touches the source file. The open and copy messages name the path,
  // the hash message gives just the system's reason.
  const std::vector<Case> cases = {
      {BgmFileStep::Open, fmt::format("读取 BGM 文件失败：{}，{}", display_path(root() / "b.mp3"),
                                      std::make_error_code(std::errc::permission_denied).message())},
      {BgmFileStep::Read, fmt::format("计算 BGM 哈希失败：{}", std::make_error_code(std::errc::permission_denied).message())},
      {BgmFileStep::Copy, fmt::format("复制 BGM 文件失败：{} -> {}，{}", display_path(root() / "b.mp3"),
                                      display_path(files() / "b.mp3"),
                                      std::make_error_code(std::errc::permission_denied).message())},
  };
  for (const auto& c : cases) {
    // Only b.mp3 fails, and it comes second, so a.mp3 has been handled by the time the call ends.
    // Matching on the step as well lets b.mp3 get as far as the step under test.
    resource_libraries::set_bgm_file_fault_for_testing([&](BgmFileStep step, const fs::path& path) {
      return step == c.step && path.filename() == "b.mp3" ? std::make_error_code(std::errc::permission_denied)
                                                          : std::error_code();
    });
    auto failed = import({(root() / "a.mp3").string(), (root() / "b.mp3").string()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.message);
    // The index is compared byte for byte: a call that fails half-way must not record the files
    // that went well.
    EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);
  }
  // The copy of a.mp3 made before each failure stays, without an entry.
  EXPECT_TRUE(fs::exists(files() / "a.mp3"));
}

TEST_F(MusicLibraryTest, AStaleItemRefusesItsContentUntilAListingDropsIt) {
  write_file(root() / "a.mp3", "a");
  ASSERT_TRUE(import({(root() / "a.mp3").string()}));
  // Removing the copy behind the library's back leaves an index entry whose file is gone.
  fs::remove(files() / "a.mp3");
  // Duplicates are judged by the hashes in the index, without a look at the disk. The import
  // therefore succeeds but copies nothing, as the missing file shows.
  auto again = import({(root() / "a.mp3").string()});
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(files() / "a.mp3"));
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  // Listing drops entries whose file no longer exists, which frees the hash for the import that
  // follows.
  EXPECT_TRUE((*listed)["items"].empty());
  again = import({(root() / "a.mp3").string()});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["items"].size(), 1u);
}

TEST_F(MusicLibraryTest, ListingsGiveLegacyFilesReadableNames) {
  ASSERT_TRUE(resource_libraries::ensure_bgm_dirs());
  const std::string sha1 = sha256_hex("one");
  const std::string sha2 = sha256_hex("two");
  // Legacy copies are named after the hash of their content, and the readable name exists only in
  // the index entry.
  write_file(files() / (sha1 + ".mp3"), "one");
  write_file(files() / (sha2 + ".wav"), "two");
  // This file has no index entry but occupies the name the first item wants, so the rename must
  // number around it and not overwrite it.
  write_file(files() / "Intro.mp3", "someone else");
  const fs::path outside = root() / "outside" / (sha1 + "x.mp3");
  write_file(outside, "three");
  resource_libraries::BgmLibraryIndex index;
  const auto legacy = [](const std::string& sha, const fs::path& path, std::string name, std::uint64_t at) {
    return resource_libraries::BgmLibraryItem{.bgm_id = "bgm_" + sha.substr(0, 24), .name = std::move(name),
                                       .file_name = path.filename(), .file_path = display_path(path),
                                       .size_bytes = 3, .sha256 = sha, .enabled = true, .imported_at = at};
  };
  // The first item meets a taken name, the second has a name without an extension, and the third
  // has a hash-like file name but lies outside the managed folder. The first and third also share
  // a hash and id, yet the listing must keep both.
  index.items = {legacy(sha1, files() / (sha1 + ".mp3"), "Intro.mp3", 3),
                 legacy(sha2, files() / (sha2 + ".wav"), "Outro", 2),
                 legacy(sha1, outside, "Elsewhere.mp3", 1)};
  index.items[2].file_name = sha1 + "x.mp3";
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));

  // A failing rename leaves the item as it was.
  resource_libraries::set_bgm_file_fault_for_testing([](BgmFileStep step, const fs::path&) {
    return step == BgmFileStep::Rename ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["items"][0]["file_name"], sha1 + ".mp3");
  resource_libraries::set_bgm_file_fault_for_testing(nullptr);

  listed = list();
  ASSERT_TRUE(listed) << listed.error();
  const Json& items = (*listed)["items"];
  ASSERT_EQ(items.size(), 3u);
  // Intro.mp3 is taken, so the file becomes "Intro (2).mp3" and the displayed name follows it.
  // "Outro" takes its .wav from the stored file.
  EXPECT_EQ(items[0]["file_name"], "Intro (2).mp3");
  EXPECT_EQ(items[0]["name"], "Intro (2).mp3");
  EXPECT_EQ(items[0]["file_path"], display_path(files() / "Intro (2).mp3"));
  EXPECT_EQ(items[1]["file_name"], "Outro.wav");
  EXPECT_EQ(read_file(files() / "Outro.wav"), "two");
  // An entry pointing outside "files" is neither moved nor deleted.
  EXPECT_EQ(items[2]["file_path"], display_path(outside));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(file_names(), (std::vector<std::string>{"Intro (2).mp3", "Intro.mp3", "Outro.wav"}));
}

TEST_F(MusicLibraryTest, DeletingRemovesOnlyTheCopyInFiles) {
  write_file(root() / "a.mp3", "a");
  write_file(root() / "b.mp3", "b");
  auto imported = import({(root() / "a.mp3").string(), (root() / "b.mp3").string()});
  ASSERT_TRUE(imported);
  const std::string a_id = (*imported)["items"][0]["bgm_id"];
  const std::string b_id = (*imported)["items"][1]["bgm_id"];

  // An unknown id is not an error here: the library comes back unchanged. Switching an unknown
  // package, by contrast, fails.
  auto unknown = resource_libraries::delete_user_bgm("bgm_nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["items"].size(), 2u);

  // A failing deletion keeps the item.
  const std::string before = read_file(resource_libraries::bgm_index_path());
  // The file is deleted before the entry is given up, so a refused deletion leaves the index as it
  // was and the item can be deleted later.
  resource_libraries::set_bgm_file_fault_for_testing([](BgmFileStep step, const fs::path&) {
    return step == BgmFileStep::Delete ? std::make_error_code(std::errc::permission_denied) : std::error_code();
  });
  auto refused = resource_libraries::delete_user_bgm(a_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            fmt::format("删除 BGM 文件失败：{}", std::make_error_code(std::errc::permission_denied).message()));
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);
  resource_libraries::set_bgm_file_fault_for_testing(nullptr);

  // A file_name that climbs out only ever names files/<last component>.
  auto index = resource_libraries::read_bgm_index();
  // Seen from bgm/files, "../../x" would be ai-resources/x. A file is placed there, one at the
  // stored file_path and one at files/x, to show which of the three a deletion reaches.
  index.items[0].file_name = "../../x";
  index.items[0].file_path = display_path(root() / "x");
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  write_file(files() / "x", "inside");
  write_file(app_data() / "ai-resources" / "x", "outside");
  write_file(root() / "x", "the stored path");
  auto deleted = resource_libraries::delete_user_bgm(a_id);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(files() / "x"));
  EXPECT_TRUE(fs::exists(app_data() / "ai-resources" / "x"));
  EXPECT_TRUE(fs::exists(root() / "x"));
  // The entry no longer names a.mp3, so that copy stays although its item is deleted.
  EXPECT_TRUE(fs::exists(files() / "a.mp3"));
  ASSERT_EQ((*deleted)["items"].size(), 1u);

  // A copy that is already gone does not block the deletion, and the entry is still removed.
  fs::remove(files() / "b.mp3");
  deleted = resource_libraries::delete_user_bgm(b_id);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE((*deleted)["items"].empty());
}

TEST_F(MusicLibraryTest, PackageSwitchesAndDeletes) {
  app_.resource_dir = resource_folder(true);
  const fs::path user_preset = root() / "presets" / "Mine";
  write_preset(user_preset, kBuiltinDraft);
  ASSERT_TRUE(resource_libraries::import_bgm_resource_preset(user_preset.string()));
  ASSERT_TRUE(list());
  // A user package's id is derived from the preset's displayed path and not from its content, so
  // the test can work it out beforehand.
  const std::string user_id = "bgm:user:" + sha256_hex(display_path(user_preset)).substr(0, 24);

  const std::string before = read_file(resource_libraries::bgm_index_path());
  // An unknown package id is refused with a message for the user, and the index file is not
  // touched.
  auto unknown = resource_libraries::set_bgm_resource_package_enabled("bgm:user:nothing", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "BGM 音乐组不存在，请刷新后重试。");
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);

  // Each listing analyses the built-in package afresh, so the switch has to be carried over from
  // the old entry or it would turn itself on again.
  auto off = resource_libraries::set_bgm_resource_package_enabled("bgm:builtin:default-v1", false);
  ASSERT_TRUE(off) << off.error();
  for (int i = 0; i < 3; ++i) {
    // Moving the clock by one second per round proves that the entry really was rebuilt:
    // imported_at follows the clock while "enabled" stays false.
    set_clock(testing::kFixedNow + 10 + i);
    auto listed = list();
    ASSERT_TRUE(listed) << listed.error();
    const Json& packages = (*listed)["resource_packages"];
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[1]["package_id"], "bgm:builtin:default-v1");
    EXPECT_EQ(packages[1]["enabled"], false);
    EXPECT_EQ(packages[1]["imported_at"], testing::kFixedNow + 10 + i);
  }

  // Deleting the built-in package succeeds without effect, so callers get the normal library
  // answer and both packages are still there.
  auto kept = resource_libraries::delete_bgm_resource_package("bgm:builtin:default-v1");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["resource_packages"].size(), 2u);
  auto removed = resource_libraries::delete_bgm_resource_package(user_id);
  ASSERT_TRUE(removed);
  ASSERT_EQ((*removed)["resource_packages"].size(), 1u);
  // Deleting a user package removes its entry and leaves the user's own preset folder alone.
  EXPECT_TRUE(fs::exists(user_preset / "preset_draft" / "draft_content.json"));
}

TEST_F(MusicLibraryTest, TheBuiltInPackageIsCopiedOnceFromEitherLayout) {
  for (const bool nested : {true, false}) {
    SCOPED_TRACE(nested);
    // Starting from an empty data folder makes the second layout go through a first copy too.
    fs::remove_all(app_data());
    app_.resource_dir = resource_folder(nested);
    auto listed = list();
    ASSERT_TRUE(listed) << listed.error();
    const fs::path target = bgm_root() / "packages" / "Kanvo默认音乐V1";
    EXPECT_EQ(read_file(target / "preset_draft" / "draft_content.json"), kBuiltinDraft);
    const Json& packages = (*listed)["resource_packages"];
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0]["name"], "Kanvo 默认音乐");
    EXPECT_EQ(packages[0]["source_type"], "builtin");
    EXPECT_EQ(packages[0]["preset_path"], display_path(target));

    // Never copied again while the copy exists, but analysed again each time.
    write_preset(*app_.resource_dir / (nested ? "resources" : "") / "bgm-presets" / "Kanvo默认音乐V1",
                 R"({"materials":{}})");
    // The resource count tells which draft was read: two from this edited copy, none from the
    // emptied source, one from the draft as first copied. Two therefore means no second copy and a
    // fresh analysis.
    write_preset(target, R"({"materials":{"audios":[{"type":"music","id":"x","music_id":"a"},{"type":"music","id":"y","music_id":"b"}]}})");
    listed = list();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["resource_packages"][0]["resources"].size(), 2u);
  }
}

TEST_F(MusicLibraryTest, TheBuiltInPackageMovesToTheEndAtEachListing) {
  app_.resource_dir = resource_folder(true);
  // The first listing registers the built-in package, so it stands ahead of the user package
  // imported next.
  ASSERT_TRUE(list());
  const fs::path user_preset = root() / "presets" / "Mine";
  write_preset(user_preset, kBuiltinDraft);
  auto imported = resource_libraries::import_bgm_resource_preset(user_preset.string());
  ASSERT_TRUE(imported);
  // Importing appends and does not reorder. The built-in package moves behind the user's at the
  // next listing, when its entry is taken out and added anew.
  EXPECT_EQ((*imported)["resource_packages"][0]["source_type"], "builtin");
  auto listed = list();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["resource_packages"][0]["source_type"], "user");
  EXPECT_EQ((*listed)["resource_packages"][1]["source_type"], "builtin");
}

TEST_F(MusicLibraryTest, WithoutASourceTheListingSucceedsWithoutABuiltInPackage) {
  // This folder is never created, so a resource_dir that leads nowhere must be treated like one
  // without a package.
  app_.resource_dir = root() / "empty-resources";
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE((*listed)["resource_packages"].empty());
  EXPECT_TRUE((*listed)["items"].empty());
  // The index is written even when the library is empty.
  EXPECT_TRUE(fs::exists(resource_libraries::bgm_index_path()));

  // The development folder is the last place looked at.
  app_.resource_dir.reset();
  write_preset(root() / "dev" / "resources" / "bgm-presets" / "Kanvo默认音乐V1", kBuiltinDraft);
  // Called directly because list() always passes the folder that does not exist.
  listed = resource_libraries::list_user_bgm_library(app_, root() / "dev");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["resource_packages"].size(), 1u);
}

TEST_F(MusicLibraryTest, AnInterruptedCopyIsReplacedAndABrokenTargetFails) {
  app_.resource_dir = resource_folder(true);
  // The package is built under this dotted name and takes its final name when complete, so a
  // folder found here is the remains of a copy that stopped half-way.
  const fs::path staging = bgm_root() / "packages" / ".Kanvo默认音乐V1.copying";
  write_file(staging / "preset_draft" / "draft_content.json", "{half");
  write_file(staging / "stale.txt", "left over");
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_FALSE(fs::exists(staging));
  const fs::path target = bgm_root() / "packages" / "Kanvo默认音乐V1";
  // The leftovers must be cleared before copying: if the new copy were merged into them, stale.txt
  // would turn up in the target.
  EXPECT_FALSE(fs::exists(target / "stale.txt"));
  EXPECT_EQ((*listed)["resource_packages"].size(), 1u);

  // The target folder still exists, so it is not copied again, and analysing it without its draft
  // fails. That fails the whole listing and leaves the index unwritten.
  fs::remove(target / "preset_draft" / "draft_content.json");
  const std::string before = read_file(resource_libraries::bgm_index_path());
  auto broken = list();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "所选目录不是有效的剪映组合预设。");
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);
}

TEST_F(MusicLibraryTest, SeedingFailuresGoToTheSetUpStream) {
  // With a plain file at this path, no folder can be created beneath it, so seeding fails with a
  // real system error.
  write_file(app_data() / "ai-resources", "a file where the folder belongs");
  std::vector<std::string> calls;
  shell::SetupPorts ports{
      .has_main_window = [] { return false; },
      .set_window_icon = [] { return ok(); },
      .setup_system_tray =
          [&] {
            calls.push_back("tray");
            return ok();
          },
      .allow_sucai_libraries_dir = [] { return ok(); },
      .allow_sucai_thumbnails_dir = [] { return ok(); },
      .seed_bgm_library = [] { return ok(); },
      .seed_packaging_resources =
          [&] {
            calls.push_back("packaging");
            return ok();
          },
      .start_agent_api = [&] { calls.push_back("agent_api"); },
  };
  resource_libraries::bind_resource_library_seeding(ports, app_, no_development());
  // Assigned again after the binding, so that the recorder is in place whatever the binding put
  // there.
  ports.seed_packaging_resources = [&] { calls.push_back("packaging"); return ok(); };
  std::ostringstream err;
  // The step reports success although the music seeding fails: such a failure goes to the stream
  // and does not stop the start-up.
  ASSERT_TRUE(shell::run_setup_step(ports, err));
  std::error_code not_a_folder;
  // Repeats the same impossible folder creation to obtain the system's own wording, which differs
  // between platforms. The blocking file must still be there.
  fs::create_directories(app_data() / "ai-resources" / "bgm" / "files", not_a_folder);
  EXPECT_EQ(err.str(), fmt::format("初始化默认 BGM 资源失败：创建 BGM 资源目录失败：{}\n", not_a_folder.message()));
  // The packaging seeding and the agent API still run, in this order, after the failed music
  // seeding.
  EXPECT_EQ(calls, (std::vector<std::string>{"tray", "packaging", "agent_api"}));
}

TEST_F(MusicLibraryTest, ANewUserListsImportsAndDeletesThroughKanvoInvoke) {
  // Each call is a process of its own, so results carry over only through the data folder. The
  // clock and fault hooks of this process do not reach it, and no times are compared here.
  const auto invoke = [](const std::string& name, const Json& args) {
    return testing::run_tool(KANVO_INVOKE_PATH, {name, to_compact(args)});
  };
  auto run = invoke("list_user_bgm_library", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  Json library = Json::parse(run.output);
  ASSERT_EQ(library["resource_packages"].size(), 1u);
  EXPECT_EQ(library["resource_packages"][0]["name"], "Kanvo 默认音乐");
  // The three resources come from the package the tool finds by itself, not from kBuiltinDraft,
  // which holds one.
  EXPECT_EQ(library["resource_packages"][0]["resources"].size(), 3u);

  write_file(root() / "in" / "one.mp3", "one");
  write_file(root() / "in" / "two.wav", "two");
  run = invoke("import_user_bgm_files",
               {{"paths", {(root() / "in" / "one.mp3").string(), (root() / "in" / "two.wav").string()}}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  library = Json::parse(run.output);
  ASSERT_EQ(library["items"].size(), 2u);
  // Argument keys are in camel case (bgmId) while the answer's fields use underscores (bgm_id).
  run = invoke("delete_user_bgm", {{"bgmId", library["items"][0]["bgm_id"]}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // A fresh process lists the library, which shows that the deletion was saved and not merely
  // returned.
  run = invoke("list_user_bgm_library", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  library = Json::parse(run.output);
  ASSERT_EQ(library["items"].size(), 1u);
  EXPECT_EQ(library["items"][0]["name"], "two.wav");
  run = invoke("set_bgm_resource_package_enabled", {{"packageId", "bgm:builtin:default-v1"}, {"enabled", false}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  run = invoke("delete_bgm_resource_package", {{"packageId", "bgm:builtin:default-v1"}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Still present after the deletion and still switched off, so the delete neither removes the
  // built-in entry nor resets its switch.
  EXPECT_EQ(Json::parse(run.output)["resource_packages"][0]["enabled"], false);
}

}  // namespace
}  // namespace kanvo
