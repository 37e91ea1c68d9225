// The library scan: its paths, what it analyses, the order of its records, the two index
// files and their write failures; the library's removal.
#include "cover_layout_templates/layout_library.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/cover_library.h"
#include "engine_bridge/install_guard.h"
#include "layout_library_fixture.h"
#include "shell/local_data.h"
#include "support/temp_app_dir.h"
#include "support/unprivileged.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::ScopedEnv;
using kanvo::testing::write_file;
using Ids = std::vector<std::string>;

// Drives the scan and the removal of the layout library against a temporary data folder and checks
// both what they return and what they leave on disk. Tests lay out template folders, run
// scan_layout_templates_inner, and compare its records with the two index files it has just
// written. The flag passed to the scan turns on the write-back of the templates' own layout.json.
// Trouble with a single template or index file comes back as a warning inside a successful result,
// while a library folder that cannot be created fails the scan. The removal tests need the shared
// installation guard to be free, except the one that holds it.
class LayoutLibraryTest : public test::LayoutLibraryFixture {};

TEST_F(LayoutLibraryTest, TheScanNamesTheLibraryFiles) {
  // Nothing has been put in the library yet, so the templates and warnings must come back empty
  // while the paths are still filled in.
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->layout_dir, display_path(app_data() / "layout"));
  EXPECT_EQ(scanned->source_layout_dir, scanned->layout_dir);
  EXPECT_EQ(scanned->index_file, display_path(app_data() / "layout" / "layout-template-index.json"));
  EXPECT_EQ(scanned->user_index_file, scanned->index_file);
  EXPECT_EQ(scanned->agent_index_file, display_path(app_data() / "layout" / "layout-template-index.agent.json"));
  EXPECT_TRUE(scanned->templates.empty());
  EXPECT_TRUE(scanned->warnings.empty());

  EXPECT_EQ(cover_layout_templates::cover_template_index_path(),
            app_data() / "cover-templates" / "cover-template-index.json");
  EXPECT_TRUE(cover_layout_templates::ensure_cover_template_library(nullptr));
}

// A plain TEST that sets the environment itself. With the other four variables unset, the data
// folder comes from HOME: a HOME of /tmp/x puts the library in .local/share below it, then the
// application's own folder, then layout.
TEST(LayoutLibraryPaths, FoldersBelowTheDataFolderWithOnlyHome) {
  kanvo::testing::TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv roaming("APPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  const fs::path data = tmp.path() / ".local" / "share" / "com.molan.tevani";
  struct Case {
    const char* name;
    fs::path actual;
    fs::path expected;
  };
  // The initialisers call the path functions, so this table must be built while the ScopedEnv
  // objects above are in force.
  const Case cases[] = {
      {"application data folder", app_data_dir(), data},
      {"library", user_layout_template_dir(), data / "layout"},
      {"library index", user_layout_template_index_path(), data / "layout" / "layout-template-index.json"},
      {"package downloads", layout_package_downloads_dir(), data / "downloads" / "layout-templates"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST_F(LayoutLibraryTest, AMissingLibraryIsCreatedWithBothIndexFiles) {
  ASSERT_FALSE(fs::exists(library()));
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_TRUE(scanned->warnings.empty());

  const Json index = read_json(index_path());
  // Comparing the whole object pins the exact set of members, so an added or missing one fails.
  // The time cannot be known beforehand, so the expected object borrows it from the file.
  EXPECT_EQ(index, (Json{{"schema_version", 2},
                         {"kind", "layout_template_index"},
                         {"layout_dir", path_text(library())},
                         {"updated_at", index["updated_at"]},
                         {"templates", Json::array()}}));
  // The comparison above holds for whatever updated_at contains, so its type is checked
  // separately.
  EXPECT_TRUE(index["updated_at"].is_number_unsigned());
  const Json agent = read_json(agent_index_path());
  EXPECT_EQ(agent, (Json{{"schema_version", 2},
                         {"kind", "layout_template_agent_index"},
                         {"updated_at", agent["updated_at"]},
                         {"templates", Json::array()}}));
}

TEST_F(LayoutLibraryTest, OnlyFoldersAreAnalysedAndLinksAreFollowed) {
  // Gives the scan one ordinary template to find among the entries that follow.
  make_template("real");
  // A template outside the library reached through a link, and files that look like one.
  kanvo::testing::write_file(root() / "elsewhere" / "linked" / "preset_draft" / "draft_content.json",
                             test::kOneBrollDraft);
  fs::create_directories(library());
  // The dash in the link's name becomes an underscore in the layout id, which is why via_link is
  // expected below.
  fs::create_directory_symlink(root() / "elsewhere" / "linked", library() / "via-link");
  write_file(library() / "loose.json", test::kOneBrollDraft);
  // A regular file with the name of a template's inner folder must be passed over as well.
  write_file(library() / "preset_draft" , "not a folder");
  ASSERT_TRUE(scan_layout_templates_inner(false));  // index files now lie in the library too
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned) << scanned.error();
  // Two records from six entries: the two loose files and the two index files give neither a
  // record nor a warning.
  EXPECT_EQ(ids_of(scanned->templates), (Ids{"real", "via_link"}));
  EXPECT_TRUE(scanned->warnings.empty());
}

TEST_F(LayoutLibraryTest, RecordsSortWithoutAsciiCaseAndKeepTheListingOrderOnTies) {
  struct Case {
    const char* name;
    Ids folders;
    // Which way the hook sorts the folder entries before the scan turns them into records.
    bool reversed_listing;
    Ids expected;
  };
  // By raw bytes "B2" (42) would come before "a1" (61); folded to "b2" it comes after. "AB_c"
  // folds to "ab_c", of which "ab" is a prefix, so the shorter one leads. "Case" and "case" fold
  // to the same text, so just the listing order separates them, and the sort has to be stable.
  const Case cases[] = {
      {"capital B after small a", {"a1", "B2"}, false, {"a1", "B2"}},
      {"capital B after small a, listed the other way", {"a1", "B2"}, true, {"a1", "B2"}},
      {"a proper prefix first", {"ab", "AB_c"}, true, {"ab", "AB_c"}},
      {"case twins in listing order", {"Case", "case"}, false, {"Case", "case"}},
      {"case twins in reversed listing order", {"Case", "case"}, true, {"case", "Case"}},
      // "É" is not folded: its bytes (C3 89) sort after "z" and before "é" (C3 A9).
      {"non-ASCII by bytes", {"é", "z", "É"}, false, {"z", "É", "é"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data folder lasts for the whole test, so templates of the previous case would otherwise
    // turn up in this one.
    fs::remove_all(library());
    // The case twins need a file system that tells "Case" from "case"; elsewhere the two would
    // share one folder.
    for (const auto& folder : c.folders) make_template(folder);
    // Must be set before the scan. Each call replaces the hook of the previous case, and the
    // fixture's TearDown clears the last one.
    list_in_name_order(c.reversed_listing);
    const auto scanned = scan_layout_templates_inner(false);
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(ids_of(scanned->templates), c.expected);
    // The index file has to keep the order of the returned records, not sort in its own way.
    EXPECT_EQ(ids_of(read_json(index_path())["templates"]), c.expected);
  }
}

TEST_F(LayoutLibraryTest, TheAgentIndexHoldsOnlyEnabledTemplatesThatAgentsMayUse) {
  struct Case {
    const char* id;
    const char* layout;
    bool in_agent_index;
  };
  // All four combinations of the two flags, plus a template without layout.json. That last one
  // stays out of the agent index, so the defaults do not have both flags on.
  const Case cases[] = {
      {"both", R"({"enabled": true, "ai_auto_use": true})", true},
      {"enabled_only", R"({"enabled": true, "ai_auto_use": false})", false},
      {"auto_only", R"({"enabled": false, "ai_auto_use": true})", false},
      {"neither", R"({"enabled": false, "ai_auto_use": false})", false},
      {"defaults", "", false},
  };
  // For "defaults" the layout text is empty, and make_template then writes no layout.json at all.
  for (const auto& c : cases) make_template(c.id, c.layout);
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned) << scanned.error();

  Ids all;
  Ids agents;
  for (const auto& c : cases) {
    all.push_back(c.id);
    if (c.in_agent_index) agents.push_back(c.id);
  }
  // The table is not in id order but the index is. These ids are lower-case ASCII, so a byte sort
  // gives the same order as the scan's sort. The agent list has a single id and needs no sorting.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(ids_of(read_json(index_path())["templates"]), all);
  EXPECT_EQ(ids_of(read_json(agent_index_path())["templates"]), agents);
}

TEST_F(LayoutLibraryTest, IndexObjectsAreWrittenWithTheirKeysInByteOrder) {
  make_template("both", R"({"enabled": true, "ai_auto_use": true, "aroll_occupied_positions_override": ["bottom"],
                            "ai_description": "说明"})");
  ASSERT_TRUE(scan_layout_templates_inner(false));

  // Read back keeping the file's order.
  const auto in_file_order = [](const fs::path& path) {
    // OrderedJson keeps members as they stand in the file. The plain Json type sorts its keys
    // while parsing and would hide a wrong order.
    return OrderedJson::parse(kanvo::testing::read_file(path));
  };
  const auto keys = [](const OrderedJson& object) {
    Ids out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  };
  const auto sorted = [](Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const OrderedJson index = in_file_order(index_path());
  EXPECT_EQ(keys(index), sorted(keys(index)));
  const OrderedJson& record = index["templates"][0];
  // Comparing keys with their own sorted copy also passes for an empty object; naming the first
  // key rules that out.
  EXPECT_EQ(record.begin().key(), "ai_auto_use");
  EXPECT_EQ(keys(record), sorted(keys(record)));
  // The order must hold in nested objects too, here a slot inside a record.
  EXPECT_EQ(keys(record["slots"]["broll"][0]), sorted(keys(record["slots"]["broll"][0])));

  const OrderedJson agent = in_file_order(agent_index_path());
  // The agent index leaves out the library's path, which the main index carries.
  EXPECT_FALSE(agent.contains("layout_dir"));
  const OrderedJson& entry = agent["templates"][0];
  // The full list pins what agents get to see. The template's ai_description appears as
  // "description", and its A-roll override as the plain aroll_occupied_positions.
  EXPECT_EQ(keys(entry), (Ids{"ai_auto_use", "ai_usage_priority", "aroll_occupied_positions", "description",
                              "fallback_subtitle_position", "is_default", "layout_id", "layout_kind",
                              "layout_text_occupied_positions", "material_fit_note",
                              "material_orientation_requirement", "name", "orientation",
                              "recommended_subtitle_position", "scene_type", "slot_count",
                              "standard_subtitle_mode", "template_mode"}));
  EXPECT_EQ(entry["description"], "说明");
  EXPECT_EQ(entry["aroll_occupied_positions"], OrderedJson::array({"bottom"}));
  // Counted from the draft, since layout.json gives no number: the default draft has one B-roll
  // video, so one slot, and one slot means single_broll.
  EXPECT_EQ(entry["slot_count"], 1);
  EXPECT_EQ(entry["layout_kind"], "single_broll");
}

TEST_F(LayoutLibraryTest, TheCommandResultKeepsDeclarationOrder) {
  make_template("one");
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned);
  // Unlike the index files, the answer is not sorted. A record starts with layout_id here and with
  // ai_auto_use in the index, so the answer must not pass through the key-sorting Json type on its
  // way out.
  const OrderedJson answer = to_answer_json(*scanned);
  Ids keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Ids{"layout_dir", "source_layout_dir", "index_file", "user_index_file", "agent_index_file",
                       "templates", "warnings"}));
  EXPECT_EQ(answer["templates"][0].begin().key(), "layout_id");
}

TEST_F(LayoutLibraryTest, AnUnwritableIndexIsAWarningPerWrite) {
  // This layout.json has no schema_version, so finding 2 in it at the end shows that the second
  // round wrote it back.
  make_template("one", R"({"name": "旧名"})");
  // A non-empty folder where the index file should be: nobody, root included, writes over it.
  write_file(index_path() / "keep", "x");
  struct Case {
    bool write_back;
    std::size_t warnings;
  };
  // Without write-back the index file is written once, with write-back twice, and each failed
  // attempt leaves its own warning.
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(c.write_back);
    // Removed so that the check at the end of the round sees a file from this scan and not from
    // the one before. In the first round there is nothing to remove, which is no error.
    fs::remove(agent_index_path());
    const auto scanned = scan_layout_templates_inner(c.write_back);
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_EQ(scanned->warnings.size(), c.warnings);
    for (const auto& warning : scanned->warnings) {
      // The check stops at the comma, leaving the reason that follows open.
      EXPECT_TRUE(warning.starts_with("写入 JSON 失败：" + path_text(index_path()) + "，")) << warning;
    }
    // A failed index write costs neither the record nor the agent index, which is still written
    // afterwards.
    EXPECT_EQ(scanned->templates.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(agent_index_path()));
  }
  // The write-back of the template's layout.json went ahead.
  EXPECT_EQ(read_json(library() / "one" / "layout.json")["schema_version"], 2);
}

TEST_F(LayoutLibraryTest, AnalysisWarningsComeBeforeWriteWarnings) {
  // A draft that does not parse gives a warning instead of failing the scan. With the index
  // blocked as well, both kinds of warning occur in one result and their order can be checked.
  make_template("broken", "", "{not json");
  write_file(index_path() / "keep", "x");
  const auto scanned = scan_layout_templates_inner(false);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->warnings.size(), 2u);
  EXPECT_NE(scanned->warnings[0].find("draft_content.json"), std::string::npos) << scanned->warnings[0];
  EXPECT_TRUE(scanned->warnings[1].starts_with("写入 JSON 失败：")) << scanned->warnings[1];
}

TEST_F(LayoutLibraryTest, ScanFailures) {
  // A file where the library folder should be.
  write_file(library(), "x");
  // Without its folder the scan has nowhere to read or write, so this is an error and not a
  // warning.
  const auto blocked = scan_layout_templates_inner(false);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建布局模板目录失败：" + path_text(library()) + "，")) << blocked.error();
}

TEST_F(LayoutLibraryTest, ClearDir) {
  // A folder that is not there counts as cleared.
  EXPECT_TRUE(clear_dir(root() / "missing"));
  write_file(root() / "full" / "a" / "b.txt", "x");
  ASSERT_TRUE(clear_dir(root() / "full"));
  EXPECT_FALSE(fs::exists(root() / "full"));

  // Root removes from folders it may not write.
  kanvo::testing::run_unprivileged([](const fs::path& folder) {
    write_file(folder / "locked" / "inner" / "f", "x");
    // Deleting f needs write permission on the folder that holds it. Read and execute let the
    // removal look inside but not unlink anything.
    fs::permissions(folder / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    const auto failed = clear_dir(folder / "locked");
    // Restored before the assertion, which may leave the lambda early; the temporary folder could
    // not be deleted with this one still locked.
    fs::permissions(folder / "locked" / "inner", fs::perms::owner_all);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("清理目录失败：" + path_text(folder / "locked"))) << failed.error();
  });
}

TEST_F(LayoutLibraryTest, RemovalReportsWhatExisted) {
  const fs::path downloads = app_data() / "downloads" / "layout-templates";
  // The result has three outcomes: an error, false when there was nothing to remove, and true when
  // something was removed.
  auto removed = clear_user_layout_template_package();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(*removed);

  // Just the downloads folder exists now, and that alone is enough for true. Further down just the
  // library exists, with the same answer.
  write_file(downloads / "pkg.zip", "x");
  removed = clear_user_layout_template_package();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(downloads));

  make_template("one");
  removed = clear_user_layout_template_package();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(library()));
  // The removal takes the layout packages' own folder but leaves its parent, downloads.
  EXPECT_TRUE(fs::exists(app_data() / "downloads"));
}

TEST_F(LayoutLibraryTest, RemovalFailsAtOnceWhileAnotherInstallationRuns) {
  make_template("one");
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    // The guard lives until the lambda ends, so the loop below keeps it held until release is set.
    auto guard = engine_bridge::resource_install_guard();
    ASSERT_TRUE(guard);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // The wait above makes sure the guard is taken by now, so the call has to meet it. It returns
  // the busy error instead of waiting; if it waited, release would never be set and the test would
  // hang.
  const auto busy = clear_user_layout_template_package();
  // Release and join come before the assertions: a failed ASSERT returns from the test, and
  // destroying a std::thread that is still joinable ends the program.
  release = true;
  holder.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "另一个资源包正在下载或安装，请等待完成后重试。");
  // The refusal must come before anything is deleted.
  EXPECT_TRUE(fs::exists(library() / "one"));
}

TEST_F(LayoutLibraryTest, TheResetNamesTheLayoutItemOnlyWhenSomethingWasRemoved) {
  shell::LocalDataServices services;
  // The reset reaches the layout library through this function pointer, so its message depends on
  // the true or false that the real removal returns.
  services.clear_user_layout_template_package = &clear_user_layout_template_package;
  shell::LocalDataResetOptions options;
  options.layout_templates = true;

  // Nothing to remove is a success with its own message, not an error.
  auto nothing = shell::reset_local_data(app_data(), options, services);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, "没有发现需要重置的本地数据。");

  make_template("one");
  auto reset = shell::reset_local_data(app_data(), options, services);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, "已重置：画面版式模板。");
  EXPECT_FALSE(fs::exists(library()));
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
