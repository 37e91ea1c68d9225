#include "shell/local_data.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "support/temp_app_dir.h"

namespace kanvo::shell {
namespace {

namespace fs = std::filesystem;

// This notice and the next are expected as successful results: finding nothing to remove is not an
// error for either command.
constexpr const char* kNothingCleared = "没有发现需要清理的缓存或临时文件。";
constexpr const char* kNothingReset = "没有发现需要重置的本地数据。";
constexpr const char* kBusy = "另一个资源包正在下载或安装，请等待完成后重试。";

// Every item either command can remove, relative to the data folder.
const std::vector<std::string> kAllItems = {
    "updates",        "presets/downloads",     "presets/imports", "runtime/downloads",     "template-tests",
    "ai-editing-requests", "ai-editing-workbench", "backups",    "hot-templates",         "hot-templates-local",
    "video-templates", "video-templates-local", "ai-presets",     "runtime/python39",      "runtime/ffmpeg",
};

class LocalDataTest : public testing::TempAppDirTest {
 protected:
  // Puts one small file into each folder, because a removal has to cope with folders that are not
  // empty. The two JSON files are written apart from the list, since they are plain files and not
  // folders.
  void make_all() {
    for (const auto& item : kAllItems) testing::write_file(app_data() / item / "f.bin", "x");
    testing::write_file(app_data() / "agent-context.json", "{}");
    testing::write_file(app_data() / "presets" / "favorites.json", "{}");
  }
  // fs::exists follows links, so a link with a missing target would read as absent here. The link
  // cases below therefore use symlink_status or is_symlink instead.
  bool has(const std::string& item) const { return fs::exists(app_data() / item); }

  // The guard stand-in: counts takes and can be made busy.
  LocalDataServices services() {
    // The lambdas capture the fixture, not its values: a flag changed after services() returns
    // still takes effect, and the services must not outlive the test.
    LocalDataServices s;
    s.take_install_guard = [this]() -> Result<std::shared_ptr<void>> {
      // Counted before the busy check, so a refused take counts too.
      ++guard_takes_;
      if (guard_busy_) return fail(kBusy);
      // The int carries no meaning. It only gives the caller a non-null owner to hold for as long
      // as it keeps the guard.
      return std::shared_ptr<void>(std::make_shared<int>(0));
    };
    // Answers whether a package was there, which decides if the reset names the layout templates.
    // It touches neither the disk nor the take counter.
    s.clear_user_layout_template_package = [this]() -> Result<bool> {
      if (guard_busy_) return fail(kBusy);
      return layout_existed_;
    };
    return s;
  }

  int guard_takes_ = 0;
  bool guard_busy_ = false;
  bool layout_existed_ = false;
};

// Cases give the options as JSON, so the defaults for absent keys and short arrays are tested
// together with the removals.
TEST_F(LocalDataTest, ClearCacheRemovesTheChosenItemsInOrder) {
  struct Case {
    const char* name;
    std::string options;  // JSON, decoded as the command does; empty = absent
    std::string answer;
    std::vector<std::string> kept;
  };
  // The answer when no switch is given. It has seven labels; workbench records and backups are
  // missing because they are off by default.
  const std::string six =
      "已清理：更新安装包、预设下载临时文件、预设导入临时文件、AI 运行环境下载包、模板测试临时文件、Agent "
      "临时请求记录、Agent 上下文索引。";
  // The array form is positional, and missing trailing elements keep their defaults:
  // "[false,true]" switches off the update packages and leaves the rest of the default set on.
  // With six false and two true, the last two positions are the workbench records and the backups.
  // Eight switches govern nine labels, so a switch and a label do not always pair up.
  const std::vector<Case> cases = {
      {"Defaults", "", six, {"ai-editing-workbench", "backups", "presets/favorites.json"}},
      {"NullIsDefaults", "null", six, {"ai-editing-workbench", "backups"}},
      {"BackupsAddsToDefaults", R"({"backups":true})",
       "已清理：更新安装包、预设下载临时文件、预设导入临时文件、AI 运行环境下载包、模板测试临时文件、Agent "
       "临时请求记录、Agent 上下文索引、备份文件。",
       {"ai-editing-workbench"}},
      {"ArrayFormShort", "[false,true]",
       "已清理：预设下载临时文件、预设导入临时文件、AI 运行环境下载包、模板测试临时文件、Agent 临时请求记录、Agent "
       "上下文索引。",
       {"updates", "ai-editing-workbench", "backups"}},
      {"ArrayFormAll", "[false,false,false,false,false,false,true,true]", "已清理：最近工作台记录、备份文件。",
       {"updates", "presets/downloads", "runtime/downloads", "agent-context.json"}},
      {"AllOff", "[false,false,false,false,false,false,false,false]", kNothingCleared,
       {"updates", "presets/imports", "backups", "agent-context.json"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(app_data());
    make_all();
    CacheCleanupOptions options;
    if (!c.options.empty()) {
      // Decoding as an optional lets a JSON null mean "not given", and value_or then supplies the
      // default record. The empty string skips decoding, so the record's own default values have
      // to lead to the same answer as null does.
      auto decoded = bridge::ArgCodec<std::optional<CacheCleanupOptions>>::decode(*parse_json(c.options));
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      options = decoded->value_or(CacheCleanupOptions{});
    }
    EXPECT_EQ(clear_cache(app_data(), options, services()), Result<std::string>(c.answer)) << c.name;
    for (const auto& k : c.kept) EXPECT_TRUE(has(k)) << c.name << " kept " << k;
    // The presets folder must exist after any of these runs, even when both of its download
    // folders were removed.
    EXPECT_TRUE(fs::is_directory(app_data() / "presets")) << c.name;
  }
}

// The default switches ask for seven items but only the imports folder exists, so the answer must
// hold that one label and skip the absent ones without an error.
TEST_F(LocalDataTest, ClearCacheNamesOnlyWhatExisted) {
  testing::write_file(app_data() / "presets" / "imports" / "a", "x");
  EXPECT_EQ(clear_cache(app_data(), {}, services()), Result<std::string>("已清理：预设导入临时文件。"));
  // Nothing left: the notice, and a guard is never taken for a missing folder.
  guard_takes_ = 0;
  EXPECT_EQ(clear_cache(app_data(), {}, services()), Result<std::string>(kNothingCleared));
  EXPECT_EQ(guard_takes_, 0);
}

// A run that finds nothing still leaves the data folder and its presets folder behind. The first
// check makes sure the folder comes from the command and not from the fixture.
TEST_F(LocalDataTest, ClearCacheOnAFreshAccountCreatesTheDataFolder) {
  ASSERT_FALSE(fs::exists(app_data()));
  EXPECT_EQ(clear_cache(app_data(), {}, services()), Result<std::string>(kNothingCleared));
  EXPECT_TRUE(fs::is_directory(app_data() / "presets"));
}

TEST_F(LocalDataTest, ItemKindsAreHonoured) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    Result<std::string> answer;
    std::function<bool(const fs::path&)> after;
  };
  // What sits at an item's path decides the outcome. A plain file where a folder belongs is an
  // error and stays; a link is removed while its target keeps its content; a link to nothing
  // counts as absent and stays; a folder named agent-context.json is skipped, because that item is
  // a file. The expected error is built from the standard error code, so the test does not depend
  // on the system's wording.
  const std::vector<Case> cases = {
      {"PlainFileWhereFolderExpected", [](const fs::path& d) { testing::write_file(d / "updates", "x"); },
       fail(fmt::format("清理缓存失败：{}", std::make_error_code(std::errc::not_a_directory).message())),
       [](const fs::path& d) { return fs::is_regular_file(d / "updates"); }},
      {"LinkRemovedAsALink",
       [this](const fs::path& d) {
         testing::write_file(root() / "outside" / "keep.txt", "x");
         fs::create_directories(d);
         fs::create_directory_symlink(root() / "outside", d / "updates");
       },
       std::string("已清理：更新安装包。"),
       [this](const fs::path& d) {
         // symlink_status looks at the link itself. A plain exists would also answer false if the
         // link were still there and its target had been deleted, which is the damage this case
         // must detect.
         return !fs::exists(fs::symlink_status(d / "updates")) && fs::exists(root() / "outside" / "keep.txt");
       }},
      {"DanglingLinkIsNotThere",
       [](const fs::path& d) {
         fs::create_directories(d);
         fs::create_directory_symlink(d / "missing", d / "updates");
       },
       std::string(kNothingCleared), [](const fs::path& d) { return fs::is_symlink(d / "updates"); }},
      {"AgentContextFolderLeftAlone",
       [](const fs::path& d) { testing::write_file(d / "agent-context.json" / "x", "x"); },
       std::string(kNothingCleared), [](const fs::path& d) { return fs::is_directory(d / "agent-context.json"); }},
  };
  for (const auto& c : cases) {
    // The link target lives beside the data folder, so emptying the data folder alone would carry
    // it over into the next case.
    fs::remove_all(root() / "outside");
    fs::remove_all(app_data());
    c.make(app_data());
    EXPECT_EQ(clear_cache(app_data(), {}, services()), c.answer) << c.name;
    EXPECT_TRUE(c.after(app_data())) << c.name;
  }
}

// The guard refusal arrives in the middle of a run and nothing is rolled back: what was removed
// earlier stays removed, and items later in the order, such as the runtime downloads, are not
// reached.
TEST_F(LocalDataTest, RuntimeAndDownloadFoldersWaitForNoInstallation) {
  make_all();
  guard_busy_ = true;
  // The update packages go first; the preset downloads then meet the busy guard.
  EXPECT_EQ(clear_cache(app_data(), {}, services()), Result<std::string>(fail(kBusy)));
  EXPECT_FALSE(has("updates"));
  EXPECT_TRUE(has("presets/downloads"));
  EXPECT_TRUE(has("runtime/downloads"));
  // The reset switches are off by default, so the refusal here can only come from the FFmpeg
  // runtime.
  LocalDataResetOptions runtime_only;
  runtime_only.ffmpeg_runtime = true;
  EXPECT_EQ(reset_local_data(app_data(), runtime_only, services()), Result<std::string>(fail(kBusy)));
  EXPECT_TRUE(has("runtime/ffmpeg"));
}

TEST_F(LocalDataTest, ResetRemovesWholeLibraries) {
  struct Case {
    const char* name;
    std::string options;
    bool layout_existed;
    std::string answer;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  // Reset has one switch for each of its nine labels, all off by default, so "{}" removes nothing.
  // The presets switch takes favorites.json as well, which cache clearing keeps. Even with all
  // nine on, the runtime downloads and update packages stay, as those belong to cache clearing.
  // The layout label appears only when the service answers that a package existed.
  const std::vector<Case> cases = {
      {"EmptyObject", "{}", false, kNothingReset, {}, {"hot-templates", "presets/downloads", "runtime/python39"}},
      {"Presets", R"({"presets":true})", false, "已重置：普通预设下载数据。",
       {"presets/downloads", "presets/imports", "presets/favorites.json"}, {"ai-presets"}},
      {"AllInOrder", "[true,true,true,true,true,true,true,true,true]", true,
       "已重置：已下载爆款模板、本地爆款模板、已下载 AI 剪辑模板、本地 AI 剪辑模板、AI 重点字幕预设、普通预设下载数据、"
       "Python 运行环境、FFmpeg 运行环境、画面版式模板。",
       {"hot-templates", "video-templates-local", "runtime/python39", "runtime/ffmpeg"},
       {"runtime/downloads", "updates"}},
      {"LayoutNothingThere", R"({"layout_templates":true})", false, kNothingReset, {}, {"hot-templates"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(app_data());
    make_all();
    layout_existed_ = c.layout_existed;
    // Decoded as a plain record and not as an optional, because the reset command requires its
    // options.
    auto decoded = bridge::ArgCodec<LocalDataResetOptions>::decode(*parse_json(c.options));
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(reset_local_data(app_data(), *decoded, services()), Result<std::string>(c.answer)) << c.name;
    for (const auto& g : c.gone) EXPECT_FALSE(has(g)) << c.name << " removed " << g;
    for (const auto& k : c.kept) EXPECT_TRUE(has(k)) << c.name << " kept " << k;
    EXPECT_TRUE(fs::is_directory(app_data())) << c.name;
  }
  // The presets folder comes back empty.
  EXPECT_TRUE(fs::is_directory(app_data() / "presets"));
}

// Hot templates go without needing the guard, and the layout step then fails. A caller can thus
// receive an error although data is already gone.
TEST_F(LocalDataTest, ResetFailsAtTheLayoutStepAfterEarlierRemovals) {
  make_all();
  LocalDataResetOptions options;
  options.hot_templates = true;
  options.layout_templates = true;
  guard_busy_ = true;
  EXPECT_EQ(reset_local_data(app_data(), options, services()), Result<std::string>(fail(kBusy)));
  EXPECT_FALSE(has("hot-templates"));
}

// Decoding is strict about types and length but lenient about unknown keys. Text is not turned
// into a boolean, a null element is refused even though a null record is accepted where the record
// is optional, and ten elements for nine fields is an error while too few is not.
TEST_F(LocalDataTest, OptionRecordsDecodeByTheirOwnRules) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"TextForBoolean", R"({"python_runtime":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"TooManyElements", "[false,false,false,false,false,false,false,false,false,false]",
       "invalid length 10, expected struct LocalDataResetOptions with 9 elements"},
      {"NotARecord", "true", "invalid type: boolean `true`, expected struct LocalDataResetOptions"},
      {"NullElement", "[null]", "invalid type: null, expected a boolean"},
      {"UnknownKeysIgnored", R"({"other":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = bridge::ArgCodec<LocalDataResetOptions>::decode(*parse_json(c.json));
    // A case without an error text must decode successfully; the decoded values are not looked at.
    if (c.error) {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(decoded.has_value()) << c.name;
    }
  }
  // A value that is neither object nor array is refused with the record's own name in the message,
  // so each record type has its own text.
  const auto wrong = bridge::ArgCodec<CacheCleanupOptions>::decode(Json("x"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), R"(invalid type: string "x", expected struct CacheCleanupOptions)");
}

}  // namespace
}  // namespace kanvo::shell
