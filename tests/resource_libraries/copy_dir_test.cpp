// The folder copy that brings preset folders into the libraries.
#include <string>

#include <gtest/gtest.h>

#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_fixture.h"
#include "resource_libraries/packaging_resource_library.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Neither folder is created here: a test writes the source files it needs, and the copy has to
// make the target along with its parent `packages`.
class CopyDirTest : public testing::ResourceLibraryTest {
 protected:
  fs::path source() const { return root() / "src"; }
  fs::path target() const { return root() / "packages" / "copy"; }
};

// The deepest chain of folders below `dir`.
int depth_below(const fs::path& dir) {
  // Entries directly in `dir` have depth 0, hence the + 1; files count as well as folders. The
  // iterator doesn't follow folder links by default, so counting ends even where a link forms a
  // loop.
  int deepest = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    deepest = std::max(deepest, it.depth() + 1);
  }
  return deepest;
}

TEST_F(CopyDirTest, CopiesHiddenFilesLinkedFoldersAndPermissions) {
  write_file(source() / ".hidden", "h");
  write_file(source() / "preset_draft" / "draft_content.json", "{}");
  write_file(root() / "elsewhere" / "inner.txt", "linked");
  fs::create_directory_symlink(root() / "elsewhere", source() / "linked");
  write_file(root() / "file.txt", "through a link");
  fs::create_symlink(root() / "file.txt", source() / "link.txt");
  write_file(source() / "tool.sh", "#!/bin/sh\n");
  // The owner may do everything and the group may read and run, a mode a newly created file
  // wouldn't get by itself. It shows that permissions are copied along with the bytes.
  fs::permissions(source() / "tool.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The target already holds a file of the same name and one the source lacks.
  write_file(target() / ".hidden", "old");
  // Copying merges into an existing target: files of the same name are replaced, others stay.
  write_file(target() / "extra.txt", "kept");

  ASSERT_TRUE(resource_libraries::copy_bgm_dir(source(), target()));
  EXPECT_EQ(read_file(target() / ".hidden"), "h");
  EXPECT_EQ(read_file(target() / "extra.txt"), "kept");
  EXPECT_EQ(read_file(target() / "preset_draft" / "draft_content.json"), "{}");
  EXPECT_FALSE(fs::is_symlink(target() / "linked"));
  // symlink_status looks at the entry itself, so this holds only for a real folder and not for a
  // link to one.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target() / "linked")));
  EXPECT_EQ(read_file(target() / "linked" / "inner.txt"), "linked");
  EXPECT_FALSE(fs::is_symlink(target() / "link.txt"));
  EXPECT_EQ(read_file(target() / "link.txt"), "through a link");
  EXPECT_EQ(fs::status(target() / "tool.sh").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(CopyDirTest, ABrokenLinkEndsTheCopyWithTheFileMessage) {
  write_file(source() / "a.txt", "a");
  fs::create_symlink(root() / "gone", source() / "broken");
  auto music = resource_libraries::copy_bgm_dir(source(), target());
  ASSERT_FALSE(music);
  EXPECT_TRUE(music.error().starts_with("安装内置 BGM 预设失败：")) << music.error();

  auto packaging = resource_libraries::copy_packaging_dir(source(), root() / "p");
  ASSERT_FALSE(packaging);
  // A position of 0 means the message begins with this text. It names the link inside the source
  // and the place it was to go, not the missing file the link points to.
  EXPECT_EQ(packaging.error().find(fmt::format("复制包装资源失败：{} -> {}，", display_path(source() / "broken"),
                                               display_path(root() / "p" / "broken"))),
            0u)
      << packaging.error();
}

TEST_F(CopyDirTest, LoopsAndATargetInsideTheSourceEndTheCopy) {
  write_file(source() / "a" / "f.txt", "f");
  fs::create_directory_symlink(source(), source() / "a" / "loop");

  auto looped = resource_libraries::copy_bgm_dir(source(), target());
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().starts_with("读取内置 BGM 预设失败：")) << looped.error();
  // The order of a folder listing isn't fixed, so how much is copied before the loop is noticed
  // may vary. Only the depth is bounded.
  EXPECT_LE(depth_below(target()), 3);

  auto inside = resource_libraries::copy_packaging_dir(source(), source() / "a" / "copy");
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().starts_with("读取预设目录失败：")) << inside.error();
  // A target below the source is refused with no folder left at that place.
  EXPECT_FALSE(fs::exists(source() / "a" / "copy"));

  // The source reaches the target through a link: the copy never enters what it made.
  const fs::path via = root() / "via";
  write_file(via / "x.txt", "x");
  fs::create_directory_symlink(root() / "packages", via / "to-packages");
  auto through = resource_libraries::copy_packaging_dir(via, root() / "packages" / "via-copy");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().starts_with("读取预设目录失败：")) << through.error();
  // `packages` also holds the first copy, which may be three levels deep and lies one level down,
  // hence 4.
  EXPECT_LE(depth_below(root() / "packages"), 4);
}

TEST_F(CopyDirTest, AMissingSourceFailsAtTheListing) {
  auto missing = resource_libraries::copy_bgm_dir(root() / "nothing", target());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取内置 BGM 预设失败：")) << missing.error();
  write_file(root() / "blocker", "x");
  // The source doesn't exist in this test either, yet the error is about creating the target: that
  // step comes before the source is listed.
  auto blocked = resource_libraries::copy_packaging_dir(source(), root() / "blocker" / "t");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建资源包目录失败：")) << blocked.error();
}

}  // namespace
}  // namespace kanvo
