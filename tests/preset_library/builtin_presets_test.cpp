/*
 * Tests how the set of built-in presets is found, described and installed. The folder is picked
 * from candidates around the resource folder and the executable, a strict index adds order, names
 * and categories, and a scan joins that index with the preset folders present. Installing copies
 * one folder into the user's preset tree and records it in the store there. Most tests build a
 * small set of their own below a temporary folder, while the last ones use the shipped set and the
 * command tool. The fallback folder is process-wide state, so the fixture sets it before each test
 * and clears it after.
 */
#include "preset_library/builtin_presets.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "preset_library/preset_store.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "support/run_tool.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::read_file;
using testing::write_file;

// The set in the source tree, which is also the fallback when no test override is in force.
const fs::path kShippedSet = fs::path(KANVO_SOURCE_DIR) / "resources" / "builtin-presets";

// Points the app at resource and executable folders below the test folder. Neither holds a preset
// set until a test creates one, so each test decides which candidate exists.
class BuiltinPresetsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base goes first because root() is used in the lines after it.
    TempAppDirTest::SetUp();
    app_.resource_dir = root() / "res";
    app_.executable_path = root() / "bin" / "kanvo";
    // Without this override a test that builds no set would end up with the one in the source
    // tree. The folder named here is not created, so such a test sees a missing set.
    set_builtin_preset_fallback_for_testing(root() / "fallback");
  }
  void TearDown() override {
    // The override outlives the fixture object unless it is cleared, and would then point later
    // tests at a folder of this one.
    set_builtin_preset_fallback_for_testing(std::nullopt);
    TempAppDirTest::TearDown();
  }
  // The set this test builds: the first candidate.
  fs::path set_dir() const { return root() / "res" / "resources" / "builtin-presets"; }
  // Adds a preset to the first candidate with an id derived from its slug, so "listed" can later
  // be found in the store as "id-listed". Without a name the scan shows the folder name.
  fs::path preset(const std::string& slug, std::optional<std::string> name = std::nullopt) const {
    PresetFolderSpec spec;
    spec.folder_name = slug;
    spec.id = "id-" + slug;
    spec.name = std::move(name);
    return make_preset_folder(set_dir(), spec);
  }
  void index(const std::string& text) const { write_file(set_dir() / "builtin-index.json", text); }

  AppHandle app_;
};

// Keeps the order of the result, so one comparison checks both which presets were listed and how
// they were sorted.
std::vector<std::string> folders_of(const PresetScanResult& result) {
  std::vector<std::string> names;
  for (const LocalPreset& preset : result.presets) names.push_back(preset.folder_name);
  return names;
}

TEST_F(BuiltinPresetsTest, FolderIsTheFirstCandidateThatExists) {
  struct Case {
    const char* label;
    std::vector<std::string> folders;  // below the test folder
    std::vector<std::string> files;
    bool resource_dir;
    std::string expected;
  };
  // The search order is resources below the resource folder, the resource folder itself, resources
  // beside the executable, then beside the executable. The cases with two folders hold a later
  // candidate as well, to show that the earlier one wins. Existence alone decides: a plain file in
  // an early place hides a real folder further on.
  const std::vector<Case> cases = {
      {"resources below the resource folder", {"res/resources/builtin-presets", "bin/builtin-presets"}, {}, true,
       "res/resources/builtin-presets"},
      {"directly in the resource folder", {"res/builtin-presets", "bin/resources/builtin-presets"}, {}, true,
       "res/builtin-presets"},
      {"a file counts", {"bin/builtin-presets"}, {"res/builtin-presets"}, true, "res/builtin-presets"},
      {"resources beside the executable", {"bin/resources/builtin-presets", "bin/builtin-presets"}, {}, true,
       "bin/resources/builtin-presets"},
      {"beside the executable", {"bin/builtin-presets"}, {}, true, "bin/builtin-presets"},
      {"no resource folder: its candidates are not looked at", {"res/resources/builtin-presets", "bin/builtin-presets"},
       {}, false, "bin/builtin-presets"},
      {"nothing anywhere: the fallback, unchecked", {}, {}, true, "fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from nothing; a folder left by the case before could be an earlier
    // candidate and win.
    fs::remove_all(root() / "res");
    fs::remove_all(root() / "bin");
    for (const std::string& dir : c.folders) fs::create_directories(root() / dir);
    for (const std::string& file : c.files) write_file(root() / file, "");
    // Changes a copy, so that dropping the resource folder in one case does not reach the next.
    AppHandle app = app_;
    if (!c.resource_dir) app.resource_dir.reset();
    EXPECT_EQ(builtin_preset_dir(&app), root() / c.expected);
  }
}

TEST_F(BuiltinPresetsTest, DevelopmentFallbackIsTheSourceTreeSet) {
  // Nothing was created below the test folder, so all candidates fail and the default fallback is
  // what remains.
  set_builtin_preset_fallback_for_testing(std::nullopt);
  EXPECT_EQ(builtin_preset_dir(&app_), kShippedSet);
}

// An index text and the number of entries that must be read from it.
struct IndexCase {
  const char* label;
  std::string text;
  std::size_t entries;  // 0: unusable or empty
};

TEST_F(BuiltinPresetsTest, IndexIsUsableOnlyWhenEveryRuleHolds) {
  // One broken rule discards the whole index, not just the entry at fault: a good first entry does
  // not survive a second one without a slug. Repeated keys are refused even inside members that
  // are otherwise ignored. The sort order must be a signed 64-bit integer, so 1.0 is refused and
  // so is 9223372036854775808, one more than the largest value.
  const std::vector<IndexCase> cases = {
      {"a key twice at the top", R"({"presets":[{"slug":"a"}],"presets":[{"slug":"a"}]})", 0},
      {"a key twice in an entry", R"({"presets":[{"slug":"a","name":"x","name":"y"}]})", 0},
      {"a key twice in an ignored member", R"({"presets":[{"slug":"a"}],"other":{"k":1,"k":2}})", 0},
      {"no slug in the second entry", R"({"presets":[{"slug":"a"},{"name":"b"}]})", 0},
      {"a float sort_order", R"({"presets":[{"slug":"a","sort_order":1.0}]})", 0},
      {"a number in tags", R"({"presets":[{"slug":"a","tags":["x",1]}]})", 0},
      {"null presets", R"({"presets":null})", 0},
      {"no presets", R"({"other":[]})", 0},
      {"a null slug", R"({"presets":[{"slug":null}]})", 0},
      {"sort_order 2^63", R"({"presets":[{"slug":"a","sort_order":9223372036854775808}]})", 0},
      {"a name that is a number", R"({"presets":[{"slug":"a","name":5}]})", 0},
      {"an entry that is no object", R"({"presets":["a"]})", 0},
      {"the root an array", R"([{"slug":"a"}])", 0},
      {"not JSON", R"({"presets":[)", 0},
      {"not UTF-8", "{\"presets\":[{\"slug\":\"\xff\"}]}", 0},
      {"null optional values are absent",
       R"({"presets":[{"slug":"a","name":null,"category":null,"tags":null,"orientation":null,"sort_order":null}]})", 1},
      {"unknown keys are ignored", R"({"v":2,"presets":[{"slug":"a","extra":{"x":[1.5]}},{"slug":"b"}]})", 2},
      {"a slug twice: one entry", R"({"presets":[{"slug":"a","name":"first"},{"slug":"a","name":"later"}]})", 1},
      {"the signed limits", R"({"presets":[{"slug":"a","sort_order":-9223372036854775808},{"slug":"b","sort_order":9223372036854775807}]})", 2},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.label);
    index(c.text);
    EXPECT_EQ(read_builtin_index(set_dir()).size(), c.entries);
  }
  // A repeated slug replaces the earlier entry and does not merge with it. The name "first" and
  // category "c1" are gone although the later entry gives no values for them, and only its tags
  // remain.
  index(R"({"presets":[{"slug":"a","name":"first","category":"c1"},{"slug":"a","name":null,"tags":["t"]}]})");
  const auto read = read_builtin_index(set_dir());
  const BuiltinPresetMetadata& a = read.at("a");
  EXPECT_EQ(a.name, std::nullopt);
  EXPECT_EQ(a.category, std::nullopt);
  EXPECT_EQ(a.tags, std::vector<std::string>{"t"});
}

TEST_F(BuiltinPresetsTest, ScanSortsByOrderThenNameAndTakesCategoriesFromTheIndex) {
  // Created in no useful order, so the expected list can only come from sorting.
  preset("p-two", "Two");
  preset("p-none-b", "b-none");
  preset("p-one", "One");
  preset("p-minus", "Minus");
  preset("p-none-a", "a-none");
  preset("p-max", "a-max");
  preset("p-blank", "Blank");
  preset(".dot", "Dot");
  PresetFolderSpec empty_name;
  empty_name.folder_name = "p-empty-name";
  // An empty name in the manifest is a name: it is shown as empty and not replaced by the folder
  // name.
  empty_name.name = "";
  make_preset_folder(set_dir(), empty_name);
  index(R"({"presets":[
    {"slug":"p-two","sort_order":2,"category":"字幕","tags":["x","y"],"orientation":"portrait"},
    {"slug":"p-one","sort_order":1,"name":"  ","category":"标题"},
    {"slug":"p-minus","sort_order":-5,"name":"负五","category":"字幕"},
    {"slug":"p-max","sort_order":9223372036854775807},
    {"slug":"p-blank","category":"  ","orientation":"  "},
    {"slug":"no-folder","category":"孤立"},
    {"slug":"p-two","sort_order":2,"category":" 字幕"}
  ]})");

  const PresetScanResult result = scan_builtin_presets(&app_);
  EXPECT_TRUE(result.exists);
  EXPECT_EQ(result.preset_dir, set_dir().string());
  // A built-in set has no store behind it, so the path stays empty.
  EXPECT_EQ(result.store_path, "");
  EXPECT_TRUE(result.warnings.empty());
  // A preset without a sort order ranks like the largest one, so "p-max" mixes with the unlisted
  // presets and the name decides. Names compare by character code, capitals before small letters:
  // "", "Blank", "Dot", "a-max", "a-none", "b-none". The folder ".dot" is listed too, in spite of
  // its leading dot.
  EXPECT_EQ(folders_of(result), (std::vector<std::string>{"p-minus", "p-one", "p-two", "p-empty-name", "p-blank",
                                                          ".dot", "p-max", "p-none-a", "p-none-b"}));
  // Gives a reference into the result, and throws for an absent folder so that the test fails
  // instead of reading a wrong preset.
  const auto find = [&](std::string_view folder) -> const LocalPreset& {
    for (const LocalPreset& p : result.presets) {
      if (p.folder_name == folder) return p;
    }
    throw std::runtime_error("not listed");
  };
  EXPECT_EQ(find("p-minus").name, "负五");
  EXPECT_EQ(find("p-minus").sort_order, -5);
  EXPECT_EQ(find("p-one").name, "One");  // a blank index name leaves the manifest's
  EXPECT_EQ(find("p-empty-name").name, "");
  // The later entry of a slug wins whole.
  EXPECT_EQ(find("p-two").category_id, " 字幕");
  EXPECT_TRUE(find("p-two").tags.empty());
  EXPECT_EQ(find("p-two").orientation, std::nullopt);
  // The two fields treat blanks differently: a blank category counts as none, while a blank
  // orientation is kept as written.
  EXPECT_EQ(find("p-blank").category_id, std::nullopt);
  EXPECT_EQ(find("p-blank").orientation, "  ");
  EXPECT_EQ(find("p-minus").id, "id-p-minus");
  EXPECT_EQ(find("p-minus").analysis["slug"], "p-minus");

  // Categories come from the index alone, so "孤立" is listed although its preset has no folder.
  // They are not trimmed, which makes " 字幕" and "字幕" two categories, and they are sorted by their
  // bytes, the one with the leading blank first.
  std::vector<std::string> categories;
  for (const PresetCategory& c : result.categories) {
    categories.push_back(c.id);
    EXPECT_EQ(c.name, c.id);
    EXPECT_EQ(c.parent_id, std::nullopt);
  }
  EXPECT_EQ(categories, (std::vector<std::string>{" 字幕", "字幕", "孤立", "标题"}));
}

TEST_F(BuiltinPresetsTest, IndexWithoutASlugIsIgnoredAndCoversFollowTheirOrder) {
  const fs::path a = preset("a", "Zed");
  preset("b");
  write_file(a / "a.png", "png");
  write_file(a / "a.jpg", "jpg");
  const fs::path c = preset("c", "Mid");
  // The fixture's preset comes with a jpg cover. Removing it leaves only a webp file, which does
  // not count as a cover.
  fs::remove(c / "c.jpg");
  write_file(c / "c.webp", "webp");
  // The second entry has no slug, so the first loses its order and category as well. Had the index
  // held, "a" would come first with order 1.
  index(R"({"presets":[{"slug":"a","sort_order":1,"category":"x"},{"name":"no slug"}]})");

  // Sorted by name alone: "Mid", "Zed", then the folder name "b".
  const PresetScanResult result = scan_builtin_presets(&app_);
  EXPECT_EQ(folders_of(result), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(result.categories.empty());
  EXPECT_EQ(result.presets[0].cover_path, std::nullopt);
  // With both files present the jpg is chosen over the png.
  EXPECT_EQ(result.presets[1].cover_path, (a / "a.jpg").string());
  EXPECT_EQ(result.presets[1].category_id, std::nullopt);
  EXPECT_EQ(result.presets[1].sort_order, std::nullopt);
  EXPECT_EQ(result.presets[2].name, "b");
}

TEST_F(BuiltinPresetsTest, MissingFolderOrAFileInItsPlace) {
  // No candidate exists, so the answer names the fallback folder although that is missing too, and
  // a warning takes the place of an error.
  const PresetScanResult missing = scan_builtin_presets(&app_);
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.preset_dir, (root() / "fallback").string());
  EXPECT_EQ(missing.store_path, "");
  EXPECT_TRUE(missing.presets.empty() && missing.categories.empty());
  EXPECT_EQ(missing.warnings, std::vector<std::string>{"未找到内置预设目录。"});

  // A file in the set's place passes the existence check, so the scan reports a folder that exists
  // but is empty, without a warning.
  write_file(set_dir(), "not a folder");
  const PresetScanResult file = scan_builtin_presets(&app_);
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.preset_dir, set_dir().string());
  EXPECT_TRUE(file.presets.empty() && file.categories.empty() && file.warnings.empty());
}

TEST_F(BuiltinPresetsTest, InstallsOneFolderByItsTrimmedName) {
  // The user's tree lies below the local app data, where an install without a custom folder looks
  // for it.
  const testing::JianyingTree tree = testing::make_jianying_tree(local_app_data());
  preset("listed");
  preset("unlisted");
  index(R"({"presets":[{"slug":"listed"}]})");

  // These never get as far as a lookup. The backslash is refused even though it is an ordinary
  // character in file names on Linux.
  for (const std::string bad : {"a/b", "..", ".", "   ", "x\\y"}) {
    SCOPED_TRACE(bad);
    const auto refused = install_builtin_preset(&app_, bad, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "内置预设名称无效。");
  }
  // A well-formed name with no folder gives a different message from a malformed one.
  const auto unknown = install_builtin_preset(&app_, "nothing", std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "未找到内置预设目录。");

  // The blanks around the name are dropped before the lookup, so this installs the folder
  // "listed".
  const auto installed = install_builtin_preset(&app_, "  listed ", std::nullopt);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(installed->installed);
  EXPECT_TRUE(fs::is_directory(tree.combination / "listed" / "preset_draft"));
  // The index is not asked for permission: a preset it does not mention installs as well. Here the
  // target folder is given and not searched for.
  const auto other = install_builtin_preset(&app_, "unlisted", tree.combination.string());
  ASSERT_TRUE(other.has_value()) << other.error();

  // The second install must leave the first one's record in the store, so both ids are looked up
  // after the two are done.
  const StoreTables tables = read_store_tables(parse_json(read_file(tree.store)).value());
  for (const std::string id : {"id-listed", "id-unlisted"}) {
    const PresetPlacement placement = preset_category(tables, id);
    EXPECT_EQ(placement.category_name, "墨岚剪辑");
  }
  // Installing leaves no temporary manifest behind in the source set.
  EXPECT_FALSE(fs::exists(set_dir() / "listed" / "listed.json.tmp"));
}

// ---- The shipped set ----

std::set<std::string> relative_files(const fs::path& dir) {
  // Paths are taken relative to the folder, so that trees in different places can be compared.
  // Folders themselves are left out, so an empty one makes no difference.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(dir).string());
  }
  return files;
}

TEST_F(BuiltinPresetsTest, ShippedSetIsWholeAndInstalls) {
  AppHandle shipped;
  // With the source root as resource folder the first candidate is the shipped set itself, so the
  // fallback override plays no part.
  shipped.resource_dir = fs::path(KANVO_SOURCE_DIR);
  shipped.executable_path = root() / "bin" / "kanvo";
  const PresetScanResult result = scan_builtin_presets(&shipped);
  EXPECT_EQ(result.preset_dir, kShippedSet.string());
  EXPECT_TRUE(result.warnings.empty());
  const auto index = read_builtin_index(kShippedSet);
  // Stops the test at once on a wrong count. The index must have as many entries as there are
  // folders, and together with the lookup in the loop this leaves no entry without a folder.
  ASSERT_EQ(result.presets.size(), 3u);
  EXPECT_EQ(index.size(), result.presets.size());
  std::set<std::string> ids;
  for (const LocalPreset& preset : result.presets) {
    SCOPED_TRACE(preset.folder_name);
    EXPECT_TRUE(index.contains(preset.folder_name));
    ASSERT_TRUE(preset.id.has_value());
    EXPECT_EQ(preset.id->size(), 36u);
    ids.insert(*preset.id);
    EXPECT_GE(preset.analysis["slot_count"].get<int>(), 1);
    EXPECT_TRUE(preset.cover_path.has_value());
    // The orientation stated in the index must agree with the one the analysis finds. A preset
    // without one in the index is compared as empty text.
    EXPECT_EQ(preset.analysis["orientation"], preset.orientation.value_or(""));
  }
  // A set drops repeats, so three ids here mean that no two presets share one.
  EXPECT_EQ(ids.size(), 3u);

  // The build places the same set beside the executable.
  const fs::path built = fs::path(KANVO_BINARY_DIR) / "src" / "app" / "resources" / "builtin-presets";
  // Must hold before the folder is walked, since the directory iterator throws on a missing
  // folder.
  ASSERT_TRUE(fs::is_directory(built));
  // The names are compared as whole sets first, which also catches extra files in the built copy;
  // the loop then compares the contents.
  EXPECT_EQ(relative_files(built), relative_files(kShippedSet));
  for (const std::string& file : relative_files(kShippedSet)) {
    EXPECT_EQ(read_file(built / file), read_file(kShippedSet / file)) << file;
  }

  const testing::JianyingTree tree = testing::make_jianying_tree(local_app_data());
  for (const LocalPreset& preset : result.presets) {
    // All of them go into the same store one after another, and the check at the end shows that no
    // install lost the record of an earlier one.
    const auto installed = install_builtin_preset(&shipped, preset.folder_name, std::nullopt);
    ASSERT_TRUE(installed.has_value()) << installed.error();
  }
  const StoreTables tables = read_store_tables(parse_json(read_file(tree.store)).value());
  for (const std::string& id : ids) EXPECT_EQ(preset_category(tables, id).category_name, "墨岚剪辑");
}

// ---- As a new user meets it: the commands through kanvo-invoke ----

TEST_F(BuiltinPresetsTest, CommandsAnswerThroughTheCommandTable) {
  // Here the arguments are already JSON text and are passed on as they are.
  const auto invoke = [](const std::string& name, const std::string& args) {
    return testing::run_tool(KANVO_INVOKE_PATH, {name, args});
  };
  // The tool runs by itself and sees neither app_ nor the fallback override of this test, so it
  // has to find the shipped presets on its own.
  const auto builtin = invoke("scan_builtin_presets", "{}");
  ASSERT_EQ(builtin.exit_code, 0) << builtin.output;
  const Json scanned = parse_json(builtin.output).value();
  EXPECT_EQ(scanned["presets"].size(), 3u);
  EXPECT_TRUE(scanned["warnings"].empty());

  const fs::path user_data = root() / "JianyingPro" / "User Data";
  const testing::JianyingTree tree = testing::make_jianying_tree(root());
  PresetFolderSpec spec;
  spec.folder_name = "mine";
  make_preset_folder(tree.combination, spec);
  // The custom folder is the user data folder, yet the scan answers with the preset folder it
  // found from there.
  const std::string custom = Json({{"customDir", user_data.string()}}).dump();
  const auto local = invoke("scan_local_presets", custom);
  ASSERT_EQ(local.exit_code, 0) << local.output;
  const Json listed = parse_json(local.output).value();
  EXPECT_EQ(listed["preset_dir"], tree.combination.string());
  EXPECT_EQ(listed["categories"].size(), 1u);
  ASSERT_EQ(listed["presets"].size(), 1u);
  EXPECT_EQ(listed["presets"][0]["folder_name"], "mine");

  // Takes the name from the scan's answer, as a user picking from the list would, so the two
  // commands must agree on what names a preset.
  const std::string slug = scanned["presets"][0]["folder_name"].get<std::string>();
  const auto installed =
      invoke("install_builtin_preset", Json({{"folderName", slug}, {"customDir", user_data.string()}}).dump());
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_EQ(parse_json(installed.output).value()["installed"], true);
  EXPECT_TRUE(fs::is_directory(tree.combination / slug / "preset_draft"));
}

}  // namespace
}  // namespace kanvo::preset_library
