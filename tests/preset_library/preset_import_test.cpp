/*
 * Imports packages and folders picked by the user into a temporary JianyingPro tree and compares
 * the records, the installed folders and the store with what is expected. The fixture pins the
 * process clock, because staging and temporary names are built from the time and the tests have to
 * predict them. Two further tests drive the step that lifts a lone top folder directly, including
 * move plans that no real listing could produce. The last one runs the import command in a
 * separate process, where the pinned clock does not apply.
 */
#include "preset_library/preset_import.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "preset_library/preset_install.h"
#include "preset_library/preset_store.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "support/run_tool.h"
#include "preset_package.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::make_preset_folder;
using testing::PresetFolderSpec;
using testing::read_file;
using testing::write_file;
using testing::write_preset_package;

constexpr std::int64_t kClockSeconds = 1'700'000'000;
constexpr std::int64_t kClockMicros = 123'456;
// The seconds followed by the six digits of the microseconds: 1700000000 times 1000000 plus
// 123456.
const std::string kClockName = "1700000000123456";

// Every entry below `dir`, folders with a trailing '/'.
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> out;
  // The iterator does not follow links to folders by default, so a link is listed as one entry
  // without the contents of its target.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).generic_string();
    // is_directory looks through a link, so the second test is needed to keep a linked folder such
    // as L free of the slash.
    if (entry.is_directory() && !entry.is_symlink()) name += '/';
    out.insert(name);
  }
  return out;
}

class PresetImportTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    tree_ = testing::make_jianying_tree(local_app_data());
    // The clock is shared by the whole process and stands still until a test sets another one.
    set_clock_for_testing([] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kClockSeconds) +
                                                   std::chrono::microseconds(kClockMicros));
    });
  }
  void TearDown() override {
    // Reset first, so that the pinned clock, or one set by a test with references to its own
    // variables, does not outlive the test.
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }
  // A preset folder `parent/folder` whose manifest id is "id-<folder>".
  fs::path preset(const fs::path& parent, const std::string& folder) const {
    PresetFolderSpec spec;
    spec.folder_name = folder;
    spec.id = "id-" + folder;
    spec.name = folder;
    return make_preset_folder(parent, spec);
  }
  // Gives the path as text, the form in which the import records carry it.
  std::string installed_at(const std::string& name) const { return (tree_.combination / name).string(); }
  testing::JianyingTree tree_;
};

// A failed path has no target, and its source path is the trimmed text that was passed in, or
// empty when nothing was chosen.
struct Expected {
  std::string source_path;
  bool ok;
  std::string message;
  std::optional<std::string> target_path;
};

TEST_F(PresetImportTest, EveryPathGivesItsRecords) {
  const fs::path in = root() / "in";
  const std::string installed(kInstalledMessage);
  const std::string unsupported(kImportUnsupported);
  const std::string none(kNoInstallableDir);

  struct Case {
    const char* label;
    // Both are functions so that a case builds its files only when its turn comes, and so that the
    // expectation can look at the folders just made.
    std::function<std::vector<std::string>()> paths;
    std::function<std::vector<Expected>()> expected;
  };
  // The cases run in this order on one tree and build on each other: the repeated import at the
  // end picks up the folder that the case before it created and installed.
  const std::vector<Case> cases = {
      {"no paths", [] { return std::vector<std::string>{}; },
       [] { return std::vector<Expected>{{"", false, std::string(kImportNothingChosen), std::nullopt}}; }},
      {"only blanks", [] { return std::vector<std::string>{"", " \t", "\u3000"}; },
       [] { return std::vector<Expected>{{"", false, std::string(kImportNothingChosen), std::nullopt}}; }},
      {"a padded preset folder",
       [&] { return std::vector<std::string>{"  " + preset(in / "padded", "padded").string() + "\n"}; },
       [&] {
         // The blanks and the newline around the path are gone from the record as well.
         return std::vector<Expected>{{(in / "padded" / "padded").string(), true, installed, installed_at("padded")}};
       }},
      {"an upper-case package whose only top folder is the preset",
       [&] {
         const fs::path made = preset(in / "zipsrc", "zipped");
         // The installed name comes from the folder inside the package, zipped, and not from the
         // file name PACK. The extension is matched without regard to case.
         write_preset_package(in / "PACK.ZIP", made, "zipped/");
         return std::vector<std::string>{(in / "PACK.ZIP").string()};
       },
       [&] { return std::vector<Expected>{{(in / "PACK.ZIP").string(), true, installed, installed_at("zipped")}}; }},
      {"a package with the draft at its root: named after the staging folder",
       [&] {
         const fs::path made = preset(in / "rootsrc", "rooted");
         write_preset_package(in / "root.zip", made, "");
         return std::vector<std::string>{(in / "root.zip").string()};
       },
       [&] {
         // The draft lies directly in the staging folder, so that folder's name is the only one
         // available. It has no suffix even though PACK.ZIP was staged under the same clock value.
         return std::vector<Expected>{{(in / "root.zip").string(), true, installed, installed_at("zip_" + kClockName)}};
       }},
      {"a package whose preset lies two levels down",
       [&] {
         const fs::path made = preset(in / "deepsrc", "deep");
         // The draft ends up in a/b/preset_draft, one level deeper than the search goes. The
         // staging name is the same as for root.zip, so the case also needs the stage to start
         // empty: a leftover draft at its root would count as a preset.
         write_preset_package(in / "deep.zip", made, "a/b/");
         return std::vector<std::string>{(in / "deep.zip").string()};
       },
       [&] { return std::vector<Expected>{{(in / "deep.zip").string(), false, none, std::nullopt}}; }},
      {"a package that climbs out",
       [&] {
         // The second entry would be a valid preset by itself, so the expected failure shows that
         // one bad path rejects the whole package instead of being skipped.
         write_preset_package(in / "evil.zip", {}, "", {{"../escaped.txt", "x"}, {"p/preset_draft/a.json", "{}"}});
         return std::vector<std::string>{(in / "evil.zip").string()};
       },
       [&] { return std::vector<Expected>{{(in / "evil.zip").string(), false, "zip 中包含不安全路径。", std::nullopt}}; }},
      {"a folder named like a package",
       [&] { return std::vector<std::string>{preset(in / "zipdir", "pack.zip").string()}; },
       [&] {
         // What lies on disk decides, not the suffix: a folder ending in .zip is imported as a
         // folder and keeps its full name.
         return std::vector<Expected>{
             {(in / "zipdir" / "pack.zip").string(), true, installed, installed_at("pack.zip")}};
       }},
      {"another archive kind and a missing path",
       [&] {
         // An existing file of another kind and a path that does not exist get the same message,
         // each in a record of its own.
         write_file(in / "pack.rar", "rar");
         return std::vector<std::string>{(in / "pack.rar").string(), (in / "missing").string()};
       },
       [&] {
         return std::vector<Expected>{{(in / "pack.rar").string(), false, unsupported, std::nullopt},
                                      {(in / "missing").string(), false, unsupported, std::nullopt}};
       }},
      {"a folder of two presets and a loose file",
       [&] {
         preset(in / "many", "many-1");
         preset(in / "many", "many-2");
         fs::create_directories(in / "many" / "not-a-preset");
         write_file(in / "many" / "loose.txt", "x");
         return std::vector<std::string>{(in / "many").string()};
       },
       [&] {
         std::vector<Expected> out;
         // The order of a directory listing is not specified, so the expectation is read from the
         // same folder instead of being written down. There is one record per preset, naming the
         // preset and not the picked folder; the stray folder and the loose file give none.
         for (const auto& entry : fs::directory_iterator(in / "many")) {
           const std::string name = entry.path().filename().string();
           if (name.starts_with("many-")) out.push_back({entry.path().string(), true, installed, installed_at(name)});
         }
         return out;
       }},
      {"a preset folder that holds presets",
       [&] {
         const fs::path outer = preset(in / "outer", "outer");
         // The picked folder is a preset itself, so the search has to stop there. The check after
         // the loop confirms that inner was not installed separately.
         preset(outer, "inner");
         return std::vector<std::string>{outer.string()};
       },
       [&] {
         return std::vector<Expected>{{(in / "outer" / "outer").string(), true, installed, installed_at("outer")}};
       }},
      {"presets two levels down in a picked folder",
       [&] {
         // The picked folder holds level, which is no preset, and only level holds one.
         preset(in / "far" / "level", "far");
         return std::vector<std::string>{(in / "far").string()};
       },
       [&] { return std::vector<Expected>{{(in / "far").string(), false, none, std::nullopt}}; }},
      {"three paths, the second failing",
       [&] {
         // A failure in the middle must not stop the import: the third path is still installed,
         // and the records keep the order of the input.
         return std::vector<std::string>{preset(in / "three", "first").string(), (in / "nothing.zip").string(),
                                         preset(in / "three", "third").string()};
       },
       [&] {
         return std::vector<Expected>{{(in / "three" / "first").string(), true, installed, installed_at("first")},
                                      {(in / "nothing.zip").string(), false, unsupported, std::nullopt},
                                      {(in / "three" / "third").string(), true, installed, installed_at("third")}};
       }},
      {"a repeated import",
       [&] { return std::vector<std::string>{(in / "three" / "first").string()}; },
       [&] {
         // Importing the same preset again counts as success and points at the folder already
         // there; only the message differs.
         return std::vector<Expected>{{(in / "three" / "first").string(), true, std::string(kAlreadyInstalledMessage),
                                       installed_at("first")}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // paths() has to run before expected(), because it creates the files that some expectations
    // list.
    const std::vector<ImportPresetResult> records = install_imported_presets(c.paths(), std::nullopt);
    const std::vector<Expected> expected = c.expected();
    // Stops the test on a different count, since the loop below uses one index for both lists.
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(records[i].source_path, expected[i].source_path);
      EXPECT_EQ(records[i].ok, expected[i].ok);
      EXPECT_EQ(records[i].message, expected[i].message);
      EXPECT_EQ(records[i].target_path, expected[i].target_path);
    }
  }
  // Nothing of the climbing package left its staging folder; staging folders stay.
  EXPECT_FALSE(fs::exists(app_data() / "presets" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(app_data() / "presets" / "imports" / "escaped.txt"));
  EXPECT_TRUE(fs::is_directory(app_data() / "presets" / "imports" / ("zip_" + kClockName)));
  // Every installed preset sits under the import category.
  const StoreTables tables = read_store_tables(parse_json(read_file(tree_.store)).value());
  // The ids come from different routes: a padded path, packages with and without a top folder, a
  // folder of several presets, a nested one and a list of paths.
  for (const std::string id : {"id-padded", "id-zipped", "id-rooted", "id-many-1", "id-outer", "id-third"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(preset_category(tables, id).category_name, "导入预设");
  }
  EXPECT_FALSE(fs::exists(tree_.combination / "inner"));
}

TEST_F(PresetImportTest, AnswerHoldsEveryFieldInOrder) {
  const auto records = install_imported_presets({}, std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  // Comparing the compact text pins the order of the fields and requires a missing target to
  // appear as null instead of being left out.
  EXPECT_EQ(to_compact(to_answer_json(records[0])),
            R"({"source_path":"","ok":false,"message":"未选择可导入的预设文件或文件夹。","target_path":null})");
}

// ---- Lifting a lone top folder ----

TEST_F(PresetImportTest, FlatteningLiftsOnlyALoneRealFolder) {
  struct Case {
    const char* label;
    std::vector<std::string> files;    // below the root, '/' separators
    std::vector<std::string> folders;  // empty folders
    std::optional<std::string> link;   // a link to a folder outside as the root's one entry
    std::set<std::string> after;
  };
  // A top folder is lifted only if it is the sole entry, a real folder and not the draft of a
  // preset. Where A holds A and b, the inner A needs the name its own parent still has, so the
  // parent must first move aside; the result is A/inner and b. Lifting preset_draft would destroy
  // the preset, and lifting a link would take files from a folder outside.
  const std::vector<Case> cases = {
      {"a top folder beside a stray folder", {"A/x"}, {"__MACOSX"}, {}, {"A/", "A/x", "__MACOSX/"}},
      {"a top folder beside a hidden file", {"A/x", ".DS_Store"}, {}, {}, {"A/", "A/x", ".DS_Store"}},
      {"a single file", {"only.txt"}, {}, {}, {"only.txt"}},
      {"the root a preset folder", {"preset_draft/d.json"}, {}, {}, {"preset_draft/", "preset_draft/d.json"}},
      {"A holding x and y", {"A/x", "A/y/z"}, {}, {}, {"x", "y/", "y/z"}},
      {"A holding A and b", {"A/A/inner", "A/b"}, {}, {}, {"A/", "A/inner", "b"}},
      {"a link as the lone entry", {}, {}, "L", {"L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path top = root() / "flat";
    // The cases share the same two folder names, so both start empty each time. remove_all deletes
    // a link itself and leaves its target alone.
    fs::remove_all(top);
    fs::remove_all(root() / "outside");
    fs::create_directories(top);
    for (const std::string& file : c.files) write_file(top / file, "f");
    for (const std::string& folder : c.folders) fs::create_directories(top / folder);
    if (c.link) {
      write_file(root() / "outside" / "kept", "k");
      fs::create_directory_symlink(root() / "outside", top / *c.link);
    }
    // Having nothing to lift is not an error: the cases that stay as they are also have to report
    // success.
    const Status done = flatten_single_root_dir(top);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(tree_of(top), c.after);
    if (c.link) {
      EXPECT_TRUE(fs::exists(root() / "outside" / "kept"));
    }
  }
}

TEST_F(PresetImportTest, FlatteningRefusesBeforeChangingAnything) {
  const fs::path top = root() / "flat";
  write_file(top / "A" / "A" / "inner", "i");
  write_file(top / "A" / "b", "b");
  const std::set<std::string> before = tree_of(top);
  // Each move is a source and a target. This one moves the inner A onto the name of the lone
  // folder, which a plan may do at most once.
  const FlattenMove same{top / "A" / "A", top / "A"};
  const FlattenMove other{top / "A" / "b", top / "b"};

  // Plans a listing cannot give: two entries named like the lone folder, a target in the way.
  const Status twice = apply_flatten_plan(top, top / "A", {same, same, other});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "预设缓存目录包含多个同名根目录，无法安全整理。");
  // Placed outside the folder being flattened, so the listing taken before still holds for the
  // comparisons.
  write_file(root() / "taken", "t");
  // The first move is valid and only the second has its target taken. The unchanged tree therefore
  // shows that the whole plan is checked before anything is moved.
  const Status taken = apply_flatten_plan(top, top / "A", {same, {top / "A" / "b", root() / "taken"}});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "预设缓存目录已存在同名项目，已取消覆盖：" + (root() / "taken").string());
  EXPECT_EQ(tree_of(top), before);

  // The temporary name appears between the listing and the move: the clock is read in between.
  const fs::path temporary = top / (".kanvo-root-" + kClockName);
  // Reading the clock creates the folder whose name is derived from that very reading, so the name
  // is taken by the time the lift wants to use it.
  set_clock_for_testing([&] {
    fs::create_directories(temporary);
    return std::chrono::system_clock::time_point(std::chrono::seconds(kClockSeconds) +
                                                 std::chrono::microseconds(kClockMicros));
  });
  const Status busy = flatten_single_root_dir(top);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "预设缓存临时目录已存在，请重试。");
  // fs::remove deletes a folder only if it is empty, so this also fails if something had already
  // been moved in.
  fs::remove(temporary);
  EXPECT_EQ(tree_of(top), before);
}

// ---- As a new user meets it ----

TEST_F(PresetImportTest, CommandInstallsAPackageAFolderAndAFolderOfTwo) {
  const fs::path in = root() / "in";
  const fs::path zipped = preset(in / "src", "from-zip");
  // The package gets a top folder so that its installed name does not depend on the staging
  // folder, whose name follows the real clock in the tool's process.
  write_preset_package(in / "pack.zip", zipped, "from-zip/");
  const fs::path single = preset(in / "single", "single");
  preset(in / "two", "two-a");
  preset(in / "two", "two-b");
  const fs::path user_data = root() / "JianyingPro" / "User Data";
  // This tree lies directly below root(), where the customDir argument points, and the checks read
  // its store and not that of the fixture's tree_.
  const testing::JianyingTree tree = testing::make_jianying_tree(root());

  const std::string args =
      Json({{"paths", {(in / "pack.zip").string(), single.string(), (in / "two").string()}},
            {"customDir", user_data.string()}})
          .dump();
  const auto run = testing::run_tool(KANVO_INVOKE_PATH, {"install_imported_presets", args});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Json answer = parse_json(run.output).value();
  // One record each for the package and the single folder, and two for the folder of two.
  ASSERT_EQ(answer.size(), 4u) << run.output;
  for (const Json& record : answer) EXPECT_EQ(record["ok"], true) << to_compact(record);

  const StoreTables tables = read_store_tables(parse_json(read_file(tree.store)).value());
  for (const std::string id : {"id-from-zip", "id-single", "id-two-a", "id-two-b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(preset_category(tables, id).category_name, "导入预设");
    // Dropping the three characters of "id-" gives the folder name, so id-from-zip is looked for
    // as from-zip.
    EXPECT_TRUE(fs::is_directory(tree.combination / id.substr(3) / "preset_draft"));
  }
}

}  // namespace
}  // namespace kanvo::preset_library
