// Staged installation: stage folders, publishing with backup and restore, archive removal and
// recovery after an interrupted installation.
#include "engine_bridge/runtime_install.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_app_dir.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

// Lists direct children, names with a leading dot included, and sorts them because directory
// iteration has no fixed order. A missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateInstallStage, RefusesBadParentOrComponentBeforeCreatingAnything) {
  TempDir dir;
  // One bad parent, then names that are empty or hold a dot, a space, a slash or non-ASCII
  // letters. The parent "p" is absolute and does not exist yet, so those rows can fail only
  // because of the name.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"relative/parent", "ffmpeg"}, {dir.path() / "p", ""},       {dir.path() / "p", "ffmpeg.old"},
      {dir.path() / "p", "a b"},     {dir.path() / "p", "a/b"},    {dir.path() / "p", "组件"},
  };
  for (const auto& [parent, name] : cases) {
    SCOPED_TRACE(parent.string() + " " + name);
    auto stage = create_install_stage(parent, name);
    ASSERT_FALSE(stage.has_value());
    EXPECT_EQ(stage.error(), "安装暂存目录的父路径或组件名称无效。");
  }
  // Checked once after all rows: had one of them created the parent before looking at the name,
  // the folder would still be here.
  EXPECT_FALSE(fs::exists(dir.path() / "p"));
}

TEST(CreateInstallStage, CreatesUniqueNamedFoldersInTheParent) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so success also shows that missing parents are created.
  const fs::path parent = dir.path() / "a" / "b";
  auto first = create_install_stage(parent, "ffmpeg");
  auto second = create_install_stage(parent, "ffmpeg");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // Both stages have the same process, parent and component, so the part of the name after the
  // process id has to tell them apart.
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().parent_path(), parent);
  EXPECT_TRUE(fs::is_directory(first->path()));
  // The process id in the name is what recover_interrupted_install later uses to tell a stale
  // stage from one whose owner still runs.
  EXPECT_TRUE(first->path().filename().string().starts_with(fmt::format("_installing_ffmpeg-{}-", ::getpid())));
  // The canonical path can differ from path() where the temporary folder is itself reached through
  // a link.
  EXPECT_EQ(first->canonical_path(), fs::canonical(first->path()));
}

TEST(CreateInstallStage, RefusesParentThatIsALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto stage = create_install_stage(dir.path() / "link", "ffmpeg");
  ASSERT_FALSE(stage.has_value());
  EXPECT_EQ(stage.error(), "安装父目录必须是实际目录，不能是文件或符号链接。");
  // The refusal comes before a stage is made; a stage created through the link would show up
  // inside the real folder.
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

// The stage object removes its folder when it goes out of scope, so each block below ends with
// that clean-up, and the checks after the block look at what it left behind.
TEST(InstallStage, DiscardRemovesOnlyItsOwnFolder) {
  TempDir dir;
  // Copied out of the stage, because the object is gone by the time the path is checked.
  fs::path kept;
  {
    auto stage = create_install_stage(dir.path(), "ffmpeg");
    ASSERT_TRUE(stage.has_value());
    // A nested file makes the clean-up prove that it removes a whole tree and not just an empty
    // folder.
    write_file(stage->path() / "bin" / "ffmpeg", "x");
    kept = stage->path();
  }
  EXPECT_FALSE(fs::exists(kept));

  // Replaced by a link to someone else's folder: the link and its target stay.
  fs::create_directories(dir.path() / "other");
  write_file(dir.path() / "other" / "keep", "x");
  {
    auto stage = create_install_stage(dir.path(), "ffmpeg");
    ASSERT_TRUE(stage.has_value());
    kept = stage->path();
    // This remove works because the stage is still empty. The link then takes over the exact path
    // that the stage object remembers.
    fs::remove(kept);
    fs::create_directory_symlink(dir.path() / "other", kept);
  }
  EXPECT_TRUE(fs::is_symlink(kept));
  EXPECT_TRUE(fs::exists(dir.path() / "other" / "keep"));

  // Published: the target is not touched.
  {
    auto stage = create_install_stage(dir.path(), "ffmpeg");
    ASSERT_TRUE(stage.has_value());
    write_file(stage->path() / "new", "n");
    // Publishing renames the stage away, so when the object is destroyed its path no longer exists
    // and the published folder has to survive.
    ASSERT_TRUE(publish_staged_install(stage->path(), dir.path() / "ffmpeg").has_value());
  }
  EXPECT_EQ(read_file(dir.path() / "ffmpeg" / "new"), "n");
}

// Gives each test a stage holding the file "new" and a target that does not exist until make_old
// creates it. The stage is a plain folder, not an InstallStage object, so nothing but the code
// under test moves or removes it.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, so that the paths built from it, which tests compare inside whole messages,
    // carry no link from the temporary folder's own location.
    parent_ = fs::canonical(dir_.path());
    stage_ = parent_ / "_installing_ffmpeg-1";
    target_ = parent_ / "ffmpeg";
    write_file(stage_ / "new", "new");
  }
  // The file name tells the two installations apart: "old" in the target means the earlier one is
  // in place, "new" the staged one.
  void make_old() { write_file(target_ / "old", "old"); }
  // Names of backup folders still beside the target. The prefix is a dot, the target's name and
  // ".previous-", so backups of other components would not be counted.
  std::vector<std::string> leftovers() {
    std::vector<std::string> backups;
    for (const auto& n : names_in(parent_)) {
      if (n.starts_with(".ffmpeg.previous-")) backups.push_back(n);
    }
    return backups;
  }

  TempDir dir_;
  fs::path parent_;
  fs::path stage_;
  fs::path target_;
};

TEST_F(PublishTest, PublishesToMissingTargetWithoutWarnings) {
  auto warnings = publish_staged_install(stage_, target_);
  ASSERT_TRUE(warnings.has_value()) << warnings.error();
  EXPECT_TRUE(warnings->empty());
  EXPECT_EQ(read_file(target_ / "new"), "new");
  // The stage is moved, not copied, so nothing remains at its old path.
  EXPECT_FALSE(fs::exists(stage_));
}

TEST_F(PublishTest, ReplacesExistingTargetAndLeavesNoBackup) {
  make_old();
  auto warnings = publish_staged_install(stage_, target_);
  ASSERT_TRUE(warnings.has_value()) << warnings.error();
  EXPECT_TRUE(warnings->empty());
  // The exact list shows that the old folder is replaced as a whole; a merge would leave "old"
  // next to "new".
  EXPECT_EQ(names_in(target_), std::vector<std::string>{"new"});
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PublishTest, RefusesTargetsThatAreNotRealFoldersOrOverlapTheStage) {
  fs::create_directories(parent_ / "elsewhere");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    fs::path stage;
    fs::path target;
    // An empty message stands for a read failure, whose ending is system text; the loop then
    // compares just the fixed beginning.
    std::string message;
  };
  const std::string not_real = "原运行环境目录必须是实际目录，不能是文件或符号链接。";
  const std::string overlap = "安装暂存目录与目标目录不能相同或互相包含。";
  const std::vector<Case> cases = {
      {"TargetIsFile", [&] { write_file(target_, "f"); }, stage_, target_, not_real},
      {"TargetIsLinkToFolder", [&] { fs::create_directory_symlink(parent_ / "elsewhere", target_); }, stage_,
       target_, not_real},
      {"StageInsideTarget", [&] { write_file(target_ / "s" / "x", "x"); }, target_ / "s", target_, overlap},
      {"TargetInsideStage", [] {}, stage_, stage_ / "ffmpeg", overlap},
      {"SameFolder", [] {}, stage_, stage_, overlap},
      {"StageIsLink", [&] { fs::create_directory_symlink(stage_, parent_ / "stage-link"); }, parent_ / "stage-link",
       target_, "安装暂存目录必须是实际目录，不能是文件或符号链接。"},
      {"StageMissing", [] {}, parent_ / "missing", target_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target_);
    // remove_all deletes a link without following it. Clearing "stage-link" therefore keeps the
    // real stage, which the remaining rows and the check at the end of the loop depend on.
    fs::remove_all(parent_ / "stage-link");
    // Runs after the clean-up, since several rows put a file, a link or a folder exactly where the
    // previous row's target was.
    c.prepare();
    auto result = publish_staged_install(c.stage, c.target);
    ASSERT_FALSE(result.has_value());
    if (c.message.empty()) {
      EXPECT_TRUE(result.error().starts_with("读取安装暂存目录失败：")) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.message);
    }
    // A refusal must leave the real stage untouched, including in the rows that pass a link to it
    // or a target inside it.
    EXPECT_EQ(read_file(stage_ / "new"), "new");
    EXPECT_TRUE(leftovers().empty());
  }
}

// One row of the failure table. The flags decide which injected operation fails, and the last two
// fields say what message and what target content must result.
struct RenameFailureCase {
  std::string name;
  // Shifts the numbering of renames: with an old installation they are backup 1, publish 2 and
  // restore 3; without one, publishing is call 1.
  bool old_install;
  int failing_call;  // which rename fails, counted from 1 (the backup comes first when there is one); 0: none
  // Makes call 3 fail, which is the restore when an old installation exists and publishing has
  // failed as call 2.
  bool fail_restore_too;
  // Matters only when publishing succeeds, because the old backup is removed after that; the
  // failure then becomes a warning, not an error.
  bool fail_removal;
  std::string expected_pattern;  // with {T}, {S}, {B} for the paths
  std::string target_content;    // the file expected in the target afterwards ("" when none)
};

TEST_F(PublishTest, InjectedFailuresGiveTheThreeMessageShapes) {
  const std::string publish_fail = "安装目录发布失败：磁盘错误；系统错误码：5。\n源目录：{S}\n目标目录：{T}";
  const std::vector<RenameFailureCase> cases = {
      {"BackupFails", true, 1, false, false,
       "备份原运行环境失败，原环境未被删除：磁盘错误；系统错误码：5。\n源目录：{T}\n目标目录：{B}", "old"},
      {"PublishFailsWithoutOld", false, 1, false, false, publish_fail + "\n本次没有可恢复的原环境。", ""},
      {"PublishFailsOldRestored", true, 2, false, false, publish_fail + "\n原环境已保留，已恢复到原安装目录。", "old"},
      {"PublishAndRestoreFail", true, 2, true, false,
       publish_fail + "\n恢复原环境失败：磁盘错误；系统错误码：5。\n源目录：{B}\n目标目录：{T}\n原环境备份保留在 {B}。", ""},
      {"BackupRemovalFailsIsWarning", true, 0, false, true, "新运行环境已安装，但清理旧备份失败：{B}，busy", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target_);
    // A row whose restore fails leaves its backup on disk, so backups are cleared before the next
    // row starts.
    for (const auto& b : leftovers()) fs::remove_all(parent_ / b);
    write_file(stage_ / "new", "new");
    if (c.old_install) make_old();

    // Fresh for each row, so the count behind failing_call starts again at 1.
    std::vector<std::pair<fs::path, fs::path>> calls;
    RenameOperation rename = [&](const fs::path& from, const fs::path& to) -> std::optional<FsError> {
      calls.emplace_back(from, to);
      const int n = static_cast<int>(calls.size());
      // In PublishAndRestoreFail call 1 really moves the target to the backup, call 2 fails
      // through failing_call and call 3 through the flag. With failing_call 0 the first test never
      // matches, as n starts at 1.
      if (n == c.failing_call || (c.fail_restore_too && n == 3)) return FsError{5, "磁盘错误"};
      // Calls that are not told to fail do the real rename, so the folders checked afterwards are
      // in the state the sequence truly leaves.
      return rename_directory(from, to);
    };
    fs::path removed;
    RemoveOperation remove = [&](const fs::path& d) -> std::optional<FsError> {
      removed = d;
      if (c.fail_removal) return FsError{16, "busy"};
      return remove_directory(d);
    };
    auto result = publish_with(stage_, target_, rename, remove);

    // The backup's name has a part the test cannot predict, so it is taken from the first recorded
    // rename, whose destination it is. That holds even when this rename is the one that fails.
    fs::path backup = c.old_install ? calls.front().second : fs::path();
    std::string expected = c.expected_pattern;
    // Fills the placeholders with the real paths. The search restarts from the beginning after
    // each replacement, so a placeholder used twice, such as {B} in the restore message, is filled
    // both times.
    for (auto [key, value] : {std::pair<std::string, fs::path>{"{T}", target_}, {"{S}", stage_}, {"{B}", backup}}) {
      for (auto pos = expected.find(key); pos != std::string::npos; pos = expected.find(key)) {
        expected.replace(pos, key.size(), value.string());
      }
    }
    if (c.failing_call == 0) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // A backup that cannot be removed does not undo the installation: the result is a success
      // carrying exactly one warning.
      EXPECT_EQ(*result, std::vector<std::string>{expected});
    } else {
      EXPECT_EQ(result, fail(expected));
      EXPECT_EQ(read_file(stage_ / "new"), "new") << "the stage belongs to its owner";
    }
    if (c.old_install) {
      EXPECT_TRUE(backup.filename().string().starts_with(fmt::format(".ffmpeg.previous-{}-", ::getpid())));
    }
    if (!c.target_content.empty()) {
      EXPECT_EQ(read_file(target_ / c.target_content), c.target_content);
    } else {
      // Without an old installation, or when the restore fails too, no folder may be left under
      // the target's name.
      EXPECT_FALSE(fs::exists(target_));
    }
  }
}

// A POSIX rename may replace an empty folder, so a plain rename would silently take over the other
// program's. rename_directory has to refuse, for the publish and then for the restore as well.
TEST_F(PublishTest, TargetCreatedBetweenTheRenamesIsNotOverwritten) {
  make_old();
  int calls = 0;
  RenameOperation rename = [&](const fs::path& from, const fs::path& to) {
    // Another program creates an empty target folder right after the backup rename.
    if (++calls == 2) fs::create_directory(target_);
    // The folder appears before call 2 is forwarded, so both the publish (2) and the restore (3)
    // meet an existing target.
    return rename_directory(from, to);
  };
  auto result = publish_with(stage_, target_, rename, remove_directory);
  ASSERT_FALSE(result.has_value());
  const auto backups = leftovers();
  // The restore could not take place, so the single backup is the remaining copy of the old
  // runtime and must stay.
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = parent_ / backups.front();
  EXPECT_EQ(result.error(),
            fmt::format("安装目录发布失败：安装目标已存在，未覆盖该目录。\n源目录：{}\n目标目录：{}\n"
                        "恢复原环境失败：安装目标已存在，未覆盖该目录。\n源目录：{}\n目标目录：{}\n原环境备份保留在 {}。",
                        stage_.string(), target_.string(), backup.string(), target_.string(), backup.string()));
  EXPECT_EQ(read_file(backup / "old"), "old");
  EXPECT_TRUE(fs::is_empty(target_));
}

TEST(RemoveDownloadFile, RemovesOrAcceptsMissingFile) {
  TempDir dir;
  write_file(dir.path() / "a.zip", "z");
  EXPECT_TRUE(remove_download_file(dir.path() / "a.zip").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "a.zip"));
  // The file is already gone, and removing it again still counts as success.
  EXPECT_TRUE(remove_download_file(dir.path() / "a.zip").has_value());
  // A folder under the archive's name makes the removal fail; the message then ends with the
  // system's text for that error.
  fs::create_directories(dir.path() / "d.zip");
  auto result = remove_download_file(dir.path() / "d.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            fmt::format("组件已安装，但清理下载缓存失败：{}，Is a directory", (dir.path() / "d.zip").string()));
}

// Has a shell print its own process id and returns it after the shell has ended, which gives the
// id of a process that no longer runs. The tests rely on the system not handing the number out
// again meanwhile.
pid_t dead_pid() {
  platform::ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "printf %s $$"};
  return static_cast<pid_t>(std::stoi(platform::run_process(r)->stdout_bytes));
}

TEST(RecoverInterruptedInstall, RestoresLoneBackupAndRemovesStaleStages) {
  struct Case {
    std::string name;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  };
  const pid_t gone = dead_pid();
  const std::string dead = fmt::format("_installing_ffmpeg-{}-1-0", gone);
  // Stages with this process's own id count as stale and are removed, so recovery must not run
  // while the process still holds a stage for the same component.
  const std::string own = fmt::format("_installing_ffmpeg-{}-1-0", ::getpid());
  const std::string live_other = "_installing_ffmpeg-1-1-0";  // init is always alive
  // Read into a 32-bit pid with wrap-around, this owner would be this very process.
  const std::string wrapping_owner = std::to_string(static_cast<std::uint64_t>(::getpid()) + (1ull << 32));
  const std::string dead_backup = fmt::format(".ffmpeg.previous-{}-1", gone);
  // A lone backup is restored whoever made it. Beside an existing target a backup goes only if its
  // owner is dead or this process, and two backups without a target are left alone, since neither
  // can be preferred. Expected names are in sorted order: dot, underscore, then letters.
  const std::vector<Case> cases = {
      {"LoneBackupRestored", {".ffmpeg.previous-9-1"}, {"ffmpeg"}},
      {"BackupBesideTargetRemoved", {"ffmpeg", dead_backup}, {"ffmpeg"}},
      {"OwnBackupBesideTargetRemoved", {"ffmpeg", fmt::format(".ffmpeg.previous-{}-4", ::getpid())}, {"ffmpeg"}},
      {"BackupOfALiveInstallKept", {"ffmpeg", ".ffmpeg.previous-1-1"}, {".ffmpeg.previous-1-1", "ffmpeg"}},
      {"BackupOfUnknownOwnerKept", {"ffmpeg", ".ffmpeg.previous-x"}, {".ffmpeg.previous-x", "ffmpeg"}},
      {"OverlongOwnersAreNoOwners",
       {"ffmpeg", "_installing_ffmpeg-" + wrapping_owner + "-1-0", ".ffmpeg.previous-" + wrapping_owner + "-1"},
       {".ffmpeg.previous-" + wrapping_owner + "-1", "_installing_ffmpeg-" + wrapping_owner + "-1-0", "ffmpeg"}},
      {"TwoBackupsLeftForTheUser", {".ffmpeg.previous-9-1", ".ffmpeg.previous-9-2"},
       {".ffmpeg.previous-9-1", ".ffmpeg.previous-9-2"}},
      {"OtherRuntimesBackupIgnored", {".python39.previous-9-1"}, {".python39.previous-9-1"}},
      {"StaleStagesRemoved", {"ffmpeg", dead, own, live_other, "_installing_other-1-1-0"},
       {"_installing_ffmpeg-1-1-0", "_installing_other-1-1-0", "ffmpeg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.folders) write_file(dir.path() / f / "content", f);
    auto warnings = recover_interrupted_install(dir.path() / "ffmpeg", "ffmpeg");
    // Folders left in place for a live or unknown owner are passed over silently; no warning is
    // given for them.
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(names_in(dir.path()), c.expected);
  }
  TempDir dir;
  write_file(dir.path() / ".ffmpeg.previous-9-1" / "bin" / "ffmpeg", "old");
  recover_interrupted_install(dir.path() / "ffmpeg", "ffmpeg");
  // The restored folder is the backup itself with its nested files, not a new folder under the
  // same name.
  EXPECT_EQ(read_file(dir.path() / "ffmpeg" / "bin" / "ffmpeg"), "old");
}

}  // namespace
}  // namespace kanvo::engine_bridge
