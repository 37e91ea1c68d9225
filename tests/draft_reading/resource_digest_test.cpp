/*
 * Builds small folder trees on disk and checks how the digest, size and copy functions treat them.
 * A file's digest is the SHA-256 of its bytes; a folder's is the SHA-256 of one stream in which
 * relative paths, in byte order, are each followed directly by the file's content. The digest,
 * size and copy walks follow folder links, and all three stop with an error once a folder is
 * reached a second time. They differ on broken links: the digest and the copy leave them out,
 * while the size fails. Tests take a fresh temporary folder for each layout they build, so no
 * links or files carry over.
 */
#include "draft_reading/resource_digest.h"

#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_app_dir.h"

namespace kanvo::draft_reading {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

// The root is created before any file, so an empty list still yields an existing, empty folder
// rather than a missing path.
void write_tree(const fs::path& root, const Files& files) {
  fs::create_directories(root);
  for (const auto& [rel, content] : files) write_file(root / rel, content);
}

TEST(DigestPath, StreamOfSortedPathsAndContents) {
  struct Case {
    const char* name;
    Files files;
    std::string stream;  // the bytes the digest must be the SHA-256 of
  };
  // Nothing separates a path from its content in the stream, so ab holding "c" and a holding "bc"
  // both give "abc" and share one digest. Sorting compares the whole relative path: in "a.b"
  // against "a/b" the dot (0x2E) comes before the slash (0x2F).
  const std::vector<Case> cases = {
      {"one file", {{"a.txt", "abc"}}, "a.txtabc"},
      {"empty folder", {}, ""},
      {"sub-folder path with slash", {{"sub/b.txt", "B"}}, "sub/b.txtB"},
      {"byte order: capitals first", {{"a.txt", "1"}, {"B.txt", "2"}}, "B.txt2a.txt1"},
      {"byte order: a.b before a/b", {{"a/b", "2"}, {"a.b", "1"}}, "a.b1a/b2"},
      {"backslash in a name becomes slash", {{"x\\y", "z"}}, "x/yz"},
      {"collision ab+c", {{"ab", "c"}}, "abc"},
      {"collision a+bc", {{"a", "bc"}}, "abc"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_tree(tmp.path() / "res", c.files);
    const auto digest = digest_path(tmp.path() / "res");
    ASSERT_TRUE(digest) << c.name << ": " << digest.error();
    EXPECT_EQ(*digest, sha256_hex(c.stream)) << c.name;
  }
}

TEST(DigestPath, FilesAndRenames) {
  TempDir tmp;
  write_file(tmp.path() / "f.bin", "hello");
  write_file(tmp.path() / "empty", "");
  // A single file contributes no name, only its bytes, so an empty file has the digest of an empty
  // text.
  EXPECT_EQ(digest_path(tmp.path() / "f.bin").value(), sha256_hex("hello"));
  EXPECT_EQ(digest_path(tmp.path() / "empty").value(), sha256_hex(""));

  write_file(tmp.path() / "d/a.txt", "same");
  const std::string before = digest_path(tmp.path() / "d").value();
  // Inside a folder the name counts: the stream changes from "a.txtsame" to "b.txtsame" although
  // the content stays the same.
  fs::rename(tmp.path() / "d/a.txt", tmp.path() / "d/b.txt");
  EXPECT_NE(digest_path(tmp.path() / "d").value(), before);
}

TEST(DigestPath, FailuresEndWithAMessage) {
  TempDir tmp;
  const fs::path missing = tmp.path() / "missing.bin";
  const auto m = digest_path(missing);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("读取资源失败（" + missing.string() + "）：")) << m.error();

  write_file(tmp.path() / "loop/sub/x", "x");
  // The link leads from loop/sub back up to loop, so following it would descend without end.
  fs::create_directory_symlink(tmp.path() / "loop", tmp.path() / "loop/sub/back");
  const auto l = digest_path(tmp.path() / "loop");
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().starts_with("资源目录包含指回自身的链接：")) << l.error();
}

TEST(DigestPath, LinkedFolderOutsideTheTreeIsFollowed) {
  TempDir tmp;
  write_file(tmp.path() / "other/x.txt", "x");
  fs::create_directories(tmp.path() / "res");
  fs::create_directory_symlink(tmp.path() / "other", tmp.path() / "res/l1");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "res/broken");
  // The path in the stream uses the link's name, l1, not the target's name, other. The broken link
  // adds neither a path nor content.
  EXPECT_EQ(digest_path(tmp.path() / "res").value(), sha256_hex("l1/x.txtx"));
}

// Folders c0 .. c{n}, each linking twice to the next one: no cycle, yet 2^n paths to the last.
fs::path fan_out_chain(const fs::path& root, int n) {
  // The bound is inclusive: n = 20 makes 21 folders, c0 to c20, joined by 40 links. Only the last
  // one holds a file.
  for (int i = 0; i <= n; ++i) fs::create_directories(root / ("c" + std::to_string(i)));
  write_file(root / ("c" + std::to_string(n)) / "end.txt", "end");
  for (int i = 0; i < n; ++i) {
    const fs::path next = root / ("c" + std::to_string(i + 1));
    fs::create_directory_symlink(next, root / ("c" + std::to_string(i)) / "a");
    fs::create_directory_symlink(next, root / ("c" + std::to_string(i)) / "b");
  }
  return root / "c0";
}

TEST(FolderWalks, FolderReachedTwiceStopsEveryWalk) {
  struct Layout {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
  };
  const std::vector<Layout> layouts = {
      {"one folder linked twice",
       [](const fs::path& t) {
         // There is no cycle here either: l1 and l2 are siblings with the same target. The walks
         // still answer with the message used for a link back to an ancestor, so callers can't
         // tell the two apart by its text.
         write_file(t / "other/x.txt", "x");
         fs::create_directories(t / "res");
         fs::create_directory_symlink(t / "other", t / "res/l1");
         fs::create_directory_symlink(t / "other", t / "res/l2");
         return t / "res";
       }},
      // Unguarded, each walk would pass through the last folder a million times.
      {"fan-out chain", [](const fs::path& t) { return fan_out_chain(t, 20); }},
  };
  // Each walk's failure message; empty when it succeeded.
  using Walk = std::function<std::string(const fs::path&, const fs::path&)>;
  // Generic because the three functions answer different result types; it needs only the test for
  // success and error().
  const auto message = [](const auto& result) { return result ? std::string() : result.error(); };
  const std::vector<std::pair<const char*, Walk>> walks = {
      {"digest", [&](const fs::path& s, const fs::path&) { return message(digest_path(s)); }},
      {"size", [&](const fs::path& s, const fs::path&) { return message(path_size(s)); }},
      {"copy", [&](const fs::path& s, const fs::path& t) { return message(copy_dir(s, t / "copy")); }},
  };
  for (const auto& layout : layouts) {
    for (const auto& [walk_name, walk] : walks) {
      SCOPED_TRACE(std::string(layout.name) + " / " + walk_name);
      // The folder is made anew for each pair of layout and walk, because creating a link whose
      // name already exists would throw.
      TempDir tmp;
      const std::string error = walk(layout.make(tmp.path()), tmp.path());
      EXPECT_TRUE(error.starts_with("资源目录包含指回自身的链接：")) << error;
    }
  }
}

TEST(CopyDir, LinkIntoTheCopyEndsWithAMessage) {
  // The source links to the folder that receives its copy.
  TempDir tmp;
  write_file(tmp.path() / "src/x.txt", "x");
  fs::create_directories(tmp.path() / "out");
  // Followed from src, z-out leads to out, which also holds out/copy. Without a stop, the copy
  // would go on reading the folders it has just written.
  fs::create_directory_symlink(tmp.path() / "out", tmp.path() / "src/z-out");
  const auto st = copy_dir(tmp.path() / "src", tmp.path() / "out/copy");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("资源目录包含指回自身的链接：")) << st.error();
}

TEST(PathSize, SumsFilesAtEveryDepth) {
  struct Case {
    const char* name;
    Files files;
    std::uint64_t expected;
  };
  // The nested sizes are 2 + 3 + 1 = 6 bytes; folders themselves add nothing.
  const std::vector<Case> cases = {
      {"empty folder", {}, 0},
      {"nested", {{"a", "12"}, {"s/b", "345"}, {"s/t/c", "6"}}, 6},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_tree(tmp.path() / "res", c.files);
    EXPECT_EQ(path_size(tmp.path() / "res").value(), c.expected) << c.name;
  }
  TempDir tmp;
  write_file(tmp.path() / "f", "abcd");
  EXPECT_EQ(path_size(tmp.path() / "f").value(), 4u);
}

TEST(PathSize, Failures) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    const char* prefix;
  };
  // A broken link inside a folder shares its message prefix with a missing path, while a loop has
  // its own.
  const std::vector<Case> cases = {
      {"missing path", [](const fs::path& t) { return t / "missing"; }, "读取资源目录失败："},
      {"broken link inside",
       [](const fs::path& t) {
         fs::create_directories(t / "res");
         fs::create_symlink(t / "nowhere", t / "res/broken");
         return t / "res";
       },
       "读取资源目录失败："},
      {"link loop",
       [](const fs::path& t) {
         write_file(t / "res/sub/x", "x");
         fs::create_directory_symlink(t / "res", t / "res/sub/up");
         return t / "res";
       },
       "资源目录包含指回自身的链接："},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto size = path_size(c.make(tmp.path()));
    ASSERT_FALSE(size) << c.name;
    EXPECT_TRUE(size.error().starts_with(c.prefix)) << c.name << ": " << size.error();
  }
}

TEST(CopyDir, CopiesTreesFollowingLinks) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  write_file(src / "a.txt", "A");
  write_file(src / "sub/b.sh", "B");
  // The mode is set explicitly so that it differs from what a newly created file would normally
  // get, which makes a copy without the mode visible.
  fs::permissions(src / "sub/b.sh", fs::perms(0750));
  fs::create_directories(src / "empty");
  write_file(tmp.path() / "outside/c.txt", "C");
  fs::create_directory_symlink(tmp.path() / "outside", src / "linked");
  fs::create_symlink(src / "a.txt", src / "alias.txt");
  fs::create_symlink(tmp.path() / "nowhere", src / "broken");
  // The target already exists with an older a.txt, so the copy has to merge into a present folder
  // and overwrite the file.
  write_file(tmp.path() / "dst/deep/a.txt", "old");

  ASSERT_TRUE(copy_dir(src, tmp.path() / "dst/deep"));
  const fs::path dst = tmp.path() / "dst/deep";
  EXPECT_EQ(read_file(dst / "a.txt"), "A");
  EXPECT_EQ(read_file(dst / "sub/b.sh"), "B");
  EXPECT_EQ(fs::status(dst / "sub/b.sh").permissions() & fs::perms::mask, fs::perms(0750));
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  // Links are replaced by what they point to: linked becomes a real folder and alias.txt a regular
  // file.
  EXPECT_FALSE(fs::is_symlink(dst / "linked"));
  EXPECT_EQ(read_file(dst / "linked/c.txt"), "C");
  EXPECT_FALSE(fs::is_symlink(dst / "alias.txt"));
  // symlink_status looks at the link itself. Plain exists(path) would follow a copied broken link
  // and answer false, hiding it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "broken")));
}

TEST(CopyDir, EmptyFolderCreatesTargetWithParents) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "src");
  ASSERT_TRUE(copy_dir(tmp.path() / "src", tmp.path() / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a/b/c"));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "a/b/c"));
}

TEST(CopyDir, LinkLoopEndsWithAMessage) {
  TempDir tmp;
  write_file(tmp.path() / "src/sub/x", "x");
  fs::create_directory_symlink(tmp.path() / "src", tmp.path() / "src/sub/up");
  const auto st = copy_dir(tmp.path() / "src", tmp.path() / "dst");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("资源目录包含指回自身的链接：")) << st.error();
}

TEST(CopyFileHashing, CopiesContentAndModeAndAnswersTheDigest) {
  TempDir tmp;
  std::string big(200000, 'x');
  // Since 7 and 256 share no factor, the bytes run through all 256 values, zero included, before
  // repeating. A copy or hash that stopped at a zero byte would fail.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(tmp.path() / "in.bin", big);
  fs::permissions(tmp.path() / "in.bin", fs::perms(0640));
  write_file(tmp.path() / "out.bin", "previous content that is longer");
  const auto digest = copy_file_hashing(tmp.path() / "in.bin", tmp.path() / "out.bin");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, sha256_hex(big));
  EXPECT_EQ(read_file(tmp.path() / "out.bin"), big);
  EXPECT_EQ(fs::status(tmp.path() / "out.bin").permissions() & fs::perms::mask, fs::perms(0640));
}

}  // namespace
}  // namespace kanvo::draft_reading
