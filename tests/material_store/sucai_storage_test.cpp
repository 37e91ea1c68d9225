/*
 * Checks where the material libraries are kept: reading and writing the base folder in
 * storage.json, cleaning typed paths, comparing paths, and opening the folders to the asset scope.
 * Most tests are tables of cases run against real files under the test's temporary folder, while
 * paths under /kanvo-none stand for folders that do not exist. Writing goes through the atomic
 * writer, whose steps can be made to fail by a process-wide hook, so that hook has to be cleared
 * after use. The last tests run the application's set-up step and the storage status command on
 * top of these functions.
 */
#include "material_store/sucai_storage.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "support/fake_platform.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingAssetScope;
using testing::write_file;

class SucaiStorageTest : public StoreCommandTest {
 protected:
  // The hook outlives a test and may hold references to its local variables. Clearing it here
  // covers a test that an ASSERT ended early, and doing so first lets the base class clean up with
  // normal writes.
  void TearDown() override {
    set_atomic_write_fault_for_testing(nullptr);
    StoreCommandTest::TearDown();
  }

  // Both locations are spelled out here instead of asking the tested functions, so that the
  // functions can be checked against them.
  fs::path config() const { return app_data() / "sucai" / "storage.json"; }
  fs::path default_dir() const { return app_data() / "sucai" / "libraries"; }
};

TEST_F(SucaiStorageTest, EffectiveBaseFolderFallsBackOnEveryProblemWithTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<fs::path> expected;    // nothing: the default
  };
  // The file counts only if it is valid UTF-8 holding a JSON object whose library_base_dir is an
  // absolute path. Any other content gives the default without an error. Surrounding blanks and
  // quotes are stripped, extra members are ignored, and a folder that does not exist is still
  // taken, since its drive may simply not be connected.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"not JSON", "{library_base_dir: /x", std::nullopt},
      {"an array", R"(["/Volumes/Media"])", std::nullopt},
      {"a number", "42", std::nullopt},
      {"member a number", R"({"library_base_dir": 7})", std::nullopt},
      {"member missing", R"({"base": "/Volumes/Media"})", std::nullopt},
      {"relative", R"({"library_base_dir": "Movies/material"})", std::nullopt},
      {"empty text", R"({"library_base_dir": ""})", std::nullopt},
      {"not UTF-8", "{\"library_base_dir\": \"/x/\xff\"}", std::nullopt},
      {"padded with blanks and quotes", R"({"library_base_dir": "  \"/Volumes/Media/Material\"  "})",
       fs::path("/Volumes/Media/Material")},
      {"missing folder kept", R"({"library_base_dir": "/kanvo-no-such/folder", "updated_at": 5, "x": 1})",
       fs::path("/kanvo-no-such/folder")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes the previous case's file, so a case without content really has none. The error_code
    // overload keeps a failed removal from throwing.
    fs::remove(config(), ec);
    if (c.content) write_file(config(), *c.content);
    EXPECT_EQ(sucai_libraries_dir(), c.expected.value_or(default_dir()));
  }
  EXPECT_EQ(default_sucai_libraries_dir(), default_dir());
  EXPECT_EQ(sucai_storage_config_path(), config());
}

TEST_F(SucaiStorageTest, AFolderWhereTheFileBelongsGivesTheDefault) {
  // A folder named storage.json exists but cannot be read as a file; this too must end in the
  // default and not in an exception.
  fs::create_directories(config());
  EXPECT_EQ(sucai_libraries_dir(), default_dir());
}

TEST_F(SucaiStorageTest, WritesTwoMembersPrettyWithoutFinalLineFeedAndReadsThemBack) {
  // Fixes the time so that the file can be compared byte for byte. The same number must turn up in
  // updated_at, which shows that it counts microseconds since the epoch.
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456)); });
  ASSERT_TRUE(write_sucai_libraries_dir("/srv/素材/lib").has_value());
  EXPECT_EQ(read_file(config()), "{\n  \"library_base_dir\": \"/srv/素材/lib\",\n  \"updated_at\": 1700000000123456\n}");
  EXPECT_EQ(sucai_libraries_dir(), fs::path("/srv/素材/lib"));
}

TEST_F(SucaiStorageTest, AFailingWriteStepLeavesTheOldFile) {
  ASSERT_TRUE(write_sucai_libraries_dir("/old/base").has_value());
  const std::string before = read_file(config());
  // Fails once while the temporary file is written and once when it is to replace the old one.
  // Either way the old setting must survive.
  for (const auto step : {AtomicWriteStep::WriteTemp, AtomicWriteStep::Commit}) {
    SCOPED_TRACE(static_cast<int>(step));
    bool asked = false;
    // Returning an empty error code lets the other steps go ahead. asked proves that the write
    // really reached the step under test.
    set_atomic_write_fault_for_testing([&](AtomicWriteStep at) {
      if (at != step) return std::error_code();
      asked = true;
      return std::make_error_code(std::errc::no_space_on_device);
    });
    auto written = write_sucai_libraries_dir("/new/base");
    // Cleared before the checks, because the hook refers to step and asked, which are gone once an
    // ASSERT leaves the test.
    set_atomic_write_fault_for_testing(nullptr);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "保存素材库保存目录失败：" + std::make_error_code(std::errc::no_space_on_device).message());
    // Equal bytes mean that not even updated_at was touched.
    EXPECT_EQ(read_file(config()), before);
    EXPECT_EQ(sucai_libraries_dir(), fs::path("/old/base"));
  }
  // No temporary file is left beside it.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(config().parent_path())) left.push_back(entry.path().filename());
  // The folder's full listing is compared after both failures, so a leftover under whatever name
  // would show.
  EXPECT_EQ(left, std::vector<fs::path>{"storage.json"});
}

TEST_F(SucaiStorageTest, AFileWhereTheDataFolderBelongsFailsTheWrite) {
  // The parent of storage.json cannot be created while a file has its name. This failure has its
  // own message, different from the one for a failed save.
  write_file(app_data() / "sucai", "not a folder");
  auto written = write_sucai_libraries_dir("/new/base");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("创建素材库配置目录失败：")) << written.error();
}

TEST_F(SucaiStorageTest, NormalisesTypedFolders) {
  struct Case {
    const char* input;
    std::optional<std::string> path;
    std::string message;
  };
  // Outer blanks go first, the full-width U+3000 included, then every quote at either end. What
  // remains counts as empty if it is only blanks, as with a quoted pair of spaces. Blanks inside
  // the quotes are not trimmed away, so " /inside/blank" begins with a space and is not absolute.
  // A tilde is not expanded, and dots and a final separator are left alone.
  const std::vector<Case> cases = {
      {"", std::nullopt, "保存目录不能为空。"},
      {"   \t ", std::nullopt, "保存目录不能为空。"},
      {"\"\"\"", std::nullopt, "保存目录不能为空。"},
      {"\"  \"", std::nullopt, "保存目录不能为空。"},
      {"~/Movies", std::nullopt, "请填写完整的保存目录路径。"},
      {"Movies/x", std::nullopt, "请填写完整的保存目录路径。"},
      {"\" /inside/blank\"", std::nullopt, "请填写完整的保存目录路径。"},
      {"\"/Users/me/Material/\"", "/Users/me/Material/", ""},
      {"  /a/../b/./c  ", "/a/../b/./c", ""},
      {"\u3000\"\"/Volumes/Media\"\"\u3000", "/Volumes/Media", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = normalize_sucai_storage_path(c.input);
    if (c.path) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // Compares the exact text. Comparing two path objects goes component by component and would
      // not notice a doubled separator.
      EXPECT_EQ(result->native(), *c.path);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST_F(SucaiStorageTest, PathIsInsideComparesWholeComponents) {
  fs::create_directories(root() / "a/b/c");
  fs::create_directories(root() / "a/bc");
  fs::create_symlink(root() / "a/b", root() / "link");
  struct Case {
    fs::path path;
    fs::path folder;
    bool inside;
  };
  // a/bc begins with the text a/b but is a different component, so it is outside. A folder counts
  // as inside itself. Links are followed on either side: link/c means a/b/c. Paths that do not
  // exist are judged by their components alone, and a final separator on the folder makes no
  // difference.
  const std::vector<Case> cases = {
      {root() / "a/b/c", root() / "a/b", true},
      {root() / "a/bc", root() / "a/b", false},
      {root() / "a/b", root() / "a/b", true},
      {root() / "a/b", root() / "a/b/c", false},
      {root() / "link/c", root() / "a/b", true},
      {root() / "a/b/c", root() / "link", true},
      {"/kanvo-none/a/b/c", "/kanvo-none/a/b", true},
      {"/kanvo-none/a/bc", "/kanvo-none/a/b", false},
      {"/kanvo-none/a/b", "/kanvo-none/a/b", true},
      {"/kanvo-none/a/b", "/kanvo-none/a/b/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " in " + c.folder.string());
    EXPECT_EQ(path_is_inside(c.path, c.folder), c.inside);
  }
}

TEST_F(SucaiStorageTest, PathsAreSameByIdentityThenByExactText) {
  // Lib and lib are two separate folders only on a case-sensitive file system, which this test
  // needs.
  fs::create_directories(root() / "x/Lib");
  fs::create_directories(root() / "x/lib");
  fs::create_symlink(root() / "x/Lib", root() / "alias");
  struct Case {
    const char* name;
    fs::path first;
    fs::path second;
    bool same;
  };
  // An existing folder is recognised by what it is, so a link or a final separator does not
  // matter. Without existing folders only the text is left, and there even a final separator makes
  // two paths different.
  const std::vector<Case> cases = {
      {"folder and a link to it", root() / "x/Lib", root() / "alias", true},
      {"one folder with a trailing separator", root() / "x/Lib/", root() / "x/Lib", true},
      {"case differs, both existing", root() / "x/Lib", root() / "x/lib", false},
      {"case differs, neither existing", "/kanvo-none/Users/Me/Lib", "/kanvo-none/users/me/lib", false},
      {"trailing separator, neither existing", "/kanvo-none/a/b/", "/kanvo-none/a/b", false},
      {"same text, neither existing", "/kanvo-none/a/b", "/kanvo-none/a/b", true},
      {"one existing, one not", root() / "x/Lib", root() / "x/LIB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths_are_same(c.first, c.second), c.same);
    // Swapping the arguments must not change the answer, which matters most when only one of the
    // two exists.
    EXPECT_EQ(paths_are_same(c.second, c.first), c.same);
  }
}

TEST_F(SucaiStorageTest, AllowsTheCanonicalFolderOrReportsTheScopesError) {
  fs::create_directories(root() / "real");
  fs::create_symlink(root() / "real", root() / "alias");
  auto scope = std::make_shared<RecordingAssetScope>();
  AppHandle app;
  app.asset_scope = scope;
  ASSERT_TRUE(allow_sucai_asset_dir(app, root() / "alias").has_value());
  ASSERT_TRUE(allow_sucai_asset_dir(app, "/kanvo-none/later").has_value());
  // The link is recorded as the folder it leads to. A folder that does not exist yet has nothing
  // to resolve and is passed on as given.
  EXPECT_EQ(scope->dirs(), (std::vector<fs::path>{fs::canonical(root() / "real"), "/kanvo-none/later"}));

  scope->fail_with("范围已满");
  auto refused = allow_sucai_asset_dir(app, "/kanvo-none/x");
  ASSERT_FALSE(refused.has_value());
  // The message names the folder and ends with the scope's own reason.
  EXPECT_EQ(refused.error(), "允许素材库预览目录失败：/kanvo-none/x，范围已满");

  // Without a window there is no scope and nothing to allow.
  EXPECT_TRUE(allow_sucai_asset_dir(AppHandle{}, "/kanvo-none/x").has_value());
}

TEST_F(SucaiStorageTest, SetUpAllowsTheBaseFolderThenThumbnailsAndStopsOnAFailure) {
  ASSERT_TRUE(write_sucai_libraries_dir("/kanvo-none/chosen").has_value());
  auto scope = std::make_shared<RecordingAssetScope>();
  AppHandle app;
  app.asset_scope = scope;
  bool agent_started = false;
  // Every other step succeeds or does nothing, so a failure can come only from the asset step that
  // bind_sucai_asset_setup adds. Binding must come before the run.
  shell::SetupPorts ports{
      .has_main_window = [] { return false; },
      .set_window_icon = [] { return ok(); },
      .setup_system_tray = [] { return ok(); },
      .seed_bgm_library = [] { return ok(); },
      .seed_packaging_resources = [] { return ok(); },
      .start_agent_api = [&] { agent_started = true; },
  };
  bind_sucai_asset_setup(ports, app);
  std::ostringstream err;
  ASSERT_TRUE(shell::run_setup_step(ports, err).has_value());
  EXPECT_TRUE(agent_started);
  // The order matters here: the chosen base folder first, the thumbnails after it.
  EXPECT_EQ(scope->dirs(), (std::vector<fs::path>{"/kanvo-none/chosen", app_data() / "sucai" / "thumbnails"}));

  // Reset, or the value from the first run would hide whether the second one started the agent.
  agent_started = false;
  scope->fail_with("无法添加");
  auto stopped = shell::run_setup_step(ports, err);
  ASSERT_FALSE(stopped.has_value());
  // The message names the base folder, the first of the two, and the agent must not start after a
  // refused folder.
  EXPECT_EQ(stopped.error(), "允许素材库预览目录失败：/kanvo-none/chosen，无法添加");
  EXPECT_FALSE(agent_started);
}

TEST_F(SucaiStorageTest, StorageStatusCountsRowsAndShowsBothFolders) {
  const Json empty = dispatched("get_sucai_storage_status", Json::object());
  EXPECT_EQ(empty, (Json{{"default_library_base_dir", display_path(default_dir())},
                         {"library_base_dir", display_path(default_dir())},
                         {"library_count", 0},
                         {"material_count", 0}}));
  const auto answer = call("get_sucai_storage_status", Json::object());
  // The text opens with a brace and a quote, so position 2 means that this key comes first.
  EXPECT_EQ(answer.json.find("default_library_base_dir"), 2u) << "keys in ascending order: " << answer.json;

  testing::SucaiSkillStandIn skill(sucai_db_path());
  skill.add_library({.id = "lib_001", .name = "A", .root_path = "/a"});
  skill.add_library({.id = "lib_002", .name = "B", .root_path = "/b"});
  skill.add_material({.id = "m1", .library_id = "lib_001", .path = "/a/1.mp4"});
  // Neither this folder nor the libraries' roots need to exist: the counts are of database rows,
  // not of files on disk.
  write_file(config(), R"({"library_base_dir": "/kanvo-none/stored"})");
  const Json filled = dispatched("get_sucai_storage_status", Json::object());
  EXPECT_EQ(filled["library_base_dir"], "/kanvo-none/stored");
  EXPECT_EQ(filled["default_library_base_dir"], display_path(default_dir()));
  EXPECT_EQ(filled["library_count"], 2);
  EXPECT_EQ(filled["material_count"], 1);
}

TEST_F(SucaiStorageTest, StorageStatusFailsOnlyWhenTheDatabaseCannotBeOpened) {
  // The same file also puts storage.json out of reach, but that alone would just give the default
  // folder. What fails the command is opening the database.
  write_file(app_data() / "sucai", "not a folder");
  const auto answer = call("get_sucai_storage_status", Json::object());
  ASSERT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.message.starts_with("创建素材库目录失败：")) << answer.message;
}

}  // namespace
}  // namespace kanvo::material_store
