#include "base/atomic_file.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class AtomicWriteTest : public ::testing::Test {
 protected:
  void TearDown() override { set_atomic_write_fault_for_testing(nullptr); }

  // Makes the listed steps fail with EIO and records every step that was asked.
  void fail_steps(std::set<AtomicWriteStep> failing) {
    set_atomic_write_fault_for_testing([this, failing](AtomicWriteStep step) {
      asked_.push_back(step);
      return failing.contains(step) ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.insert(entry.path().filename().string());
    return out;
  }

  TempDir dir_;
  std::vector<AtomicWriteStep> asked_;
};

AtomicWriteOptions manifest_options() {
  AtomicWriteOptions options;
  options.temp_name = "m.json.tmp";
  options.backup_name = "m.json.bak";
  return options;
}

TEST_F(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryOrBackupFile) {
  const fs::path target = dir_.path() / "m.json";
  ASSERT_TRUE(atomic_write_file(target, "one", manifest_options()).has_value());
  EXPECT_EQ(testing::read_file(target), "one");
  testing::write_file(dir_.path() / "m.json.bak", "stale");
  ASSERT_TRUE(atomic_write_file(target, "two", manifest_options()).has_value());
  EXPECT_EQ(testing::read_file(target), "two");
  EXPECT_EQ(names(), std::set<std::string>{"m.json"});

  // Default names, no backup.
  ASSERT_TRUE(atomic_write_file(dir_.path() / "index.json", "x").has_value());
  EXPECT_EQ(names(), (std::set<std::string>{"m.json", "index.json"}));
}

TEST_F(AtomicWriteTest, FailedStepsKeepTheOldFileAndRemoveTheTemporaryFile) {
  using Step = AtomicWriteStep;
  struct Case {
    const char* name;
    std::set<Step> failing;
    bool stale_backup;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"write of the temporary file", {Step::WriteTemp}, false, "写入临时文件失败："},
      {"stale backup removal", {Step::RemoveStaleBackup}, true, "清理旧备份失败："},
      {"backup by link and by rename", {Step::LinkBackup, Step::RenameBackup}, false, "备份旧文件失败："},
      {"commit after a linked backup", {Step::Commit}, false, "提交模板文件失败："},
      {"commit after a moved backup", {Step::LinkBackup, Step::Commit}, false, "提交模板文件失败："},
  };
  const std::string io_error = std::make_error_code(std::errc::io_error).message();
  for (const auto& c : cases) {
    const fs::path target = dir_.path() / "m.json";
    for (const auto& n : names()) fs::remove(dir_.path() / n);
    testing::write_file(target, "old");
    if (c.stale_backup) testing::write_file(dir_.path() / "m.json.bak", "stale");
    fail_steps(c.failing);
    auto result = atomic_write_file(target, "new", manifest_options());
    set_atomic_write_fault_for_testing(nullptr);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message_prefix + io_error) << c.name;
    EXPECT_EQ(testing::read_file(target), "old") << c.name;
    EXPECT_FALSE(fs::exists(dir_.path() / "m.json.tmp")) << c.name;
    if (!c.stale_backup) {
      EXPECT_EQ(names(), std::set<std::string>{"m.json"}) << c.name;
    }
  }
}

TEST_F(AtomicWriteTest, UsesTheCallersMessages) {
  AtomicWriteOptions options;
  options.temp_name = "cover-template-index.writing.json";
  options.backup_name = "cover-template-index.previous.json";
  options.messages.commit = "发布封面索引失败：{}";
  const fs::path target = dir_.path() / "cover-template-index.json";
  testing::write_file(target, "old");
  fail_steps({AtomicWriteStep::Commit});
  auto result = atomic_write_file(target, "new", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "发布封面索引失败：" + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(names(), std::set<std::string>{"cover-template-index.json"});
}

TEST_F(AtomicWriteTest, WithoutAnOldFileNoBackupIsAttempted) {
  fail_steps({});
  ASSERT_TRUE(atomic_write_file(dir_.path() / "m.json", "new", manifest_options()).has_value());
  EXPECT_EQ(asked_, (std::vector<AtomicWriteStep>{AtomicWriteStep::WriteTemp, AtomicWriteStep::Commit}));
}

TEST_F(AtomicWriteTest, AMissingFolderFailsTheTemporaryWrite) {
  auto result = atomic_write_file(dir_.path() / "no" / "m.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "写入临时文件失败：" + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace kanvo
