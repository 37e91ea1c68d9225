/*
 * Checks the building blocks of a preset installation one at a time: rewriting resource paths in
 * text, deriving numbered names, finding a free path, comparing two files and rewriting a folder
 * of drafts. The first two tests are pure string work, while the fixture's tests use real files,
 * folders and dangling links below a temporary root. The pieces depend on each other in an
 * installation: a comparison decides whether a file needs another name, and the resulting
 * old-to-new map drives the rewriting.
 */
#include "preset_library/preset_install_steps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::preset_library::install_steps {
namespace {

namespace fs = std::filesystem;

struct RewriteCase {
  const char* label;
  std::string text;
  std::string expected;
};

TEST(RewriteResourceRefsTest, ReplacesWholePathsInOnePass) {
  // The entries interfere on purpose. The new name of a.png is itself an old name, so a second
  // pass would turn a.png into a-1-1.png, and fx/b.json is a prefix of fx/b.json.x, so trying the
  // shorter path first could hide the longer one.
  const RenameMap map = {{"a.png", "a-1.png"},
                         {"a-1.png", "a-1-1.png"},
                         {"fx/b.json", "fx/b-1.json"},
                         {"fx/b.json.x", "fx/b.json-1.x"},
                         {"空 格.png", "空 格-1.png"}};
  std::vector<RewriteCase> cases = {
      {"at the end of the text", "Resources/a.png", "Resources/a-1.png"},
      {"a chain is not followed", "Resources/a.png,Resources/a-1.png", "Resources/a-1.png,Resources/a-1-1.png"},
      {"white space is no boundary", "Resources/a.png x", "Resources/a.png x"},
      {"a longer name is not a match", "Resources/a.png.bak", "Resources/a.png.bak"},
      {"a letter after the name is not a boundary", "Resources/a.pngx", "Resources/a.pngx"},
      {"a slash after the name is not a boundary", "Resources/a.png/x", "Resources/a.png/x"},
      {"the longest old path wins", R"("Resources/fx/b.json.x")", R"("Resources/fx/b.json-1.x")"},
      {"backslash form with a sub-folder", "Resources\\fx\\b.json;", "Resources\\fx\\b-1.json;"},
      {"a mixed form is no match", "Resources\\fx/b.json", "Resources\\fx/b.json"},
      {"the marker must be followed by a separator", "Resources:a.png", "Resources:a.png"},
      {"names with spaces and other scripts", "'Resources/空 格.png'", "'Resources/空 格-1.png'"},
      {"nothing to replace", "{\"x\":1}", "{\"x\":1}"},
  };
  // Any one of these characters ends a path: the name before it is replaced and the character
  // itself stays in the text.
  for (const char boundary : std::string("\"'\\?#&)]},;<>")) {
    cases.push_back({"boundary", std::string("Resources/a.png") + boundary, std::string("Resources/a-1.png") + boundary});
  }
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.text);
    EXPECT_EQ(rewrite_resource_refs(c.text, map), c.expected);
  }
  EXPECT_EQ(rewrite_resource_refs("Resources/a.png", {}), "Resources/a.png");
}

TEST(NumberedResourcePathTest, SplitsAtTheLastDot) {
  // The number goes before the last dot, so a.tar.gz becomes a.tar-3.gz. A leading dot belongs to
  // the stem, which is why .cfg gets its number at the end. A stem that is not UTF-8 is replaced
  // by "resource", and an extension that is not UTF-8 is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/r/logo.png", "/r/logo-3.png"},  {"/r/README", "/r/README-3"},
      {"/r/.cfg", "/r/.cfg-3"},          {"/r/a.tar.gz", "/r/a.tar-3.gz"},
      {"/r/name.", "/r/name-3."},        {"/r/\xff.png", "/r/resource-3.png"},
      {"/r/a.\xff", "/r/a-3"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(numbered_resource_path(path, 3).native(), expected);
  }
}

class ResourceStepsTest : public testing::TempAppDirTest {};

TEST_F(ResourceStepsTest, AvailablePathSkipsEverythingThatIsThere) {
  const fs::path dir = root() / "r";
  EXPECT_EQ(available_resource_path(dir / "a.png"), dir / "a.png");
  testing::write_file(dir / "a.png", "x");
  fs::create_directories(dir / "a-1.png");
  // A dangling link looks absent to a check that follows links, yet the name is occupied. It must
  // be skipped like the file and the folder before it, which leaves number 3.
  fs::create_symlink(dir / "missing", dir / "a-2.png");
  EXPECT_EQ(available_resource_path(dir / "a.png"), dir / "a-3.png");
}

TEST_F(ResourceStepsTest, MatchComparesSizesBeforeDigests) {
  const fs::path dir = root() / "m";
  testing::write_file(dir / "src", "abc");
  testing::write_file(dir / "same", "abc");
  testing::write_file(dir / "other", "abd");
  testing::write_file(dir / "longer", "abcd");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  int hashed = 0;
  const ResourceHasher hasher = [&hashed](const fs::path& file) -> Result<std::string> {
    ++hashed;
    return testing::read_file(file) == "abc" ? std::string("ABC0") : std::string("abd0");
  };
  // Shared by the calls below, it keeps the digest of src once computed, so later candidates cost
  // one hash each.
  std::optional<std::string> digest;
  EXPECT_EQ(resource_files_match(dir / "src", dir / "longer", digest, hasher), false);
  EXPECT_EQ(hashed, 0);
  EXPECT_EQ(resource_files_match(dir / "src", dir / "folder", digest, hasher), false);
  EXPECT_EQ(resource_files_match(dir / "src", dir / "dangling", digest, hasher), false);
  EXPECT_EQ(hashed, 0);
  EXPECT_EQ(resource_files_match(dir / "src", dir / "other", digest, hasher), false);
  // Digests compare without regard to letter case.
  EXPECT_EQ(resource_files_match(dir / "src", dir / "same", digest, hasher), true);
  // One hash for src, one for other and one for same; the differing size, the folder and the
  // dangling link cost none.
  EXPECT_EQ(hashed, 3);

  const auto missing = resource_files_match(dir / "gone", dir / "same", digest, hasher);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "读取资源文件信息失败：" + (dir / "gone").string() + "，No such file or directory");
}

TEST_F(ResourceStepsTest, RewriteLeavesFilesThatAreNotUtf8AndUnchangedFilesAlone) {
  const fs::path dir = root() / "p";
  testing::write_file(dir / "a.json", "Resources/a.png");
  testing::write_file(dir / "deep" / "b.tmp", "Resources/a.png");
  testing::write_file(dir / "c.json", "Resources/a.png\xff");
  testing::write_file(dir / "d.json", "unchanged");
  testing::write_file(dir / "e.txt", "Resources/a.png");
  // An hour in the past, so that even a rewrite with identical bytes would show as a newer
  // modification time.
  const auto before = fs::last_write_time(dir / "d.json") - std::chrono::hours(1);
  fs::last_write_time(dir / "d.json", before);

  ASSERT_TRUE(rewrite_resource_refs_in_dir(dir, {{"a.png", "a-1.png"}}).has_value());
  EXPECT_EQ(testing::read_file(dir / "a.json"), "Resources/a-1.png");
  EXPECT_EQ(testing::read_file(dir / "deep" / "b.tmp"), "Resources/a-1.png");
  EXPECT_EQ(testing::read_file(dir / "c.json"), "Resources/a.png\xff");
  EXPECT_EQ(testing::read_file(dir / "e.txt"), "Resources/a.png");
  EXPECT_EQ(fs::last_write_time(dir / "d.json"), before);
}

}  // namespace
}  // namespace kanvo::preset_library::install_steps
