// Music packages read from JianyingPro presets, and their import command.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_fixture.h"
#include "resource_libraries/packaging_resource_library.h"
#include "support/inline_json.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::inline_json;
using testing::read_file;
using testing::write_file;

// Follows JianyingPro music from a preset folder into the stored index. source_draft_path picks
// the draft file, collect_music_resources turns its audio elements into resources,
// analyze_bgm_preset wraps both into a package or an error text, and upsert_package places a
// package in the index. The import command, reached through call(), runs the whole path and leaves
// its state in the index file. The tests go in that order, from the single steps to the command,
// and build their presets under root().
class MusicPresetTest : public testing::ResourceLibraryTest {};

// A single music element that has a music_id and no resource_id. Its duration of 2000000 is read
// as 2000 in duration_ms, a division by 1000, and its ref ends in ":music:7".
constexpr std::string_view kOneSong =
    R"({"materials":{"audios":[{"type":"music","id":"m","name":"Song","music_id":"7","duration":2000000}]}})";

// Candidates are looked for in preset_draft by a fixed order of names: draft_content.json,
// template-2.tmp, template.tmp. The first one that is a regular file wins, whatever else lies
// beside it.
TEST_F(MusicPresetTest, TheDraftFileIsTheFirstRegularCandidate) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string chosen;  // empty: none
  };
  const std::vector<Case> cases = {
      {"all three", {"draft_content.json", "template-2.tmp", "template.tmp"}, "draft_content.json"},
      {"template-2 before template", {"template-2.tmp", "template.tmp"}, "template-2.tmp"},
      {"only template", {"template.tmp"}, "template.tmp"},
      {"none", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case (p0, p1, ...), so that files written for an earlier case cannot be
    // found by a later one.
    const fs::path preset = root() / fmt::format("p{}", n++);
    fs::create_directories(preset / "preset_draft");
    for (const auto& file : c.files) write_file(preset / "preset_draft" / file, "{}");
    const auto found = resource_libraries::source_draft_path(preset);
    if (c.chosen.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->filename(), c.chosen);
    }
  }
  // A folder of the first name does not count; a link to a file does.
  const fs::path preset = root() / "linked";
  // This creates a directory called draft_content.json: the best name exists but is not a regular
  // file, so the search has to go on.
  fs::create_directories(preset / "preset_draft" / "draft_content.json");
  write_file(root() / "real.json", "{}");
  // The link is followed to test for a regular file, but the path returned keeps the link's own
  // name, not "real.json". The template.tmp beside it would be the answer if links were skipped.
  fs::create_symlink(root() / "real.json", preset / "preset_draft" / "template-2.tmp");
  write_file(preset / "preset_draft" / "template.tmp", "{}");
  EXPECT_EQ(resource_libraries::source_draft_path(preset)->filename(), "template-2.tmp");
  fs::create_symlink(root() / "gone.json", root() / "dangling");
  const fs::path dangling = root() / "dangling-preset";
  fs::create_directories(dangling / "preset_draft");
  // A link whose target does not exist counts as no file, even under the first name. With no other
  // candidate in the folder the result is empty.
  fs::create_symlink(root() / "gone.json", dangling / "preset_draft" / "draft_content.json");
  EXPECT_FALSE(resource_libraries::source_draft_path(dangling));
}

// An element counts when its type is exactly "music" ("Music" is skipped) and a resource_id or
// music_id is left after trimming. The ref uses music_id when there is one, else resource_id.
// Compound clips are entered through materials.drafts[].draft, and each level adds one to the
// depth.
TEST_F(MusicPresetTest, MusicIsCollectedByTheDraftRules) {
  const Json draft = inline_json(R"({
    "materials": {
      "audios": [
        {"type": "music", "id": " m1 ", "name": "  Song  ", "music_id": " 42 ", "resource_id": "r1", "duration": 999},
        {"type": "Music", "id": "x", "music_id": "1"},
        {"type": "music", "id": "m3", "resource_id": " ", "music_id": "", "name": "blank ids"},
        {"type": "sound", "id": "x", "resource_id": "9"},
        {"type": "music", "id": "m5", "resource_id": "r5", "duration": 1000},
        {"type": "music", "id": "m6", "path": "/music/track.one.mp3", "resource_id": "r6", "duration": -1},
        {"type": "music", "id": 7, "resource_id": "r7", "music_id": 8, "duration": 1500.0, "name": " "},
        {"type": "music", "resource_id": "r8", "path": "/music/dir/", "duration": 1000000}
      ],
      "drafts": [
        {"no_draft": {}},
        {"draft": {"materials": {"audios": [{"type": "music", "id": "n1", "music_id": "n"}],
                                 "drafts": [{"draft": {"materials": {"audios": [{"type": "music", "id": "d2", "resource_id": "deep"}]}}}]}}},
        {"draft": {"materials": {"audios": [{"type": "music", "id": "n2", "resource_id": "r"}]}}}
      ]
    }
  })");
  std::vector<resource_libraries::JianyingBgmResource> found;
  resource_libraries::collect_music_resources(draft, "P", 0, found);
  struct Expect {
    std::string bgm_ref, name, material_id, resource_id, music_id;
    std::uint64_t duration_ms, depth;
  };
  // Rows follow the walk: a draft's own audios first, then its compound clips in list order, each
  // finished before the next, so "deep" stands before "r". Durations divide by 1000 and drop the
  // rest: 999 gives 0, 1000 gives 1. A negative value and the floating 1500.0 give 0. Without a
  // usable name the path's stem serves, with just the last extension cut ("track.one");
  // "/music/dir/" has no stem, so its position, 8, is used.
  const std::vector<Expect> expected = {
      {"P:music:42", "Song", " m1 ", "r1", "42", 0, 0},
      {"P:music:r5", "剪映音乐 5", "m5", "r5", "", 1, 0},
      {"P:music:r6", "track.one", "m6", "r6", "", 0, 0},
      {"P:music:r7", "剪映音乐 7", "", "r7", "", 0, 0},
      {"P:music:r8", "剪映音乐 8", "", "r8", "", 1000, 0},
      {"P:music:n", "剪映音乐 1", "n1", "", "n", 0, 1},
      {"P:music:deep", "剪映音乐 1", "d2", "deep", "", 0, 2},
      {"P:music:r", "剪映音乐 1", "n2", "r", "", 0, 1},
  };
  // Stops the test on a wrong count, since the loop below indexes found by the expected rows.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].bgm_ref, expected[i].bgm_ref);
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].material_id, expected[i].material_id);
    EXPECT_EQ(found[i].resource_id, expected[i].resource_id);
    EXPECT_EQ(found[i].duration_ms, expected[i].duration_ms);
    EXPECT_EQ(found[i].nested_depth, expected[i].depth);
  }
  // A number music_id is no text: the resource id names it.
  EXPECT_EQ(found[3].music_id, "");
}

// The number in a fallback name is the element's 1-based position in audios, not its rank among
// the resources found. "b" has no id and is dropped, yet "c" is still number 3.
TEST_F(MusicPresetTest, TheThirdUnnamedElementIsNumberThree) {
  const Json draft = inline_json(R"({"materials": {"audios": [
      {"type": "music", "id": "a", "name": "A", "music_id": "1"},
      {"type": "music", "id": "b"},
      {"type": "music", "id": "c", "music_id": "3"}]}})");
  std::vector<resource_libraries::JianyingBgmResource> found;
  resource_libraries::collect_music_resources(draft, "P", 0, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].name, "剪映音乐 3");
}

// Each failing step has its own message. Only the start is compared, because the reading and
// parsing messages go on with details after the colon.
TEST_F(MusicPresetTest, AnalysisFailsWithTheStepsMessages) {
  struct Case {
    std::string name;
    std::optional<std::string> draft;  // none: no draft file
    std::string message_start;
  };
  // 600 nested arrays, properly closed, so the text is well-formed JSON and can be refused for its
  // depth alone.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Bytes that are not UTF-8 fail as a reading error, not a parsing one. In the last case the
  // music sits under a top-level "drafts"; compound clips are looked up inside "materials", so
  // nothing is found.
  const std::vector<Case> cases = {
      {"no draft file", std::nullopt, "所选目录不是有效的剪映组合预设。"},
      {"not JSON", "{", "解析 BGM 预设失败："},
      {"deeper than the limit", R"({"materials":)" + deep + "}", "解析 BGM 预设失败："},
      {"invalid UTF-8", "{\"materials\":\"\xff\"}", "读取 BGM 预设失败："},
      {"no music", R"({"materials":{"audios":[{"type":"sound","id":"s","resource_id":"1"}]}})",
       "预设中没有识别到带 resource_id 或 music_id 的剪映音乐。"},
      {"music only below a missing materials",
       R"({"drafts":[{"draft":{"materials":{"audios":[{"type":"music","music_id":"1"}]}}}]})",
       "预设中没有识别到带 resource_id 或 music_id 的剪映音乐。"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path preset = root() / fmt::format("p{}", n++);
    // The folder is made even when no draft is written, so the first case fails for the lacking
    // draft and not for a lacking folder.
    fs::create_directories(preset);
    if (c.draft) write_preset(preset, *c.draft);
    auto analysed = resource_libraries::analyze_bgm_preset(preset, "user", "P");
    ASSERT_FALSE(analysed);
    EXPECT_TRUE(analysed.error().starts_with(c.message_start)) << analysed.error();
  }
}

// A user package's id is "bgm:user:" plus the first 24 hex digits of the SHA-256 of the displayed
// path: 9 + 24 = 33 characters. Resource refs start with that id, so another path text means other
// refs too.
TEST_F(MusicPresetTest, PackageIdsComeFromThePathText) {
  const fs::path preset = root() / "My Preset";
  write_preset(preset, kOneSong);
  auto user = resource_libraries::analyze_bgm_preset(preset, "user", "名字");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->package_id, "bgm:user:" + sha256_hex(display_path(preset)).substr(0, 24));
  EXPECT_EQ(user->package_id.size(), 33u);
  EXPECT_EQ(user->name, "名字");
  EXPECT_EQ(user->source_type, "user");
  EXPECT_EQ(user->preset_path, display_path(preset));
  EXPECT_EQ(user->imported_at, testing::kFixedNow);
  EXPECT_TRUE(user->enabled);
  ASSERT_EQ(user->resources.size(), 1u);
  EXPECT_EQ(user->resources[0].bgm_ref, user->package_id + ":music:7");
  EXPECT_EQ(user->resources[0].duration_ms, 2000u);

  // The path text is hashed as given. A trailing slash names the same folder but yields a
  // different id.
  auto trailing = resource_libraries::analyze_bgm_preset(preset.string() + "/", "user", "x");
  ASSERT_TRUE(trailing);
  EXPECT_NE(trailing->package_id, user->package_id);
  // The built-in package has a fixed id that does not depend on its folder, so its refs stay the
  // same wherever it lies.
  auto builtin = resource_libraries::analyze_bgm_preset(preset, "builtin", "x");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->package_id, "bgm:builtin:default-v1");
  EXPECT_EQ(builtin->resources[0].bgm_ref, "bgm:builtin:default-v1:music:7");
}

// Upserting removes all entries with the package's id, then appends the new one with the switch of
// the first entry removed. Here [a off, b, a on] plus a new "a" that is on becomes [b, a off].
TEST_F(MusicPresetTest, UpsertCarriesTheFirstSwitchAndMovesToTheEnd) {
  resource_libraries::BgmLibraryIndex index;
  index.resource_packages = {{.package_id = "a", .name = "old1", .enabled = false},
                             {.package_id = "b", .name = "b"},
                             {.package_id = "a", .name = "old2", .enabled = true}};
  resource_libraries::upsert_package(index, {.package_id = "a", .name = "new", .enabled = true});
  ASSERT_EQ(index.resource_packages.size(), 2u);
  EXPECT_EQ(index.resource_packages[0].package_id, "b");
  EXPECT_EQ(index.resource_packages[1].name, "new");
  EXPECT_FALSE(index.resource_packages[1].enabled);
  // With no earlier entry for the id, the package keeps the switch it came with.
  resource_libraries::upsert_package(index, {.package_id = "c", .name = "c", .enabled = true});
  EXPECT_TRUE(index.resource_packages.back().enabled);
}

// Importing music stores an entry that points at the chosen folder. Importing the same folder
// again replaces that entry under the same id, keeps its switch and takes a new import time.
TEST_F(MusicPresetTest, ImportRegistersTheFolderInPlace) {
  const fs::path first = root() / "presets" / "First";
  const fs::path second = root() / "presets" / "Second";
  write_preset(first, kOneSong);
  write_preset(second, kOneSong);

  // The spaces before and the newline after the path have to be trimmed, or the folder would not
  // be found.
  auto answer = call("import_bgm_resource_preset", {{"presetDir", "  " + first.string() + "\n"}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  ASSERT_TRUE(call("import_bgm_resource_preset", {{"presetDir", second.string()}}).resolved);
  const std::string first_id = "bgm:user:" + sha256_hex(display_path(first)).substr(0, 24);
  auto index = resource_libraries::read_bgm_index();
  // Entry 0 is First, as it was imported first. It is switched off straight in the index, so the
  // import below has a switch to carry over.
  index.resource_packages[0].enabled = false;
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));

  set_clock(testing::kFixedNow + 60);
  answer = call("import_bgm_resource_preset", {{"presetDir", first.string()}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  const Json library = Json::parse(answer.json);
  EXPECT_EQ(library["ok"], true);
  EXPECT_EQ(library["index_file"], display_path(bgm_root() / "bgm-library.json"));
  // Still two packages: First has moved behind Second, which is why it is read at position 1 from
  // here on.
  ASSERT_EQ(library["resource_packages"].size(), 2u);
  EXPECT_EQ(library["resource_packages"][1]["package_id"], first_id);
  EXPECT_EQ(library["resource_packages"][1]["enabled"], false);
  EXPECT_EQ(library["resource_packages"][1]["name"], "First");
  EXPECT_EQ(library["resource_packages"][1]["imported_at"], testing::kFixedNow + 60);
  EXPECT_EQ(library["resource_packages"][1]["preset_path"], display_path(first));
  EXPECT_EQ(Json(resource_libraries::bgm_index_json(resource_libraries::read_bgm_index()))["resource_packages"],
            library["resource_packages"]);
  EXPECT_TRUE(fs::is_empty(bgm_root() / "packages"));  // never copied

  // The file's text is kept to show that a refused import does not touch the index, both for a
  // draft without music and for a folder that does not exist.
  const std::string before = read_file(resource_libraries::bgm_index_path());
  const fs::path empty = root() / "presets" / "Empty";
  write_preset(empty, R"({"materials":{}})");
  for (const auto& dir : {empty, root() / "presets" / "none"}) {
    auto refused = call("import_bgm_resource_preset", {{"presetDir", dir.string()}});
    EXPECT_FALSE(refused.resolved);
  }
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);
  auto missing_key = call("import_bgm_resource_preset", Json::object());
  EXPECT_FALSE(missing_key.resolved);
  EXPECT_NE(missing_key.message.find("presetDir"), std::string::npos);
}

TEST_F(MusicPresetTest, ANameThatIsNoTextGetsTheFallback) {
  // The byte 0xff cannot occur in UTF-8, so this folder name cannot become JSON text. The import
  // still succeeds and the package gets a fixed name.
  const fs::path preset = root() / std::string("bad\xff");
  write_preset(preset, kOneSong);
  auto answer = resource_libraries::import_bgm_resource_preset(preset.native());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["resource_packages"][0]["name"], "BGM 资源预设");
}

}  // namespace
}  // namespace kanvo
