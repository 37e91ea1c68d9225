/*
 * Checks that folder_mutex gives one mutex per folder however its path is spelled, and that
 * FolderLock holds that same mutex for its lifetime. The handles are compared for identity first,
 * then one is used to see when the lock lets go.
 */
#include "base/folder_lock.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, EverySpellingOfAFolderSharesItsMutexAndOtherFoldersDoNot) {
  testing::TempDir dir;
  const fs::path task = dir.path() / "task";
  fs::create_directories(task / "sub");
  fs::create_directory_symlink(task, dir.path() / "link");
  const auto held = folder_mutex(task);
  for (const fs::path& spelling : {task / ".", task / "sub" / "..", dir.path() / "link", fs::path(task.string() + "/")}) {
    EXPECT_EQ(folder_mutex(spelling), held) << spelling;
  }
  EXPECT_NE(folder_mutex(task / "sub"), held);
  EXPECT_NE(folder_mutex(dir.path() / "other"), held);
  // A folder not made yet is known by its normal form.
  EXPECT_EQ(folder_mutex(dir.path() / "later" / "x" / ".."), folder_mutex(dir.path() / "later"));
}

TEST(FolderLock, HoldsTheFolderUntilItGoes) {
  testing::TempDir dir;
  // Kept in an optional so that reset() can end the lock in the middle of the test.
  std::optional<FolderLock> lock(std::in_place, dir.path());
  const auto mutex = folder_mutex(dir.path() / ".");
  EXPECT_FALSE(mutex->try_lock());
  const auto elsewhere = folder_mutex(dir.path() / "elsewhere");
  ASSERT_TRUE(elsewhere->try_lock());
  // A successful try_lock makes the test the owner, so it has to unlock by hand.
  elsewhere->unlock();
  lock.reset();
  ASSERT_TRUE(mutex->try_lock());
  mutex->unlock();
}

}  // namespace
}  // namespace kanvo
