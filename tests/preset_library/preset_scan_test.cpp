/*
 * Checks scan_local_presets() on real folders in a temporary app tree: which folders it lists, in
 * what order, and which category, cover, preview and time they get. The fixture builds the tree, a
 * test adds preset folders and may rewrite the store file, and the scan joins the two: a preset's
 * id leads through a store relation to its category. Folder times have to be set after the last
 * change inside the folder, since such a change moves them. One test carries the result on to the
 * JSON answer and its key order.
 */
#include "preset_library/preset_scan.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "preset_library/preset_install.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::write_file;

// Keeps the order of the result and repeats equal names, so one comparison checks both which
// presets are listed and how they are sorted.
std::vector<std::string> names_of(const PresetScanResult& result) {
  std::vector<std::string> names;
  for (const LocalPreset& preset : result.presets) names.push_back(preset.name);
  return names;
}

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW gives a symbolic link its own time;
// without it the call would change the folder the link points to. A failed ASSERT leaves only this
// function, and the calling test goes on.
void set_entry_time(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class PresetScanTest : public testing::TempAppDirTest {
 protected:
  // The base class goes first because the tree is built below its local_app_data().
  void SetUp() override {
    TempAppDirTest::SetUp();
    tree_ = testing::make_jianying_tree(local_app_data());
  }
  // The id is what ties the folder to the store's relations; std::nullopt for it ends up as a null
  // id in the scan's result.
  fs::path preset(const std::string& folder, std::optional<std::string> id, std::optional<std::string> name) const {
    PresetFolderSpec spec;
    spec.folder_name = folder;
    spec.id = std::move(id);
    spec.name = std::move(name);
    return make_preset_folder(tree_.combination, spec);
  }
  testing::JianyingTree tree_;
};

// Each preset stands for one kind of relation: p-1 leads to a typed category, p-2 to a node
// without a type, p-3 has an empty parent, and p-4 names a parent that has no node. The "bare"
// folder has no files the scan could read an id from.
TEST_F(PresetScanTest, ListsPresetsWithTheirStoreCategoriesAndFiles) {
  write_file(tree_.store, R"({"preset_virtual_store":[
    {"type":0,"value":[{"id":"c-top","name":"顶层","type":0},{"id":"c-sub","name":"子类","type":0},
                       {"id":"n-untyped","name":"无类型"},{"id":"p-1","name":"一","type":1}]},
    {"type":1,"value":[{"child_id":"c-sub","parent_id":"c-top"},{"child_id":"c-top","parent_id":""},
                       {"child_id":"p-1","parent_id":"c-sub"},{"child_id":"p-2","parent_id":"n-untyped"},
                       {"child_id":"p-3","parent_id":""},{"child_id":"p-4","parent_id":"gone"}]}]})");
  const fs::path one = preset("one", "p-1", "一");
  preset("two", "p-2", "二");
  preset("three", "p-3", "三");
  preset("four", "p-4", "四");
  PresetFolderSpec bare;
  bare.folder_name = "bare";
  bare.manifest = false;
  bare.cover = false;
  bare.preview = false;
  make_preset_folder(tree_.combination, bare);
  write_file(one / "one.png", "png");
  write_file(one / "one.jpeg", "jpeg");
  // With the .mp4 gone the scan has to settle for the .mov as preview. The cover is chosen the
  // same way from several candidates: with .png and .jpeg both there, the .jpeg is expected.
  fs::remove(one / "one.mp4");
  write_file(one / "one.mov", "mov");
  // Comes after the writes and the removal above, which would otherwise set the folder's
  // modification time to now.
  set_entry_time(one, 1'700'000'000);

  const PresetScanResult result = scan_local_presets(std::nullopt);
  EXPECT_TRUE(result.exists);
  EXPECT_EQ(result.preset_dir, tree_.combination.string());
  EXPECT_EQ(result.store_path, tree_.store.string());
  EXPECT_TRUE(result.warnings.empty());
  // Kind-0 nodes in the store's order, with their parents.
  ASSERT_EQ(result.categories.size(), 2u);
  EXPECT_EQ(result.categories[0].id, "c-top");
  EXPECT_EQ(result.categories[0].parent_id, std::nullopt);
  EXPECT_EQ(result.categories[1].id, "c-sub");
  EXPECT_EQ(result.categories[1].parent_id, "c-top");

  // The order is that of the UTF-8 bytes, not of the numbers the names mean: 三 is U+4E09 and 二 is
  // U+4E8C, so three comes before two, and ASCII "bare" precedes them all.
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"bare", "一", "三", "二", "四"}));
  // Returns a reference into result, which outlives its uses here. The throw turns a preset that
  // is not listed into a test failure instead of a read of nothing.
  const auto find = [&](std::string_view folder) -> const LocalPreset& {
    for (const LocalPreset& p : result.presets) {
      if (p.folder_name == folder) return p;
    }
    throw std::runtime_error("not listed");
  };
  const LocalPreset& p1 = find("one");
  EXPECT_EQ(p1.id, "p-1");
  EXPECT_EQ(p1.category_id, "c-sub");
  EXPECT_EQ(p1.category_name, "子类");
  EXPECT_EQ(p1.cover_path, (one / "one.jpeg").string());
  EXPECT_EQ(p1.preview_path, (one / "one.mov").string());
  EXPECT_EQ(p1.manifest_path, (one / "one.json").string());
  EXPECT_EQ(p1.folder_path, one.string());
  EXPECT_EQ(p1.updated_at, 1'700'000'000u);
  EXPECT_TRUE(p1.tags.empty());
  EXPECT_EQ(p1.orientation, std::nullopt);
  EXPECT_EQ(p1.sort_order, std::nullopt);
  EXPECT_EQ(p1.analysis["slug"], "one");
  // A node without a type is no category, yet names the preset's.
  EXPECT_EQ(find("two").category_name, "无类型");
  EXPECT_EQ(find("three").category_id, std::nullopt);
  // The dangling parent id is kept although no node can supply a name for it, while the empty
  // parent of p-3 counts as no category at all.
  EXPECT_EQ(find("four").category_id, "gone");
  EXPECT_EQ(find("four").category_name, std::nullopt);
  const LocalPreset& b = find("bare");
  EXPECT_EQ(b.id, std::nullopt);
  EXPECT_EQ(b.manifest_path, std::nullopt);
  EXPECT_EQ(b.cover_path, std::nullopt);
  EXPECT_EQ(b.category_id, std::nullopt);
}

// Absent values must appear as null under their key, not drop out, so the key lists hold even for
// a preset without id and name.
TEST_F(PresetScanTest, AnswerHoldsEveryFieldInOrder) {
  preset("p", std::nullopt, std::nullopt);
  const OrderedJson answer = to_answer_json(scan_local_presets(std::nullopt));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"preset_dir", "store_path", "exists", "categories", "presets", "warnings"}));
  keys.clear();
  for (const auto& [key, value] : answer["presets"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "folder_name", "folder_path", "category_id", "category_name",
                                            "cover_path", "preview_path", "manifest_path", "updated_at", "tags",
                                            "orientation", "analysis", "sort_order"}));
  EXPECT_TRUE(answer["presets"][0]["id"].is_null());
  EXPECT_TRUE(answer["presets"][0]["sort_order"].is_null());
  // This category comes from the store that SetUp put in the tree, as the test writes none itself.
  EXPECT_EQ(to_compact(answer["categories"][0]), R"({"id":"user-category","name":"我的分类","parent_id":null})");
}

struct ScanStoreCase {
  const char* label;
  std::optional<std::string> store;  // none: no store file
  std::vector<std::string> warnings;
  std::size_t categories;
};

// A store that cannot be used must never hide the folders: the preset is listed in every case.
// Bytes that are not UTF-8 count like a missing store and give no warning, whereas broken JSON and
// a wrong structure each have their own.
TEST_F(PresetScanTest, StoreProblemsBecomeOneWarning) {
  preset("p", "user-preset", "p");
  const std::vector<ScanStoreCase> cases = {
      {"no store", std::nullopt, {}, 0},
      {"not UTF-8", std::string("{\"preset_virtual_store\":[]}\xff"), {}, 0},
      {"not JSON", "{\"preset_virtual_store\":", {"剪映官方分类索引解析失败，暂时只展示本地文件夹。"}, 0},
      {"root an array", "[]", {"剪映官方分类索引结构异常，暂时只展示本地文件夹。"}, 0},
      {"groups an object", R"({"preset_virtual_store":{}})", {"剪映官方分类索引结构异常，暂时只展示本地文件夹。"}, 0},
      {"the initial store", testing::initial_store_text(), {}, 1},
  };
  for (const ScanStoreCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the store of the fixture or of the previous case, so that "no store" really starts
    // without one.
    fs::remove(tree_.store);
    if (c.store) write_file(tree_.store, *c.store);
    const PresetScanResult result = scan_local_presets(std::nullopt);
    EXPECT_EQ(result.warnings, c.warnings);
    EXPECT_EQ(result.categories.size(), c.categories);
    ASSERT_EQ(result.presets.size(), 1u);
    // Only the initial store relates "user-preset" to a category, so the preset has one exactly in
    // the case that lists one.
    EXPECT_EQ(result.presets[0].category_id.has_value(), c.categories == 1);
  }
}

TEST_F(PresetScanTest, FoldersThatDoNotExist) {
  // A chosen folder is reported with "/Presets" added even when it is missing, so the caller can
  // see where the scan looked.
  const PresetScanResult chosen = scan_local_presets(root().string() + "/missing/Combination");
  EXPECT_FALSE(chosen.exists);
  EXPECT_EQ(chosen.preset_dir, root().string() + "/missing/Combination/Presets");
  EXPECT_EQ(chosen.store_path, "");
  EXPECT_TRUE(chosen.presets.empty() && chosen.categories.empty() && chosen.warnings.empty());

  // Removes the default tree as well, so the blank choice has nothing to fall back on and its path
  // stays empty.
  fs::remove_all(local_app_data() / "JianyingPro");
  const PresetScanResult blank = scan_local_presets("  ");
  EXPECT_FALSE(blank.exists);
  EXPECT_EQ(blank.preset_dir, "");
  EXPECT_EQ(blank.store_path, "");
}

// Hidden folders and links to folders count as presets; a loose file and a ".kanvo-install-"
// folder do not. Sorting is by bytes, so "B" (0x42) comes before "a" (0x61).
TEST_F(PresetScanTest, WhatCountsAsAPresetAndHowTheyAreSorted) {
  preset("b", std::nullopt, "b");
  preset("B", std::nullopt, "B");
  preset("a", std::nullopt, "a");
  preset(".hidden", std::nullopt, ".hidden");
  preset("same-1", std::nullopt, "same");
  preset("same-2", std::nullopt, "same");
  write_file(tree_.combination / "loose.json", "{}");
  fs::create_directories(tree_.combination / ".kanvo-install-1-0" / "preset_draft");
  // Lies outside the scanned folder, so it can be reached only through the link. Its manifest
  // follows the name "linked", not "link", and the listed name therefore falls back to the link's
  // own.
  const fs::path elsewhere = make_preset_folder(root() / "elsewhere", [] {
    PresetFolderSpec spec;
    spec.folder_name = "linked";
    spec.name = "linked";
    return spec;
  }());
  fs::create_directory_symlink(elsewhere, tree_.combination / "link");
  // The two times differ so that updated_at shows which entry was read, the link or its target.
  set_entry_time(tree_.combination / "link", 1'600'000'000);
  set_entry_time(elsewhere, 1'650'000'000);

  const PresetScanResult result = scan_local_presets(std::nullopt);
  // Equal names keep the order of the listing.
  std::vector<std::string> same_order;
  // The order in which a directory is listed is unspecified, so the expected order is read from
  // the same unchanged folder rather than written down.
  for (const auto& entry : fs::directory_iterator(tree_.combination)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("same-")) same_order.push_back(name);
  }
  std::vector<std::string> listed_same;
  for (const LocalPreset& p : result.presets) {
    if (p.name == "same") listed_same.push_back(p.folder_name);
  }
  EXPECT_EQ(listed_same, same_order);
  EXPECT_EQ(names_of(result), (std::vector<std::string>{".hidden", "B", "a", "b", "link", "same", "same"}));
  for (const LocalPreset& p : result.presets) {
    if (p.folder_name != "link") continue;
    // The link's own time; its manifest is named after the link, so none is found.
    EXPECT_EQ(p.updated_at, 1'600'000'000u);
    EXPECT_EQ(p.manifest_path, std::nullopt);
  }
}

}  // namespace
}  // namespace kanvo::preset_library
