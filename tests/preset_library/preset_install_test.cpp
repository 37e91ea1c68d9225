/*
 * Runs whole preset installations against a temporary copy of the application's folder layout and
 * checks what is on disk afterwards. An installation copies the preset folder without its
 * resources, places those in a shared folder under free or reused names, rewrites the draft to
 * match and finally registers the preset in the store file. The fixture builds source presets,
 * calls the installer and reads the store back, so the tests compare real files, draft references
 * and categories. Many cases make a step fail and require that no preset folder, staging folder or
 * store change remains.
 */
#include "preset_library/preset_install.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/json.h"
#include "base/paths.h"
#include "preset_library/preset_install_steps.h"
#include "preset_library/preset_store.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::read_file;
using testing::write_file;

using Files = std::map<std::string, std::string>;

// Every file below `dir` by relative path, with its content.
Files files_below(const fs::path& dir) {
  // A missing folder and an empty one both give an empty map, so a test that must tell them apart
  // also needs fs::exists. Empty sub-folders do not show up either, since just regular files are
  // recorded.
  Files files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(dir).string()] = read_file(entry.path());
  }
  return files;
}

// The paths the installed draft names, in order.
std::vector<std::string> draft_refs(const fs::path& preset) {
  // Reads the paths from materials.videos alone, so a draft with custom text of another shape
  // cannot be checked through this helper; such tests compare the file's text instead.
  const Json draft = parse_json(read_file(preset / "preset_draft" / "draft_content.json")).value();
  std::vector<std::string> refs;
  for (const Json& video : draft["materials"]["videos"]) refs.push_back(video["path"].get<std::string>());
  return refs;
}

// Gives each test a fresh folder tree with a store file, plus helpers that build a source preset,
// install it and read the outcome from disk.
class PresetInstallTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // Built below the local application data, where an installation without a custom folder looks
    // for the combination folder.
    tree_ = testing::make_jianying_tree(local_app_data());
  }
  void TearDown() override {
    // The hasher outlives a single test, and one test installs a lambda that refers to its own
    // local map. Clearing it here, which also happens after a failed ASSERT, keeps later tests
    // from calling into a dead variable.
    set_resource_hasher_for_testing({});
    TempAppDirTest::TearDown();
  }

  fs::path sources() const { return root() / "sources"; }
  fs::path make(const PresetFolderSpec& spec) const { return make_preset_folder(sources(), spec); }

  // Takes the folder name before the custom directory, the reverse of install_preset_from_dir, so
  // that a test can pass a folder name alone. The preset is registered in the brand category.
  static Result<InstallResult> install(const fs::path& source, std::optional<std::string_view> folder = std::nullopt,
                                       std::optional<std::string_view> custom = std::nullopt) {
    return install_preset_from_dir(source, custom, folder, kBrandCategoryId, kBrandCategoryName);
  }

  // Parses the file anew on each call, so the result is a snapshot: tables read before an
  // installation do not show its effect.
  StoreTables store_tables() const { return read_store_tables(parse_json(read_file(tree_.store)).value()); }

  std::optional<std::string> category_of(std::string_view preset_id) const {
    return preset_category(store_tables(), preset_id).category_id;
  }

  // Looks at the direct children of the combination folder, where a preset is prepared before it
  // gets its final name. A non-empty result after an installation means that the cleanup did not
  // happen.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree_.combination)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kInstallStagingPrefix)) names.push_back(name);
    }
    return names;
  }

  // Paths of the store file, the combination folder and the shared resource folder of the current
  // test.
  testing::JianyingTree tree_;
};

TEST_F(PresetInstallTest, FirstInstallationCopiesTheFolderItsResourcesAndRegistersIt) {
  PresetFolderSpec spec;
  spec.folder_name = "晚霞";
  spec.id = "p-1";
  spec.name = "晚霞字幕";
  spec.user_id = "u-7";
  spec.resources = {{"a.png", "png bytes"}, {"fx/b.json", "{\"fx\":1}"}};
  const fs::path source = make(spec);
  ::chmod((source / "Resources" / "a.png").c_str(), 0751);
  ::chmod((source / "晚霞.mp4").c_str(), 0604);

  // The modes 0751 and 0604 set above are unlike usual defaults, so finding them on the copies
  // shows that permissions are carried over for shared resources as well as for files of the
  // preset folder.
  const auto result = install(source);
  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path target = tree_.combination / "晚霞";
  EXPECT_TRUE(result->installed);
  EXPECT_EQ(result->message, "安装完成，重启剪映后生效。");
  EXPECT_EQ(result->target_path, target.string());
  EXPECT_FALSE(result->cache_path.has_value());
  ASSERT_TRUE(result->backup_path.has_value());
  EXPECT_TRUE(fs::is_regular_file(*result->backup_path));

  // The target must equal the source minus Resources, whose files belong in the shared folder.
  // Comparing whole maps also catches surplus files.
  Files expected = files_below(source);
  std::erase_if(expected, [](const auto& file) { return file.first.starts_with("Resources/"); });
  EXPECT_EQ(files_below(target), expected);
  EXPECT_EQ(files_below(tree_.resources), (Files{{"a.png", "png bytes"}, {"fx/b.json", "{\"fx\":1}"}}));
  EXPECT_EQ(fs::status(tree_.resources / "a.png").permissions(), static_cast<fs::perms>(0751));
  EXPECT_EQ(fs::status(target / "晚霞.mp4").permissions(), static_cast<fs::perms>(0604));
  EXPECT_EQ(draft_refs(target), (std::vector<std::string>{"Resources/a.png", "Resources/fx/b.json"}));

  const StoreTables tables = store_tables();
  EXPECT_EQ(category_of("p-1"), std::string(kBrandCategoryId));
  EXPECT_EQ(tables.nodes.at("p-1").name, "晚霞字幕");
  // The preset that was in the store beforehand must keep its category: registering adds to the
  // store and does not rebuild it.
  EXPECT_EQ(category_of(testing::kUserPresetId), std::string(testing::kUserCategoryId));
  EXPECT_TRUE(staging_left().empty());

  EXPECT_EQ(to_compact(to_answer_json(*result)),
            to_compact(OrderedJson{{"installed", true},
                                   {"message", "安装完成，重启剪映后生效。"},
                                   {"target_path", target.string()},
                                   {"cache_path", nullptr},
                                   {"backup_path", *result->backup_path}}));
}

TEST_F(PresetInstallTest, FolderNameOfTheCallerAndTheDisplayName) {
  PresetFolderSpec spec;
  spec.folder_name = "src-name";
  // The surrounding spaces stay part of the id in the store, although an id made of nothing but
  // white space is refused.
  spec.id = "  p-2 ";
  spec.name = std::nullopt;
  const fs::path source = make(spec);

  // The caller's name is trimmed before use, so the folder, the added manifest and the fallback
  // display name carry no spaces.
  const auto result = install(source, "  新名字  ");
  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path target = tree_.combination / "新名字";
  EXPECT_TRUE(fs::is_directory(target / "preset_draft"));
  // The manifest keeps its name and is also there under the folder's.
  EXPECT_EQ(read_file(target / "新名字.json"), read_file(source / "src-name.json"));
  EXPECT_TRUE(fs::is_regular_file(target / "src-name.json"));
  // The id is used as written; without a name the cleaned folder name is shown.
  EXPECT_EQ(store_tables().nodes.at("  p-2 ").name, "新名字");
}

TEST_F(PresetInstallTest, ManifestNamedOtherwiseIsAddedUnderTheFolderName) {
  PresetFolderSpec spec;
  spec.folder_name = "p";
  // Neither the stem nor the extension's letter case matches the usual name, yet the file is
  // accepted as the manifest and kept beside a copy named after the folder.
  spec.manifest_file = "info.JSON";
  const fs::path source = make(spec);

  const auto result = install(source);
  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path target = tree_.combination / "p";
  EXPECT_EQ(read_file(target / "info.JSON"), read_file(source / "info.JSON"));
  EXPECT_EQ(read_file(target / "p.json"), read_file(source / "info.JSON"));
}

// One refused installation. The source is built by a function because the folders have to be
// created just before the case runs.
struct RefusalCase {
  const char* label;
  std::function<fs::path(const fs::path& sources)> make;
  std::optional<std::string> folder_name;
  std::optional<std::string> custom_dir;
  std::string error;  // the message, or its beginning when it ends in "："
};

TEST_F(PresetInstallTest, RefusesBadPresetsAndChangesNothing) {
  // Turns a small change of the default spec into a source builder. The change is captured by
  // value because the builder runs later, from the table.
  const auto with = [](auto change) {
    return [change](const fs::path& sources) {
      PresetFolderSpec spec;
      change(spec);
      return make_preset_folder(sources, spec);
    };
  };
  // Writes the manifest text by hand, since the fixture's spec cannot express broken JSON, invalid
  // UTF-8 or an id of another type.
  const auto manifest_text = [](std::string text) {
    return [text](const fs::path& sources) {
      PresetFolderSpec spec;
      spec.manifest = false;
      const fs::path dir = make_preset_folder(sources, spec);
      write_file(dir / "preset.json", text);
      return dir;
    };
  };
  const std::vector<RefusalCase> cases = {
      {"no preset_draft",
       [](const fs::path& sources) {
         write_file(sources / "plain" / "plain.json", R"({"id":"x"})");
         return sources / "plain";
       },
       std::nullopt, std::nullopt, "预设目录结构不完整，缺少 preset_draft。"},
      {"preset_draft is a file",
       [](const fs::path& sources) {
         write_file(sources / "filed" / "preset_draft", "");
         write_file(sources / "filed" / "filed.json", R"({"id":"x"})");
         return sources / "filed";
       },
       std::nullopt, std::nullopt, "预设目录结构不完整，缺少 preset_draft。"},
      {"a blank id", with([](PresetFolderSpec& s) { s.id = " \t "; }), std::nullopt, std::nullopt,
       "预设 manifest 缺少 id。"},
      {"no id", with([](PresetFolderSpec& s) { s.id = std::nullopt; }), std::nullopt, std::nullopt,
       "预设 manifest 缺少 id。"},
      {"an id that is a number", manifest_text(R"({"id":7})"), std::nullopt, std::nullopt, "预设 manifest 缺少 id。"},
      {"a manifest that is not JSON", manifest_text("{\"id\":"), std::nullopt, std::nullopt, "解析预设 manifest 失败："},
      {"a manifest that is not UTF-8", manifest_text("{\"id\":\"\xff\"}"), std::nullopt, std::nullopt,
       "读取预设 manifest 失败："},
      {"no manifest", with([](PresetFolderSpec& s) { s.manifest = false; }), std::nullopt, std::nullopt,
       "预设目录缺少 manifest JSON。"},
      {"a folder name that climbs", with([](PresetFolderSpec&) {}), "..", std::nullopt, "预设名称无效。"},
      {"a folder name with a slash", with([](PresetFolderSpec&) {}), "a/b", std::nullopt, "预设名称无效。"},
      {"a blank folder name", with([](PresetFolderSpec&) {}), "  ", std::nullopt, "预设名称无效。"},
      {"the store file's name", with([](PresetFolderSpec&) {}), "CombinationPresetVirtualStore.json", std::nullopt,
       "预设名称无效。"},
      {"a source path without a name", [](const fs::path&) { return fs::path("/"); }, std::nullopt, std::nullopt,
       "预设目录结构不完整，缺少 preset_draft。"},
      {"no combination folder", with([](PresetFolderSpec&) {}), std::nullopt, "/nonexistent/kanvo/Combination/Presets",
       "未检测到剪映组合预设目录，请先在设置中填写剪映预设目录。"},
  };
  const std::string store_before = read_file(tree_.store);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Most builders use the same default folder name, so leftovers of the previous case, such as a
    // manifest, could otherwise change the result of the next one.
    fs::remove_all(sources());
    const fs::path source = c.make(sources());
    const auto result = install_preset_from_dir(source, c.custom_dir, c.folder_name, kBrandCategoryId,
                                                kBrandCategoryName);
    ASSERT_FALSE(result.has_value());
    // A message ending in a full-width colon is followed by details from the parser or the system,
    // so just its beginning is compared.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(read_file(tree_.store), store_before);
    // The store file is the sole content of the combination folder, which rules out staging
    // folders, half-copied presets and backups alike.
    EXPECT_EQ(files_below(tree_.combination), (Files{{"CombinationPresetVirtualStore.json", store_before}}));
    EXPECT_TRUE(files_below(tree_.resources).empty());
  }
}

TEST_F(PresetInstallTest, SourceNameThatIsNotUtf8IsRefused) {
  PresetFolderSpec spec;
  // The byte 0xFF cannot occur in UTF-8, but the file system accepts it in a name. The refusal
  // concerns the folder name derived from the source, not the source path as such.
  spec.folder_name = "bad\xff";
  const fs::path source = make(spec);
  const auto result = install(source);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "预设目录名称无效。");
  // With a name from the caller the same folder installs.
  EXPECT_TRUE(install(source, "good").has_value());
}

TEST_F(PresetInstallTest, SecondInstallationOnlyRegistersAgain) {
  PresetFolderSpec spec;
  spec.id = "p-3";
  spec.resources = {{"a.png", "A"}};
  const fs::path source = make(spec);
  ASSERT_TRUE(install(source).has_value());
  const fs::path target = tree_.combination / "preset";
  const Files target_before = files_below(target);
  const Files resources_before = files_below(tree_.resources);
  // Equal content would not reveal a file written again with the same bytes, so the modification
  // times are remembered too.
  const auto draft_time = fs::last_write_time(target / "preset_draft" / "draft_content.json");
  const auto resource_time = fs::last_write_time(tree_.resources / "a.png");

  // The user moved the preset into a category of their own; the source changed meanwhile.
  OrderedJson moved = parse_ordered_json(read_file(tree_.store)).value();
  // Moves the preset by changing parent_id in the entry whose child_id is p-3, which is how the
  // store links a preset to its category.
  for (OrderedJson& group : moved["preset_virtual_store"]) {
    for (OrderedJson& item : group["value"]) {
      if (item.value("child_id", "") == "p-3") item["parent_id"] = testing::kUserCategoryId;
    }
  }
  const std::string store = to_pretty(moved);
  write_file(tree_.store, store);
  // Makes sure that the edit took effect; otherwise finding the brand category at the end would
  // prove nothing.
  ASSERT_EQ(category_of("p-3"), std::string(testing::kUserCategoryId));
  // With both source files altered, any renewed copying would show up in the comparisons with the
  // first installation.
  write_file(source / "Resources" / "a.png", "changed");
  write_file(source / "preset_draft" / "draft_content.json", "{}");

  const auto again = install(source);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(again->installed);
  EXPECT_EQ(again->message, "预设目录已存在，已检查并更新官方索引。");
  ASSERT_TRUE(again->backup_path.has_value());
  // The backup holds the store as the user left it, with the moved category, because it is taken
  // before the new registration is written.
  EXPECT_EQ(read_file(*again->backup_path), store);
  EXPECT_EQ(files_below(target), target_before);
  EXPECT_EQ(files_below(tree_.resources), resources_before);
  EXPECT_EQ(fs::last_write_time(target / "preset_draft" / "draft_content.json"), draft_time);
  EXPECT_EQ(fs::last_write_time(tree_.resources / "a.png"), resource_time);
  EXPECT_EQ(category_of("p-3"), std::string(kBrandCategoryId));
}

TEST_F(PresetInstallTest, ExistingFolderWithoutTheNamedManifestGetsOne) {
  PresetFolderSpec spec;
  spec.manifest_file = "m.json";
  const fs::path source = make(spec);
  // An existing target with a preset_draft folder counts as installed, so nothing is copied from
  // the source draft. The manifest under the folder's name is still added when it is missing.
  fs::create_directories(tree_.combination / "preset" / "preset_draft");
  const auto result = install(source);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->installed);
  EXPECT_EQ(read_file(tree_.combination / "preset" / "preset.json"), read_file(source / "m.json"));
}

TEST_F(PresetInstallTest, NoStoreGivesNoBackup) {
  // Without a store there is nothing to back up, and registering has to create the file, which
  // category_of then reads.
  fs::remove(tree_.store);
  const auto result = install(make({}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->backup_path.has_value());
  EXPECT_EQ(category_of("preset-id"), std::string(kBrandCategoryId));
}

// One round of resource placement: what the shared folder holds before and after, and which names
// the draft must use as a result.
struct ResourceCase {
  const char* label;
  Files shared_before;  // files in the shared resource folder first
  Files source;         // the preset's Resources
  Files shared_after;
  std::vector<std::string> refs;  // what the installed draft names, in the source's path order
};

TEST_F(PresetInstallTest, StoresResourcesUnderTheirOwnOrAFreeNumberedName) {
  // A name is used when it is free or already holds the same bytes; otherwise the next number is
  // tried. With B in a.png and C in a-1.png, a source a.png holding A ends as a-2.png, while an
  // a-1.png holding A would be reused without a copy. Files already in the shared folder are not
  // changed in any round.
  const std::vector<ResourceCase> cases = {
      {"free", {}, {{"a.png", "A"}}, {{"a.png", "A"}}, {"Resources/a.png"}},
      {"identical", {{"a.png", "A"}}, {{"a.png", "A"}}, {{"a.png", "A"}}, {"Resources/a.png"}},
      {"other content of the same size, identical a-1",
       {{"a.png", "B"}, {"a-1.png", "A"}},
       {{"a.png", "A"}},
       {{"a.png", "B"}, {"a-1.png", "A"}},
       {"Resources/a-1.png"}},
      {"a-1 taken too: copied as a-2",
       {{"a.png", "B"}, {"a-1.png", "C"}},
       {{"a.png", "A"}},
       {{"a.png", "B"}, {"a-1.png", "C"}, {"a-2.png", "A"}},
       {"Resources/a-2.png"}},
      {"other size", {{"a.png", "BB"}}, {{"a.png", "A"}}, {{"a.png", "BB"}, {"a-1.png", "A"}}, {"Resources/a-1.png"}},
      {"a sub-folder keeps its place",
       {{"fx/b.json", "{}"}},
       {{"fx/b.json", "[]"}},
       {{"fx/b.json", "{}"}, {"fx/b-1.json", "[]"}},
       {"Resources/fx/b-1.json"}},
      {"no extension", {{"README", "x"}}, {{"README", "y"}}, {{"README", "x"}, {"README-1", "y"}}, {"Resources/README-1"}},
      {"a leading dot is no extension", {{".cfg", "x"}}, {{".cfg", "y"}}, {{".cfg", "x"}, {".cfg-1", "y"}},
       {"Resources/.cfg-1"}},
      {"the last dot splits", {{"a.tar.gz", "x"}}, {{"a.tar.gz", "y"}}, {{"a.tar.gz", "x"}, {"a.tar-1.gz", "y"}},
       {"Resources/a.tar-1.gz"}},
      {"a folder at the name is other content", {{"c.png/inner", "x"}}, {{"c.png", "y"}},
       {{"c.png/inner", "x"}, {"c-1.png", "y"}}, {"Resources/c-1.png"}},
  };
  int round = 0;
  for (const ResourceCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each round without shared files of the previous one, which would otherwise take names
    // and shift the numbers.
    fs::remove_all(tree_.resources);
    for (const auto& [path, bytes] : c.shared_before) write_file(tree_.resources / path, bytes);
    PresetFolderSpec spec;
    // A new folder name per round is essential: for an existing target the installer just
    // registers again and would place no resources.
    spec.folder_name = "r" + std::to_string(round++);
    spec.resources = c.source;
    const fs::path source = make(spec);

    const auto result = install(source);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(files_below(tree_.resources), c.shared_after);
    EXPECT_EQ(draft_refs(tree_.combination / spec.folder_name), c.refs);
  }
}

TEST_F(PresetInstallTest, ResourceFoldersInsideThePresetAreNotCopied) {
  PresetFolderSpec spec;
  spec.resources = {{"a.png", "A"}};
  const fs::path source = make(spec);
  // Folders called resources are left out at any depth and in any letter case. The rule covers
  // folders with exactly that name, so the file resources.png and the folder Resources2 are
  // copied.
  write_file(source / "preset_draft" / "resources" / "x.png", "x");
  write_file(source / "preset_draft" / "sub" / "RESOURCES" / "y.png", "y");
  write_file(source / "preset_draft" / "sub" / "resources.png", "kept");
  write_file(source / "preset_draft" / "sub" / "Resources2" / "z.png", "kept too");

  ASSERT_TRUE(install(source).has_value());
  const fs::path target = tree_.combination / "preset";
  EXPECT_FALSE(fs::exists(target / "Resources"));
  EXPECT_FALSE(fs::exists(target / "preset_draft" / "resources"));
  EXPECT_FALSE(fs::exists(target / "preset_draft" / "sub" / "RESOURCES"));
  EXPECT_EQ(read_file(target / "preset_draft" / "sub" / "resources.png"), "kept");
  EXPECT_EQ(read_file(target / "preset_draft" / "sub" / "Resources2" / "z.png"), "kept too");
  // The nested x.png and y.png are not moved to the shared folder either; just the top-level
  // resource folder feeds it.
  EXPECT_EQ(files_below(tree_.resources), (Files{{"a.png", "A"}}));
}

TEST_F(PresetInstallTest, ALowerCaseResourceFolderIsInstalledUnderItsOwnName) {
  const fs::path source = make({});
  // The resource folder is recognised in lower case too: its content goes to the shared folder and
  // it is not copied with the preset.
  write_file(source / "resources" / "a.png", "A");
  ASSERT_TRUE(install(source).has_value());
  EXPECT_FALSE(fs::exists(tree_.combination / "preset" / "resources"));
  EXPECT_EQ(files_below(tree_.resources), (Files{{"a.png", "A"}}));
}

TEST_F(PresetInstallTest, AFailedRegistrationRemovesTheFolderItPlaced) {
  // A store that cannot be parsed makes the registration fail once the preset folder is in place,
  // so the installer has to take that folder away again.
  write_file(tree_.store, "not json");
  const auto result = install(make({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("解析官方 JSON 失败：")) << result.error();
  EXPECT_FALSE(fs::exists(tree_.combination / "preset"));
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(PresetInstallTest, PresetWithoutResourcesLeavesTheResourceFolderAlone) {
  // With the shared folder gone, its absence afterwards shows that it is created just when there
  // is a resource to store.
  fs::remove_all(tree_.resources);
  ASSERT_TRUE(install(make({})).has_value());
  EXPECT_FALSE(fs::exists(tree_.resources));
}

TEST_F(PresetInstallTest, ChainedRenamesAndLongerNamesAreRewrittenInOnePass) {
  // a.png is stored as the identical a-1.png, while the preset's own a-1.png must go to
  // a-1-1.png: applying one rename after the other would point a.png at the wrong file.
  write_file(tree_.resources / "a.png", "Z");
  write_file(tree_.resources / "a-1.png", "A");
  PresetFolderSpec spec;
  // In the shared folder a-1.png already holds A, so a.png maps to it. The preset's a-1.png holds
  // Q and finds that name taken, so it becomes a-1-1.png. The name a.png.bak is free and stays,
  // although it begins with a renamed path.
  spec.resources = {{"a.png", "A"}, {"a-1.png", "Q"}, {"a.png.bak", "K"}};
  // Entry e has two backslashes after Resources, as JSON escapes them, and this form is not
  // matched. Entry g stays as well, because the letter y follows the name and is no boundary.
  const std::string refs =
      R"({"a":"Resources/a.png","b":"Resources/a-1.png","c":"Resources/a.png.bak","d":"Resources/a.png?x=1",)"
      R"("e":"C:\\Users\\Resources\\a.png","f":"Resources/a-1.png#t","g":"xResources/a.pngy"})";
  spec.draft_text = refs;
  const fs::path source = make(spec);
  // The extension is matched without regard to case, and the single backslash form is rewritten
  // with its backslash kept. The .txt file below has a matching path but is not a kind of file
  // that gets rewritten.
  write_file(source / "preset_draft" / "draft_meta.TMP", "[Resources/a.png] (Resources\\a-1.png) <Resources/a.png>");
  write_file(source / "preset_draft" / "notes.txt", "Resources/a.png");

  ASSERT_TRUE(install(source).has_value());
  EXPECT_EQ(files_below(tree_.resources),
            (Files{{"a.png", "Z"}, {"a-1.png", "A"}, {"a-1-1.png", "Q"}, {"a.png.bak", "K"}}));
  const fs::path draft = tree_.combination / "preset" / "preset_draft";
  EXPECT_EQ(read_file(draft / "draft_content.json"),
            R"({"a":"Resources/a-1.png","b":"Resources/a-1-1.png","c":"Resources/a.png.bak","d":"Resources/a-1.png?x=1",)"
            R"("e":"C:\\Users\\Resources\\a.png","f":"Resources/a-1-1.png#t","g":"xResources/a.pngy"})");
  EXPECT_EQ(read_file(draft / "draft_meta.TMP"), "[Resources/a-1.png] (Resources\\a-1-1.png) <Resources/a-1.png>");
  EXPECT_EQ(read_file(draft / "notes.txt"), "Resources/a.png");
}

TEST_F(PresetInstallTest, AllNumberedNamesTakenFailsWithoutOverwriting) {
  write_file(tree_.resources / "a.png", "B");
  // Numbers 1 to 999 are the whole range that is tried. Filling it with other content of the same
  // size leaves neither a free name nor an identical file to reuse.
  for (int n = 1; n <= 999; ++n) write_file(tree_.resources / fmt::format("a-{}.png", n), "B");
  const Files shared_before = files_below(tree_.resources);
  const std::string store_before = read_file(tree_.store);
  PresetFolderSpec spec;
  spec.resources = {{"a.png", "A"}};
  const fs::path source = make(spec);

  const auto result = install(source);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "资源文件重名过多，已取消安装：" + (tree_.resources / "a.png").string());
  // Giving up must not overwrite one of the thousand existing files, nor leave a preset whose
  // draft names a resource that was not stored.
  EXPECT_EQ(files_below(tree_.resources), shared_before);
  EXPECT_FALSE(fs::exists(tree_.combination / "preset"));
  EXPECT_TRUE(staging_left().empty());
  EXPECT_EQ(read_file(tree_.store), store_before);
}

TEST_F(PresetInstallTest, FailureAfterTheCopyBeganLeavesNoPresetAndARetryInstallsFully) {
  // A file where the preset needs the folder fx.
  write_file(tree_.resources / "fx", "in the way");
  PresetFolderSpec spec;
  spec.id = "p-9";
  spec.resources = {{"a.png", "A"}, {"fx/b.json", "{}"}};
  const fs::path source = make(spec);
  const std::string store_before = read_file(tree_.store);

  const auto failed = install(source);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("创建资源目录失败：")) << failed.error();
  EXPECT_FALSE(fs::exists(tree_.combination / "preset"));
  EXPECT_TRUE(staging_left().empty());
  EXPECT_EQ(read_file(tree_.store), store_before);

  fs::remove(tree_.resources / "fx");
  // Had the failed attempt left its target folder behind, this call would take it for an installed
  // preset and report installed as false, with resources still missing.
  const auto retried = install(source);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_TRUE(retried->installed);
  EXPECT_TRUE(fs::is_regular_file(tree_.combination / "preset" / "preset_draft" / "draft_content.json"));
  // No a-1.png may appear: an a.png left by the first attempt has the same bytes and would be
  // reused, not numbered.
  EXPECT_EQ(files_below(tree_.resources), (Files{{"a.png", "A"}, {"fx/b.json", "{}"}}));
  EXPECT_EQ(category_of("p-9"), std::string(kBrandCategoryId));
}

TEST_F(PresetInstallTest, LinkCyclesEndTheInstallationWithoutLooping) {
  struct Case {
    const char* label;
    fs::path link;  // inside the preset, pointing at the preset folder
    std::string error;
  };
  // The draft folder and the resources are copied by separate steps with their own messages, so
  // the cycle is tried in both.
  const std::vector<Case> cases = {
      {"in the draft folder", "preset_draft/loop", "复制预设目录失败：目录包含指回自身的链接："},
      {"in the resources", "Resources/sub/loop", "复制资源文件失败：目录包含指回自身的链接："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the link of the previous round itself; remove_all does not follow symbolic links.
    fs::remove_all(sources());
    PresetFolderSpec spec;
    spec.resources = {{"a.png", "A"}};
    const fs::path source = make(spec);
    fs::create_directories((source / c.link).parent_path());
    // The link leads back to the preset folder that contains it, so a copy that simply followed
    // links would descend without end.
    fs::create_directory_symlink(source, source / c.link);

    const auto result = install(source);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_FALSE(fs::exists(tree_.combination / "preset"));
    EXPECT_TRUE(staging_left().empty());
  }
}

TEST_F(PresetInstallTest, CombinationFolderInsideTheSourceIsRefused) {
  PresetFolderSpec spec;
  spec.resources = {{"a.png", "A"}};
  const fs::path source = make(spec);
  // The destination lies inside the folder to be copied, so a copy would meet its own staging
  // folder and keep feeding on its output.
  const testing::JianyingTree inner = testing::make_jianying_tree(source / "preset_draft" / "jy");

  const auto result = install(source, std::nullopt, inner.combination.string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("复制预设目录失败：")) << result.error();
  EXPECT_FALSE(fs::exists(inner.combination / "preset"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(inner.combination)) left.push_back(entry.path().filename());
  // The refusal must come without leftovers: neither a staging folder nor a backup may stand
  // beside the store file.
  EXPECT_EQ(left, std::vector<fs::path>{"CombinationPresetVirtualStore.json"});
}

TEST_F(PresetInstallTest, SharedResourceFolderInsideTheSourceResourcesIsRefused) {
  PresetFolderSpec spec;
  spec.resources = {{"a.png", "A"}};
  const fs::path source = make(spec);
  // The same overlap for resources: the combination folder, and with it the shared resource
  // folder, lies below the Resources folder being copied. The step is called directly, so the
  // check of the preset folder's own copy cannot answer first.
  const fs::path combination = source / "Resources" / "Combination" / "Presets";
  fs::create_directories(combination);
  const auto result = install_steps::install_preset_resources(source, combination, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("复制资源文件失败：")) << result.error();
}

TEST_F(PresetInstallTest, SourceFileIsHashedOnceAcrossNumberedCandidates) {
  // Five files of the same size, each of other content.
  write_file(tree_.resources / "a.png", "BBBBB");
  // Each file has five bytes, like the source, so sizes never settle a comparison and a digest is
  // needed for each candidate.
  for (int n = 1; n <= 4; ++n) write_file(tree_.resources / fmt::format("a-{}.png", n), fmt::format("C{}CCC", n));
  PresetFolderSpec spec;
  spec.resources = {{"a.png", "AAAAA"}};
  const fs::path source = make(spec);
  std::map<std::string, int> hashed;
  // Counts the calls per path and then returns the real digest, so the installation behaves as
  // usual. The map is captured by reference and has to outlive the installation below.
  set_resource_hasher_for_testing([&hashed](const fs::path& file) -> Result<std::string> {
    ++hashed[file.string()];
    return sha256_file_hex(file);
  });

  ASSERT_TRUE(install(source).has_value());
  EXPECT_EQ(hashed[(source / "Resources" / "a.png").string()], 1);
  // The source, a.png and a-1.png to a-4.png make six. The name a-5.png is free, so there is
  // nothing to compare there.
  EXPECT_EQ(hashed.size(), 6u);
  EXPECT_EQ(read_file(tree_.resources / "a-5.png"), "AAAAA");
}

TEST_F(PresetInstallTest, StaleStagingFoldersOfEndedProcessesAreRemoved) {
  // Yields the id of a process that has certainly ended. The child leaves through _exit, which
  // skips exit handlers inherited from the test program, and waiting for it matters because an
  // unreaped child still counts as an existing process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path stale = tree_.combination / fmt::format(".kanvo-install-{}-3", child);
  // The parent of the test is still running, so this folder may belong to an installation in
  // progress and has to stay. The next name has no process id at all and is therefore not treated
  // as a staging folder to clear.
  const fs::path live = tree_.combination / fmt::format(".kanvo-install-{}-0", ::getppid());
  const fs::path unrelated = tree_.combination / ".kanvo-install-x-1";
  write_file(stale / "preset_draft" / "draft_content.json", "{}");
  write_file(live / "half", "");
  write_file(unrelated / "kept", "");

  ASSERT_TRUE(install(make({})).has_value());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(PresetInstallTest, ConcurrentInstallationsPickDistinctNames) {
  write_file(tree_.resources / "shared.png", "000");
  std::vector<fs::path> presets;
  for (int i = 1; i <= 2; ++i) {
    PresetFolderSpec spec;
    spec.folder_name = fmt::format("p{}", i);
    spec.id = fmt::format("id-{}", i);
    // The shared.png variants 000, 111 and 222 have equal sizes and different bytes, so both
    // presets need a numbered name for it. They also compete for the free name own.png.
    spec.resources = {{"shared.png", fmt::format("{}{}{}", i, i, i)}, {"own.png", fmt::format("own{}", i)}};
    presets.push_back(make(spec));
  }
  std::vector<Result<InstallResult>> results(2);
  // Holds both threads at the start until each has been created, which makes it likelier that the
  // installations overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes to its own element of a vector that is not resized meanwhile, so no
      // lock is needed; the results are read after the join. The index is captured by value
      // because the loop variable moves on.
      results[i] = install(presets[i]);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  std::set<std::string> stored;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error();
    const fs::path target = tree_.combination / fmt::format("p{}", i + 1);
    for (const std::string& ref : draft_refs(target)) {
      // The draft names files relative to the preset's resources, so the prefix is cut off to find
      // the file in the shared folder.
      const std::string relative = ref.substr(std::string("Resources/").size());
      stored.insert(relative);
      const std::string content = read_file(tree_.resources / relative);
      // Whichever number a file received, the name in the draft must lead to this preset's bytes.
      // For i = 0 that is own1 or 111, so a name claimed by both threads would show up as the
      // other's content.
      EXPECT_EQ(content, relative.starts_with("own") ? fmt::format("own{}", i + 1) : std::string(3, char('1' + i)));
    }
    EXPECT_EQ(category_of(fmt::format("id-{}", i + 1)), std::string(kBrandCategoryId));
  }
  // shared-1.png and shared-2.png, own.png and own-1.png: each content under a name of its own.
  EXPECT_EQ(stored.size(), 4u);
}

}  // namespace
}  // namespace kanvo::preset_library
