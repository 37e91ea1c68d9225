// Packaging packages: analysis, import, the library's listing and switches, preset candidates
// and the start-up seeding.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "resource_libraries/library_fixture.h"
#include "resource_libraries/packaging_library.h"
#include "resource_libraries/packaging_resource_library.h"
#include "resource_libraries/seeding.h"
#include "shell/window_setup.h"
#include "support/inline_json.h"
#include "support/run_tool.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
namespace pkg = resource_libraries;
using testing::inline_json;
using testing::read_file;
using testing::write_file;

// Takes packaging packages from a preset folder to the stored index and out again. Analysis turns
// the draft's material lists into resources; an import copies the chosen folder below packages()
// and indexes the copy; a listing brings in the built-in package and brings stored entries up to
// date; switches and deletes change what is stored. The index file and the packages folder are the
// state these steps share, so an entry has to be listed, imported or written before a switch or
// delete can reach it. The last test makes the same round through the command-line tool.
constexpr std::string_view kAnalysedDraft = R"({
  "materials": {
    "audios": [{"id": "a1", "name": "叮", "type": "sound", "duration": 999},
               {"id": "a2", "type": "music", "music_id": "9", "duration": 1000},
               {"id": "a3", "name": "  ", "duration": -5}],
    "stickers": [{"id": "s1", "name": "星", "resource_id": " r ", "effect_id": 5},
                 {"id": "s2"}],
    "video_effects": [{"id": ""}, {"name": "no id"}, {"id": "v3"}],
    "text_templates": [{"id": "t1", "text_info_resources": [{"text_material_id": "txt"}, {"text_material_id": "other"}]},
                       {"id": "t2", "text_info_resources": {"text_material_id": "obj"}},
                       {"id": "t3", "text_info_resources": {"text_material_id": ""}}],
    "transitions": [{"id": "x1", "effect_id": "e"}],
    "drafts": [
      {"no_draft": true},
      {"draft": {"materials": {"transitions": [{"id": "n1"}],
                               "drafts": [{}, {}, {"draft": {"materials": {"stickers": [{"id": "deep"}]}}}]},
                 "tracks": [{"segments": [{"material_id": "n1", "volume": 0.25}]}]}}
    ]
  },
  "tracks": [
    {"segments": [{"material_id": "other", "volume": 9}, {"material_id": "a1", "volume": 0.5},
                  {"material_id": "x", "extra_material_refs": ["s1", 3], "volume": 2}]},
    {"segments": [{"material_id": "a1", "volume": 0.1}, {"material_id": "s2", "volume": "loud"},
                  {"material_id": "n1", "volume": 7}]}
  ]
})";

// Adds the paths and the built-in preset source that the tests share. Tests that need the built-in
// package point app_.resource_dir at resource_folder() before they call list().
class PackagingLibraryTest : public testing::ResourceLibraryTest {
 protected:
  fs::path packages() const { return packaging_root() / "packages"; }
  // A path the tests never create, handed over as the development folder so that no built-in
  // preset can be found there.
  fs::path no_development() const { return root() / "no-development"; }
  Result<Json> list() { return pkg::list_packaging_resource_library(app_, no_development()); }

  // Writes the draft at the place below a resource directory where the built-in preset is looked
  // for, and returns that directory for app_.resource_dir.
  fs::path resource_folder(std::string_view draft) {
    const fs::path r = root() / "app-resources";
    write_preset(r / "resources" / "packaging-presets" / "Kanvo默认包装V1", draft);
    return r;
  }

  // The folder name an import gives its copy: the id made from the chosen path, with each ':'
  // turned into '_', as in "packaging:user:ab" to "packaging_user_ab". It hashes the chosen
  // folder's path, not the copy's.
  static std::string copy_name(const fs::path& chosen) {
    std::string name = pkg::package_id_for(chosen, "user");
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
  }
};

// Resources come out as sounds, stickers, video effects, flower texts and transitions, and after
// them those of the compound clips. An audio of any type, music included, is a sound here. An
// element with a missing or empty id is skipped but still counts for the fallback names.
TEST_F(PackagingLibraryTest, AnalysisWalksTheBucketsAndCompoundClips) {
  const fs::path preset = root() / "Preset";
  write_preset(preset, kAnalysedDraft);
  // An image file that is not taken as the cover: cover_path is expected to be empty below.
  write_file(preset / "only.gif", "GIF");
  auto package = pkg::analyze_package(preset, "user", "名字");
  ASSERT_TRUE(package) << package.error();
  struct Expect {
    std::string kind, material_id, name, draft_path;
    std::uint64_t depth;
    double volume;
  };
  // The volume comes from the first segment of the same draft that uses the material, directly or
  // in extra_material_refs: a1 gets 0.5 and not the later 0.1, s1 gets 2 through the refs. A
  // volume that is no number, or no segment at all, gives 1.0. n1 takes 0.25 from its own clip,
  // not the 7 in the root's tracks. The index in draft_path also counts entries without a draft,
  // hence drafts[1] and drafts[2].
  const std::vector<Expect> expected = {
      {"sound", "a1", "叮", "root", 0, 0.5},
      {"sound", "a2", "sound 2", "root", 0, 1.0},
      {"sound", "a3", "sound 3", "root", 0, 1.0},
      {"sticker", "s1", "星", "root", 0, 2.0},
      {"sticker", "s2", "sticker 2", "root", 0, 1.0},
      {"video_effect", "v3", "video_effect 3", "root", 0, 1.0},
      {"flower_text", "t1", "flower_text 1", "root", 0, 1.0},
      {"flower_text", "t2", "flower_text 2", "root", 0, 1.0},
      {"flower_text", "t3", "flower_text 3", "root", 0, 1.0},
      {"transition", "x1", "transition 1", "root", 0, 1.0},
      {"transition", "n1", "transition 1", "root.drafts[1]", 1, 0.25},
      {"sticker", "deep", "sticker 1", "root.drafts[1].drafts[2]", 2, 1.0},
  };
  // The loop reads resources by the expected rows, so a wrong count has to stop the test here.
  ASSERT_EQ(package->resources.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = package->resources[i];
    EXPECT_EQ(r.kind, expected[i].kind);
    EXPECT_EQ(r.material_id, expected[i].material_id);
    EXPECT_EQ(r.name, expected[i].name);
    EXPECT_EQ(r.draft_path, expected[i].draft_path);
    EXPECT_EQ(r.nested_depth, expected[i].depth);
    // Compared exactly, which works because 0.25, 0.5, 1 and 2 have exact binary values.
    EXPECT_EQ(r.volume, expected[i].volume);
    EXPECT_EQ(r.resource_ref, fmt::format("{}:{}:{}", package->package_id, r.kind, r.material_id));
    EXPECT_TRUE(r.enabled);
  }
  // Durations divide by 1000 and drop the rest: 999 gives 0 and 1000 gives 1.
  EXPECT_EQ(package->resources[0].duration_ms, 0u);
  EXPECT_EQ(package->resources[1].duration_ms, 1u);
  // Unlike the ids of music packages, a resource_id is kept with its spaces. An effect_id that is
  // a number, here 5, reads as empty.
  EXPECT_EQ(package->resources[3].resource_id, " r ");
  EXPECT_EQ(package->resources[3].effect_id, "");
  // text_info_resources may be a list, whose first entry is taken, or a single object. An empty id
  // in it stays empty and does not drop the resource.
  EXPECT_EQ(package->resources[6].text_material_id, "txt");
  EXPECT_EQ(package->resources[7].text_material_id, "obj");
  EXPECT_EQ(package->resources[8].text_material_id, "");
  EXPECT_EQ(package->resources[9].effect_id, "e");
  // Counts cover all depths: the stickers are s1, s2 and the nested "deep", the transitions x1 and
  // n1.
  EXPECT_EQ(package->counts, (std::map<std::string, std::uint64_t>{
                                 {"flower_text", 3}, {"sound", 3}, {"sticker", 3}, {"transition", 2}, {"video_effect", 1}}));
  EXPECT_EQ(package->cover_path, "");
  EXPECT_EQ(package->package_id, "packaging:user:" + sha256_hex(display_path(preset)).substr(0, 24));
  // "packaging:user:" has 15 characters and the shortened hash 24.
  EXPECT_EQ(package->package_id.size(), 39u);
  EXPECT_EQ(package->preset_path, display_path(preset));
  EXPECT_EQ(package->name, "名字");
  EXPECT_EQ(package->imported_at, testing::kFixedNow);

  // As with music, the built-in package has a fixed id instead of one made from its path.
  auto builtin = pkg::analyze_package(preset, "builtin", "x");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->package_id, "packaging:builtin:default-v1");
}

// A cover is recognised whatever the case of its extension, and its path keeps the spelling on
// disk.
TEST_F(PackagingLibraryTest, TheCountsOfTheSmallPresetAndItsCover) {
  const fs::path preset = root() / "Small";
  write_preset(preset, R"({"materials": {
      "audios": [{"id": "a"}, {"id": "b", "type": "music"}, {"id": "c"}],
      "stickers": [{"id": "s", "name": "S"}, {"id": "t"}],
      "transitions": [{"id": "x"}]}})");
  write_file(preset / "cover.WEBP", "w");
  auto package = pkg::analyze_package(preset, "user", "Small");
  ASSERT_TRUE(package) << package.error();
  std::vector<std::string> kinds;
  for (const auto& r : package->resources) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"sound", "sound", "sound", "sticker", "sticker", "transition"}));
  EXPECT_EQ(package->resources[4].name, "sticker 2");
  // Compared as text, which also fixes the order of the keys. The music element "b" is among the
  // three sounds.
  EXPECT_EQ(to_compact(Json(pkg::packaging_index_json({.packages = {*package}})["packages"][0]["counts"])),
            R"({"sound":3,"sticker":2,"transition":1})");
  EXPECT_EQ(package->cover_path, display_path(preset / "cover.WEBP"));
}

// Parsing errors are compared by their start only, since the parser's details follow the colon.
TEST_F(PackagingLibraryTest, AnalysisFailuresNameTheirStep) {
  struct Case {
    std::string name;
    std::optional<std::string> draft;
    std::string message_start;
  };
  // Closed arrays, 600 deep: valid JSON in all but its depth.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The last draft parses well but yields nothing: its audio has an empty id, and "texts" is not a
  // list that resources are taken from.
  const std::vector<Case> cases = {
      {"no draft", std::nullopt, "所选目录不是有效的剪映组合预设。"},
      {"not JSON", "{", "解析包装资源草稿失败："},
      {"too deep", R"({"materials":)" + deep + "}", "解析包装资源草稿失败："},
      {"no resources", R"({"materials":{"audios":[{"id":""}],"texts":[{"id":"t"}]}})",
       "预设中没有识别到音效、贴纸、花字、特效或转场。"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path preset = root() / fmt::format("p{}", n++);
    fs::create_directories(preset);
    if (c.draft) write_preset(preset, *c.draft);
    auto analysed = pkg::analyze_package(preset, "user", "x");
    ASSERT_FALSE(analysed);
    EXPECT_TRUE(analysed.error().starts_with(c.message_start)) << analysed.error();
  }
}

// Importing the same folder again lands on the same copy, because the copy's name depends on the
// chosen path alone. So there is one folder and one entry however often it is imported.
TEST_F(PackagingLibraryTest, ImportCopiesThePresetAndReplacesItsEntry) {
  const fs::path chosen = root() / "chosen" / "My Pack";
  write_preset(chosen, R"({"materials":{"stickers":[{"id":"s1"},{"id":"s2"}]}})");
  write_file(chosen / "cover.png", "png");

  // The spaces around the path are trimmed before the folder is looked up.
  auto answer = pkg::import_packaging_resource_preset("  " + chosen.string() + " ");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path copy = packages() / copy_name(chosen);
  EXPECT_EQ(copy.filename().native().substr(0, 15), "packaging_user_");
  EXPECT_TRUE(fs::exists(copy / "preset_draft" / "draft_content.json"));
  const Json& package = (*answer)["packages"][0];
  // The id is made from the path of the copy, while the copy's folder name is made from the chosen
  // path. The two hashes therefore differ; use the copy's path to find the package again.
  EXPECT_EQ(package["package_id"], pkg::package_id_for(copy, "user"));
  EXPECT_EQ(package["preset_path"], display_path(copy));
  EXPECT_EQ(package["cover_path"], display_path(copy / "cover.png"));
  EXPECT_EQ(package["name"], "My Pack");
  const std::string id = package["package_id"];
  const std::string ref = package["resources"][0]["resource_ref"];

  // Both switches go off first, so that the import below can show that it turns them on again.
  // Music packages differ here: they keep their switch on a second import.
  ASSERT_TRUE(pkg::set_packaging_resource_package_enabled(id, false));
  ASSERT_TRUE(pkg::set_packaging_resource_enabled(ref, false));
  set_clock(testing::kFixedNow + 5);
  answer = pkg::import_packaging_resource_preset(chosen.string());
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["packages"].size(), 1u);
  EXPECT_EQ((*answer)["packages"][0]["enabled"], true);
  EXPECT_EQ((*answer)["packages"][0]["resources"][0]["enabled"], true);
  EXPECT_EQ((*answer)["packages"][0]["imported_at"], testing::kFixedNow + 5);
  int folders = 0;
  // The iterator leaves out just "." and "..", so a temporary or second copy left behind would
  // raise the count.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(packages())) ++folders;
  EXPECT_EQ(folders, 1);

  // A re-import whose draft broke keeps the old copy, its entry and its switches.
  ASSERT_TRUE(pkg::set_packaging_resource_enabled(ref, false));
  // Taken after the switch, so the comparison below covers the switch as well as the entry.
  const std::string before = read_file(pkg::packaging_index_path());
  write_preset(chosen, "{broken");
  auto broken = pkg::import_packaging_resource_preset(chosen.string());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解析包装资源草稿失败：")) << broken.error();
  EXPECT_EQ(read_file(pkg::packaging_index_path()), before);
  // The draft of the first import is still in place. Copying over it before the new draft had been
  // read would leave "{broken" here.
  EXPECT_EQ(read_file(copy / "preset_draft" / "draft_content.json"),
            R"({"materials":{"stickers":[{"id":"s1"},{"id":"s2"}]}})");
  folders = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(packages())) ++folders;
  EXPECT_EQ(folders, 1);
}

// Two refusals at different steps: one before anything is copied, one after the copy has been
// made.
TEST_F(PackagingLibraryTest, ImportRefusals) {
  const fs::path no_draft = root() / "NoDraft";
  // The preset_draft folder is there but holds no draft file, and that is refused like a missing
  // folder. No index file is written either.
  fs::create_directories(no_draft / "preset_draft");
  auto refused = pkg::import_packaging_resource_preset(no_draft.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请选择包含 preset_draft 的剪映组合预设。");
  EXPECT_FALSE(fs::exists(pkg::packaging_index_path()));

  // A first import without resources leaves its copy without an entry.
  const fs::path empty = root() / "Empty";
  write_preset(empty, R"({"materials":{"texts":[{"id":"t"}]}})");
  auto nothing = pkg::import_packaging_resource_preset(empty.string());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "预设中没有识别到音效、贴纸、花字、特效或转场。");
  EXPECT_TRUE(fs::exists(packages() / copy_name(empty) / "preset_draft" / "draft_content.json"));
  EXPECT_TRUE(pkg::read_packaging_index().packages.empty());
}

// Each listing reads the built-in copy again. Switches are carried over by id and ref, and the
// import time stays that of the first listing.
TEST_F(PackagingLibraryTest, ListingsKeepTheUsersSwitchesOnTheBuiltInPackage) {
  app_.resource_dir = resource_folder(R"({"materials":{"stickers":[{"id":"s1"},{"id":"s2"}]}})");
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  // A reference into the answer held by listed. The loop below assigns listed anew, so this must
  // not be read after that point.
  const Json& builtin = (*listed)["packages"][0];
  EXPECT_EQ(builtin["package_id"], "packaging:builtin:default-v1");
  EXPECT_EQ(builtin["name"], "Kanvo 默认包装资源");
  // The package points at the copy below packages(), not at the resource directory it came from.
  EXPECT_EQ(builtin["preset_path"], display_path(packages() / "Kanvo默认包装V1"));
  ASSERT_TRUE(pkg::set_packaging_resource_package_enabled("packaging:builtin:default-v1", false));
  // A ref is package id, kind and material id joined by colons, so it can be written out here.
  ASSERT_TRUE(pkg::set_packaging_resource_enabled("packaging:builtin:default-v1:sticker:s1", false));
  // The copy gains a resource; the source is never copied again.
  write_preset(packages() / "Kanvo默认包装V1", R"({"materials":{"stickers":[{"id":"s1"},{"id":"s2"},{"id":"s3"}]}})");
  // Repeated, because a switch could survive one refresh and be lost in the next. The clock moves
  // on each time, yet imported_at must not follow it.
  for (int i = 0; i < 3; ++i) {
    set_clock(testing::kFixedNow + 100 + i);
    listed = list();
    ASSERT_TRUE(listed) << listed.error();
    const Json& package = (*listed)["packages"][0];
    EXPECT_EQ(package["enabled"], false);
    EXPECT_EQ(package["imported_at"], testing::kFixedNow);
    ASSERT_EQ(package["resources"].size(), 3u);
    EXPECT_EQ(package["resources"][0]["enabled"], false);
    EXPECT_EQ(package["resources"][1]["enabled"], true);
    // s3 has no earlier entry to take a switch from, so it starts enabled, although the package
    // itself is off.
    EXPECT_EQ(package["resources"][2]["enabled"], true);
  }
}

// Four stored packages: two outdated ones that can be refreshed, an outdated one whose draft no
// longer parses, and one whose folder does not exist. A refresh updates the resources but keeps
// the name, import time and switches.
TEST_F(PackagingLibraryTest, ListingsDropVanishedFoldersAndRefreshOutdatedPackages) {
  const fs::path one = root() / "one";
  const fs::path two = root() / "two";
  const fs::path three = root() / "three";
  write_preset(one, R"({"materials":{"stickers":[{"id":"s"}],"text_templates":[{"id":"t","text_info_resources":{"text_material_id":"tm"}}]}})");
  write_preset(two, R"({"materials":{"stickers":[{"id":"s"},{"id":"new"}]}})");
  write_preset(three, R"({"materials":{"stickers":[{"id":"s"}]}})");
  // Builds an entry as an earlier import might have stored it, with package and resource off. The
  // id and ref have to match what analysis makes of the folder, for example "<id>:sticker:s", or
  // the switch could not be carried over.
  auto stored = [&](const fs::path& folder, std::string kind, std::string name) {
    pkg::PackagingResourcePackage p;
    p.package_id = pkg::package_id_for(folder, "user");
    p.name = std::move(name);
    p.source_type = "user";
    p.preset_path = display_path(folder);
    p.imported_at = 3;
    p.enabled = false;
    p.resources.push_back({.resource_ref = p.package_id + ":" + kind + ":" + (kind == "sticker" ? "s" : "t"),
                           .kind = kind, .name = "old", .material_id = "s", .draft_path = "root", .enabled = false});
    return p;
  };
  pkg::PackagingResourceIndex index;
  auto flower = stored(one, "flower_text", "Flower");  // outdated: no text material id
  auto sticker = stored(two, "sticker", "Stickers");
  sticker.resources[0].draft_path = "";  // outdated: no draft path
  auto broken = stored(three, "sticker", "Broken");
  broken.resources[0].draft_path = "";
  // The folder "gone" is never created, so this entry is the one the listing has to drop.
  index.packages = {flower, sticker, broken, stored(root() / "gone", "sticker", "Gone")};
  ASSERT_TRUE(pkg::write_packaging_index(index));
  // From here on the draft of "three" cannot be parsed, so its refresh must fail.
  write_preset(three, "{broken");

  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  const Json& packages = (*listed)["packages"];
  ASSERT_EQ(packages.size(), 3u);
  // Looked up by name, so the test does not depend on the order of the listing.
  std::map<std::string, Json> by_name;
  for (const auto& p : packages) by_name[p["name"]] = p;
  // Checked before the lookups below, because operator[] on the map would add a null entry for a
  // missing name.
  ASSERT_TRUE(by_name.contains("Flower") && by_name.contains("Stickers") && by_name.contains("Broken"));
  const Json& refreshed = by_name["Stickers"];
  EXPECT_EQ(refreshed["imported_at"], 3);
  EXPECT_EQ(refreshed["enabled"], false);
  // The preset holds "s" and "new" while the stored entry had only "s". The first keeps its stored
  // "off"; the second was not known before and starts on.
  ASSERT_EQ(refreshed["resources"].size(), 2u);
  EXPECT_EQ(refreshed["resources"][0]["draft_path"], "root");
  EXPECT_EQ(refreshed["resources"][0]["enabled"], false);
  EXPECT_EQ(refreshed["resources"][1]["enabled"], true);
  // One flower text was stored, but the preset also has a sticker. Stickers come before flower
  // texts, so the template with "tm" is at position 1.
  EXPECT_EQ(by_name["Flower"]["resources"].size(), 2u);
  EXPECT_EQ(by_name["Flower"]["resources"][1]["text_material_id"], "tm");
  // Kept as stored while its preset does not read; tried again next time.
  EXPECT_EQ(by_name["Broken"]["resources"][0]["draft_path"], "");
  EXPECT_EQ(by_name["Broken"]["resources"][0]["name"], "old");
}

// A ref does not say at which depth a material lies. "twice" in the root and in the compound clip
// share one ref, so one switch turns both.
TEST_F(PackagingLibraryTest, SwitchesAndDeletes) {
  app_.resource_dir = resource_folder(R"({"materials":{"stickers":[{"id":"twice"}],
      "drafts":[{"draft":{"materials":{"stickers":[{"id":"twice"}]}}}]}})");
  // The listing stores the built-in package; the switches below work on that stored index.
  ASSERT_TRUE(list());
  const std::string before = read_file(pkg::packaging_index_path());
  // An unknown ref or package id is not an error: the call succeeds and the index file keeps its
  // text.
  auto unknown = pkg::set_packaging_resource_enabled("nothing", false);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(read_file(pkg::packaging_index_path()), before);
  ASSERT_TRUE(pkg::set_packaging_resource_package_enabled("nothing", false));
  EXPECT_EQ(read_file(pkg::packaging_index_path()), before);

  ASSERT_TRUE(pkg::set_packaging_resource_enabled("packaging:builtin:default-v1:sticker:twice", false));
  auto listed = list();
  ASSERT_TRUE(listed);
  for (const auto& r : (*listed)["packages"][0]["resources"]) EXPECT_EQ(r["enabled"], false);

  // Deleting the built-in package also succeeds, but changes nothing: entry and folder stay.
  auto kept = pkg::delete_packaging_resource_package("packaging:builtin:default-v1");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["packages"].size(), 1u);
  EXPECT_TRUE(fs::exists(packages() / "Kanvo默认包装V1"));

  const fs::path chosen = root() / "Mine";
  write_preset(chosen, R"({"materials":{"stickers":[{"id":"s"}]}})");
  auto imported = pkg::import_packaging_resource_preset(chosen.string());
  ASSERT_TRUE(imported);
  const fs::path copy = packages() / copy_name(chosen);
  // The id has to be made from the copy, as that is the path the package was analysed under.
  auto deleted = pkg::delete_packaging_resource_package(pkg::package_id_for(copy, "user"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ((*deleted)["packages"].size(), 1u);
  EXPECT_FALSE(fs::exists(copy));
  // The delete takes the copy with it; the folder the user had chosen is left alone.
  EXPECT_TRUE(fs::exists(chosen));
}

// A delete drops the index entry in each of these cases, but the stored preset_path decides
// whether anything on disk goes. Just a direct child of packages() may be removed, and a link
// there is removed as a link, without following it.
TEST_F(PackagingLibraryTest, ADeleteNeverRemovesAFolderOutsidePackages) {
  ASSERT_TRUE(pkg::ensure_packaging_dirs());
  const fs::path elsewhere = root() / "elsewhere";
  // A sibling of packages(), which the "/../x" case below reaches although its text starts with
  // the packages path.
  const fs::path escape = packaging_root() / "x";
  const fs::path target_of_link = root() / "linked-out";
  write_file(elsewhere / "keep.txt", "k");
  write_file(escape / "keep.txt", "k");
  write_file(target_of_link / "keep.txt", "k");
  fs::create_directory_symlink(target_of_link, packages() / "link-out");
  write_file(packages() / "other" / "sub" / "keep.txt", "k");
  // "twin" points at another package's folder. Following the link while deleting would empty
  // "other".
  fs::create_directory_symlink(packages() / "other", packages() / "twin");
  struct Case {
    std::string name;
    // Held as text so that "/../" reaches the index as written.
    std::string preset_path;
    fs::path kept;
  };
  const std::vector<Case> cases = {
      {"elsewhere", display_path(elsewhere), elsewhere},
      {"climbing out", display_path(packages()) + "/../x", escape},
      {"a link leading out", display_path(packages() / "link-out"), target_of_link},
      {"packages itself", display_path(packages()), packages()},
      // A link to another package goes as a link; a folder inside a package is not a package.
      {"a link to another package", display_path(packages() / "twin"), packages() / "other" / "sub" / "keep.txt"},
      {"a folder inside a package", display_path(packages() / "other" / "sub"), packages() / "other" / "sub" / "keep.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pkg::PackagingResourceIndex index;
    // Marked "user", because the built-in package is kept by a delete and would not get as far as
    // the folder check.
    index.packages.push_back({.package_id = "packaging:user:x", .name = "x", .source_type = "user",
                              .preset_path = c.preset_path, .imported_at = 1});
    // Written anew for each case, since the delete before it has emptied the index.
    ASSERT_TRUE(pkg::write_packaging_index(index));
    auto deleted = pkg::delete_packaging_resource_package("packaging:user:x");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE((*deleted)["packages"].empty());
    EXPECT_TRUE(fs::exists(c.kept));
  }
  // The loop only saw that the linked folder exists; this looks at its content too.
  EXPECT_TRUE(fs::exists(target_of_link / "keep.txt"));
  // symlink_status looks at the link itself. A plain exists() follows it, so it could not tell a
  // removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(packages() / "twin")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(packages() / "link-out")));
}

// Presets come from two roots, the preset_dir of the agent context and JianyingPro's own folder.
// Each root is searched one level deep, and duplicates are recognised by path text.
TEST_F(PackagingLibraryTest, CandidatesComeFromThePresetFolderOfTheAgentContext) {
  // JianyingPro's own folder in LOCALAPPDATA, which the fixture sets.
  const fs::path presets = local_app_data() / "JianyingPro" / "User Data" / "Presets" / "Combination" / "Presets";
  const Json none = inline_json(R"({"presets":[]})");
  EXPECT_EQ(pkg::list_packaging_preset_candidates(), none);
  // An empty, missing or non-text preset_dir, a context of the wrong shape and one that does not
  // parse all count as no folder. JianyingPro's own folder does not exist yet either, so the list
  // is empty and no error comes up.
  for (const std::string context : {R"({"paths":{"preset_dir":""}})", R"({"paths":{"preset_dir":"/kanvo-none"}})",
                                    R"({"paths":{"preset_dir":7}})", "[]", "{not json"}) {
    write_file(agent_context(), context);
    EXPECT_EQ(pkg::list_packaging_preset_candidates(), none) << context;
  }

  // The first presets use each of the three draft names once, and all of them count. The entries
  // from "empty" to "outer" do not: no draft file, no preset_draft, a plain file, and a preset one
  // level too deep.
  write_preset(presets / "B", "{}");
  write_preset(presets / "a", "{}", "template-2.tmp");
  write_preset(presets / "A", "{}", "template.tmp");
  write_preset(presets / "中文", "{}");
  write_preset(presets / std::string("bad\xff"), "{}");
  fs::create_directories(presets / "empty" / "preset_draft");
  fs::create_directories(presets / "no-draft");
  write_file(presets / "plain-file", "x");
  write_preset(presets / "outer" / "inner", "{}");
  fs::create_directory_symlink(presets / "B", presets / "B-link");

  const auto names_of = [](const Json& answer) {
    std::vector<std::string> names;
    for (const auto& c : answer["presets"]) {
      names.push_back(c["name"]);
      EXPECT_EQ(c["folder_name"], c["name"]);
      // Exactly three keys per preset: name, folder_name and folder_path.
      EXPECT_EQ(std::distance(c.begin(), c.end()), 3);
    }
    return names;
  };
  // Both roots the same path: each preset once; a link to a preset is another path text.
  write_file(agent_context(), to_compact(Json{{"paths", {{"preset_dir", presets.string()}}}}));
  Json answer = pkg::list_packaging_preset_candidates();
  // Names sort by their bytes, so capitals come before small letters and Chinese names last. The
  // folder whose name is not UTF-8 appears under the fixed name "未命名预设".
  EXPECT_EQ(names_of(answer), (std::vector<std::string>{"A", "B", "B-link", "a", "中文", "未命名预设"}));
  EXPECT_EQ(answer["presets"][0]["folder_path"], display_path(presets / "A"));
  EXPECT_EQ(answer["presets"][5]["folder_path"], display_path(presets / std::string("bad\xff")));

  // The preset folder reached through a link: every preset twice, the context's root first.
  fs::create_directory_symlink(presets, root() / "presets-link");
  write_file(agent_context(), to_compact(Json{{"paths", {{"preset_dir", (root() / "presets-link").string()}}}}));
  answer = pkg::list_packaging_preset_candidates();
  EXPECT_EQ(names_of(answer), (std::vector<std::string>{"A", "A", "B", "B", "B-link", "B-link", "a", "a", "中文", "中文",
                                                        "未命名预设", "未命名预设"}));
  EXPECT_EQ(answer["presets"][0]["folder_path"], display_path(root() / "presets-link" / "A"));
  EXPECT_EQ(answer["presets"][1]["folder_path"], display_path(presets / "A"));

  auto bgm = call("list_bgm_preset_candidates", Json::object());
  auto packaging = call("list_packaging_preset_candidates", Json::object());
  ASSERT_TRUE(bgm.resolved && packaging.resolved);
  // The music and packaging commands give the same answer, down to the text.
  EXPECT_EQ(bgm.json, packaging.json);
  EXPECT_EQ(Json::parse(bgm.json), answer);
}

// A built-in preset that cannot be read is reported on the set-up stream and does not make the
// set-up step fail.
TEST_F(PackagingLibraryTest, SeedingFailuresGoToTheSetUpStream) {
  app_.resource_dir = resource_folder("{broken");
  // The other ports do nothing and succeed, so whatever appears in err comes from the seeding
  // under test.
  shell::SetupPorts ports{
      .has_main_window = [] { return false; },
      .set_window_icon = [] { return ok(); },
      .setup_system_tray = [] { return ok(); },
      .allow_sucai_libraries_dir = [] { return ok(); },
      .allow_sucai_thumbnails_dir = [] { return ok(); },
      .seed_bgm_library = [] { return ok(); },
      .seed_packaging_resources = [] { return ok(); },
      .start_agent_api = [] {},
  };
  resource_libraries::bind_resource_library_seeding(ports, app_, no_development());
  // Has to come after the bind, so that the music seeding is replaced again and adds no line of
  // its own.
  ports.seed_bgm_library = [] { return ok(); };
  std::ostringstream err;
  ASSERT_TRUE(shell::run_setup_step(ports, err));
  // Analysing the seeded copy once more supplies the parser's exact words, so the test need not
  // spell them out. The name "x" plays no part in the error.
  auto expected = pkg::analyze_package(packages() / "Kanvo默认包装V1", "builtin", "x");
  ASSERT_FALSE(expected);
  EXPECT_EQ(err.str(), "初始化默认音效花字资源失败：" + expected.error() + "\n");
}

// The same round by way of the command-line tool. Each call is a run of its own, so what one
// command changes reaches the next only through the files on disk.
TEST_F(PackagingLibraryTest, ANewUserListsImportsSwitchesAndDeletesThroughKanvoInvoke) {
  const auto invoke = [](const std::string& name, const Json& args) {
    return testing::run_tool(KANVO_INVOKE_PATH, {name, to_compact(args)});
  };
  auto run = invoke("list_packaging_resource_library", Json::object());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  Json library = Json::parse(run.output);
  ASSERT_EQ(library["packages"].size(), 1u);
  EXPECT_EQ(library["packages"][0]["name"], "Kanvo 默认包装资源");
  // No draft is written for the built-in package in this test, so the figures are those of the
  // preset the tool finds by itself. A change to that preset's resources or cover has to be
  // followed here.
  EXPECT_EQ(library["packages"][0]["resources"].size(), 5u);
  EXPECT_NE(library["packages"][0]["cover_path"], "");
  // An empty draft_path would mark the entry as outdated, as in the refresh test above.
  for (const auto& r : library["packages"][0]["resources"]) EXPECT_NE(r["draft_path"], "");

  const fs::path chosen = root() / "chosen" / "Fixture";
  write_preset(chosen, R"({"materials":{"stickers":[{"id":"kanvo-test-sticker","name":"贴纸"}]}})");
  run = invoke("import_packaging_resource_preset", {{"presetDir", chosen.string()}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  library = Json::parse(run.output);
  ASSERT_EQ(library["packages"].size(), 2u);
  // The imported package follows the built-in one, so it sits at position 1 here and in the answer
  // to the switch below.
  const Json user = library["packages"][1];
  run = invoke("set_packaging_resource_enabled",
               {{"resourceRef", user["resources"][0]["resource_ref"]}, {"enabled", false}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["packages"][1]["resources"][0]["enabled"], false);
  run = invoke("delete_packaging_resource_package", {{"packageId", user["package_id"]}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output)["packages"].size(), 1u);
  // preset_path names the copy made by the import, which has to be gone along with the entry.
  EXPECT_FALSE(fs::exists(fs::path(std::string(user["preset_path"]))));
}

}  // namespace
}  // namespace kanvo
