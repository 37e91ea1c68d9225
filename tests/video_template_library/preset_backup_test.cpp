// The preset backup: which sources qualify, the in-place and nested package cases, the
// rebuild of an old backup and its guard, the copy rules (links, "beat" files, modes) and the
// shared resources a draft names.
#include "video_template_library/preset_backup.h"

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/temp_app_dir.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

// Builds the smallest draft the tests need, with each text as the "path" of one video material, in
// the given order. For example, "Resources/a.png" gives
// {"materials":{"videos":[{"path":"Resources/a.png"}]}}. The order matters where two references
// differ only in case and the first one must win.
std::string draft_naming(const std::vector<std::string>& texts) {
  Json materials = Json::array();
  for (const auto& text : texts) materials.push_back({{"path", text}});
  return to_compact(Json{{"materials", {{"videos", materials}}}});
}

// Every file and folder below `dir`, as relative paths; links shown with a trailing "@".
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop then
  // stops and the set is empty or short. The iterator does not follow folder links by default, so
  // a link back to a parent cannot trap it.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) rel += "@";
    out.insert(rel);
  }
  return out;
}

// The mask drops the file type bits and keeps the permission bits, so a regular file's 0100755
// comes back as 0755. A failed stat is recorded as a test failure and, as the struct starts
// zeroed, gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The path helpers only compute locations. In particular library() does not exist until a test or
// a backup creates it, which lets a test prove that nothing was written.
class PresetBackupTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The editor's layout: presets side by side in Combination with one shared Resources folder.
  fs::path combination() const { return app_data() / "JianyingPro" / "User Data" / "Presets" / "Combination"; }
  // A sibling of the preset folders and not part of any of them, so a plain copy of a preset does
  // not bring these files along.
  fs::path shared_resources() const { return combination() / "Resources"; }
  fs::path library() const { return app_data() / "video-templates-local"; }

  // Writes a folder that qualifies as a preset, which takes a preset_draft folder, and returns
  // `dir` so the call can initialise a variable. The default draft "{}" names no resources, so its
  // backup gets no Resources folder.
  fs::path preset(const fs::path& dir, const std::string& draft = "{}") {
    write_file(dir / "preset_draft" / "draft_content.json", draft);
    write_file(dir / "Preset.json", R"({"width":1080,"height":1920})");
    return dir;
  }

  // The name serves as both package folder and slug, so the default "tpl" puts the copy in
  // library()/tpl/tpl. The result has three outcomes: an error, success without a path when the
  // source is no preset, and success with the path of the backup.
  Result<std::optional<fs::path>> backup(const fs::path& source, const std::string& name = "tpl") {
    return copy_template_preset_backup(source, library() / name, name);
  }
};

// Being no preset is a normal answer and not an error. The four sources are a path that does not
// exist, a plain file, a folder whose preset_draft is a file, and a folder without preset_draft.
TEST_F(PresetBackupTest, SourcesThatAreNoPresetAreLeftAlone) {
  write_file(root() / "file-source", "x");
  write_file(root() / "draft-file" / "preset_draft", "x");
  fs::create_directories(root() / "no-draft" / "other");
  const std::vector<fs::path> sources = {root() / "missing", root() / "file-source", root() / "draft-file",
                                         root() / "no-draft"};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.string());
    const auto answer = backup(source);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->has_value());
    // Checked within the loop because all sources share one library: the first one that creates it
    // is the one reported.
    EXPECT_FALSE(fs::exists(library())) << "the backup parent is not even created";
  }
}

// Only what follows the Resources folder in a reference counts, so absolute paths from another
// machine still resolve. "C:\Presets\Combination\Resources\img\cover.png?x=1" loses its prefix and
// query, has its backslashes turned, and becomes Resources/img/cover.png. A named file that does
// not exist is skipped without failing the backup.
TEST_F(PresetBackupTest, CopiesThePresetAndItsSharedResources) {
  const fs::path source = preset(combination() / "口播模板", draft_naming({
      "/Users/me/Presets/Combination/Resources/fonts/title.ttf",
      "C:\\Presets\\Combination\\Resources\\img\\cover.png?x=1",
      "Resources/missing.png",
  }));
  write_file(source / "sub" / "deep" / "clip.mp4", "video");
  write_file(shared_resources() / "fonts" / "title.ttf", "font");
  write_file(shared_resources() / "img" / "cover.png", "png");
  // Present in the shared folder but named by no reference, so it must stay out of the copy.
  write_file(shared_resources() / "img" / "unused.png", "unused");

  const auto answer = backup(source);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->has_value());
  const fs::path target = library() / "tpl" / "tpl";
  EXPECT_EQ(**answer, target);
  // Comparing the whole tree also catches extra entries, such as unused.png or an empty folder
  // made for missing.png.
  EXPECT_EQ(tree(target), (std::set<std::string>{"Preset.json", "preset_draft", "preset_draft/draft_content.json",
                                                 "sub", "sub/deep", "sub/deep/clip.mp4", "Resources",
                                                 "Resources/fonts", "Resources/fonts/title.ttf", "Resources/img",
                                                 "Resources/img/cover.png"}));
  EXPECT_EQ(read_file(target / "sub" / "deep" / "clip.mp4"), "video");
  EXPECT_EQ(read_file(target / "Resources" / "img" / "cover.png"), "png");
}

// The nearest case-blind match for "Combination" may be the parent or a folder further up, and
// Resources is looked for inside it. Without such a folder the root lies two levels above the
// preset: imports/batch/one/P uses imports/batch/Resources.
TEST_F(PresetBackupTest, ResourceRootFollowsTheCombinationFolderOrTwoLevelsUp) {
  struct Case {
    std::string name;
    fs::path source;
    fs::path resources;
  };
  const fs::path upper = app_data() / "presets" / "COMBINATION";
  const fs::path elsewhere = app_data() / "imports" / "batch" / "one";
  const std::vector<Case> cases = {
      {"combination in capitals", upper / "P", upper / "Resources"},
      {"combination further up", upper / "group" / "P", upper / "Resources"},
      {"no combination folder", elsewhere / "P", elsewhere.parent_path() / "Resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library());
    preset(c.source, draft_naming({"Resources/a.png"}));
    // The file holds the case name, so the later read shows that the copy came from this case's
    // resource root.
    write_file(c.resources / "a.png", c.name);
    const auto answer = backup(c.source);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(library() / "tpl" / "tpl" / "Resources" / "a.png"), c.name);
    // The first two cases share one Resources folder, so the file is removed to keep a later case
    // from passing on a leftover.
    fs::remove(c.resources / "a.png");
  }
}

// By its spelling, x/y/link has no Combination folder above it and would lead to x/Resources,
// which does not exist. Since a missing resource is no error, only the copied a.png proves that
// the link was resolved before the root was chosen.
TEST_F(PresetBackupTest, ResourceRootIsFoundThroughALinkedPresetFolder) {
  const fs::path real = preset(combination() / "P", draft_naming({"Resources/a.png"}));
  write_file(shared_resources() / "a.png", "shared");
  fs::create_directories(app_data() / "x" / "y");
  fs::create_directory_symlink(real, app_data() / "x" / "y" / "link");
  const auto answer = backup(app_data() / "x" / "y" / "link");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(library() / "tpl" / "tpl" / "Resources" / "a.png"), "shared");
}

// References that differ only in case count as one and the first spelling wins, so x/A.png is
// copied and x/a.png is not. Paths that climb out of Resources, "beat" files and a reference with
// nothing after the folder name are passed over without an error.
TEST_F(PresetBackupTest, ReferencesAreCaseBlindOnceAndStayBelowResources) {
  const fs::path source = preset(combination() / "P", draft_naming({
      "Resources/x/A.png",
      "Resources/x/a.png",
      "Resources/../notes.txt",
      "Resources/x/../../y.txt",
      "Resources/sound.Beat",
      "Resources//",
  }));
  // The two names need a file system that tells case apart; otherwise the second write would
  // replace the text of the first.
  write_file(shared_resources() / "x" / "A.png", "upper");
  write_file(shared_resources() / "x" / "a.png", "lower");
  write_file(shared_resources() / "sound.Beat", "beat");
  // These two files exist where the ".." references lead, so their absence from the backup shows a
  // refusal and not just a missing file.
  write_file(combination() / "notes.txt", "outside");
  write_file(combination() / "y.txt", "outside");

  const auto answer = backup(source);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path target = library() / "tpl" / "tpl";
  EXPECT_EQ(tree(target / "Resources"), (std::set<std::string>{"x", "x/A.png"}));
  EXPECT_EQ(read_file(target / "Resources" / "x" / "A.png"), "upper");
  // Joined to the target, "Resources/../notes.txt" would land here, beside the copied Resources
  // folder, where the tree check above does not look.
  EXPECT_FALSE(fs::exists(target / "notes.txt"));
  EXPECT_FALSE(fs::exists(target / "y.txt"));
}

// Everything under sub is left out, yet sub itself must appear in the copy as an empty folder.
TEST_F(PresetBackupTest, CopyLeavesOutLinksAndBeatFilesAndKeepsModes) {
  const fs::path source = preset(combination() / "P");
  write_file(source / "a.beat", "x");
  write_file(source / "sub" / "b.BEAT", "x");
  // A name that is only a leading dot and letters has no extension in std::filesystem, so the
  // "beat" rule, which ignores case, does not apply to it.
  write_file(source / ".beat", "a hidden file, not a beat file");
  write_file(source / "run.sh", "#!/bin/sh\n");
  fs::permissions(source / "run.sh", fs::perms(0755));
  write_file(source / "private.txt", "p");
  // One mode adds execute rights and the other takes away group and other rights, so default
  // permissions on new files would not match both.
  fs::permissions(source / "private.txt", fs::perms(0600));
  write_file(root() / "outside" / "secret.txt", "s");
  fs::create_symlink(root() / "outside" / "secret.txt", source / "file-link");
  fs::create_directory_symlink(root() / "outside", source / "dir-link");
  // A copy that followed this link would enter the source again and again without end.
  fs::create_directory_symlink(source, source / "sub" / "loop");

  const auto answer = backup(source);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path target = library() / "tpl" / "tpl";
  EXPECT_EQ(tree(target), (std::set<std::string>{"Preset.json", "preset_draft", "preset_draft/draft_content.json",
                                                 "sub", ".beat", "run.sh", "private.txt"}));
  EXPECT_EQ(mode_of(target / "run.sh"), 0755u);
  EXPECT_EQ(mode_of(target / "private.txt"), 0600u);
}

TEST_F(PresetBackupTest, AnOldBackupIsReplacedWhole) {
  const fs::path source = preset(combination() / "P");
  write_file(library() / "tpl" / "tpl" / "only-in-old.txt", "old");
  write_file(library() / "tpl" / "tpl" / "Preset.json", "old");
  write_file(library() / "tpl" / "tpl.template.json", "{}");

  const auto answer = backup(source);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(library() / "tpl" / "tpl" / "only-in-old.txt"));
  EXPECT_EQ(read_file(library() / "tpl" / "tpl" / "Preset.json"), R"({"width":1080,"height":1920})");
  EXPECT_TRUE(fs::exists(library() / "tpl" / "tpl.template.json"));
}

// Here the usual "remove the old backup, then copy" would delete the source itself. When the
// source is the target or lies inside it, the call must leave the files alone and answer the
// existing preset's path.
TEST_F(PresetBackupTest, InstalledPackagesAreNotCopiedOntoThemselves) {
  // A downloaded template: video-templates/<slug>/<slug> is both the preset and the backup.
  const fs::path folder = app_data() / "video-templates" / "pkg";
  const fs::path direct = preset(folder / "pkg");
  write_file(direct / "marker.txt", "kept");
  auto answer = copy_template_preset_backup(direct, folder, "pkg");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value(), folder / "pkg");
  EXPECT_EQ(read_file(direct / "marker.txt"), "kept");
  EXPECT_FALSE(fs::exists(direct / "Resources"));

  // The preset one level below the package folder answers its resolved path.
  const fs::path other = app_data() / "video-templates" / "nested";
  const fs::path inner = preset(other / "nested" / "X");
  write_file(other / "nested" / "marker.txt", "kept");
  // The target is nested/nested and the source is its subfolder X. The "." in the argument shows
  // that the answer is the resolved path and not the text passed in.
  answer = copy_template_preset_backup(other / "." / "nested" / "X", other, "nested");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value(), fs::canonical(inner));
  EXPECT_EQ(read_file(other / "nested" / "marker.txt"), "kept");
}

// With the target inside the source, the copy would walk into its own output. The check has to
// work on resolved paths and on parents that do not exist yet, because it must come before any
// folder is created.
TEST_F(PresetBackupTest, ABackupInsideItsSourceIsRefusedBeforeAnythingIsCreated) {
  const fs::path source = preset(combination() / "P");
  fs::create_directories(root() / "links");
  // The link's own path shares no prefix with the source, so comparing the path texts alone would
  // miss this case.
  fs::create_directory_symlink(source / "preset_draft", root() / "links" / "into-source");
  struct Case {
    std::string name;
    fs::path parent;
    std::string slug;
  };
  const std::vector<Case> cases = {
      {"parent is the source", source, "copy"},
      {"parent to be created below the source", source / "backups" / "new", "copy"},
      {"parent reached through a link", root() / "links" / "into-source", "copy"},
      {"parent named with ..", source / "preset_draft" / ".." / "later", "copy"},
  };
  // Taken once and compared after each case, so even an empty folder such as backups/new left by a
  // refused call is noticed.
  const auto before = tree(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = copy_template_preset_backup(source, c.parent, c.slug);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "模板副本目录位于预设目录中，已取消复制。");
    EXPECT_EQ(tree(source), before);
  }
}

// An existing target is deleted before the copy, so its resolved path must lie strictly below the
// backup parent. "linked" resolves to a folder elsewhere, while "." and "to-parent" resolve to the
// parent, whose removal would take other-template with it.
TEST_F(PresetBackupTest, ARemovalOutsideTheBackupParentIsRefused) {
  const fs::path source = preset(combination() / "P");
  write_file(library() / "other-template" / "other.template.json", "{}");
  write_file(root() / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(root() / "elsewhere", library() / "linked");
  fs::create_directory_symlink(library(), library() / "to-parent");
  struct Case {
    std::string name;
    std::string slug;
  };
  const std::vector<Case> cases = {
      {"link to a folder elsewhere", "linked"},
      {"a name that is the parent itself", "."},
      {"link to the parent", "to-parent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = copy_template_preset_backup(source, library(), c.slug);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "模板副本目录不在用户数据目录中，已取消覆盖。");
    EXPECT_EQ(read_file(root() / "elsewhere" / "keep.txt"), "keep");
    EXPECT_EQ(read_file(library() / "other-template" / "other.template.json"), "{}");
  }
}

// Searching backwards from position 0 can match only at the start, so the text is not scanned
// further. An empty prefix matches everything.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Each step that can fail puts its own text before the cause. `arrange` runs after the preset is
// written and before the backup, so it can replace the draft or block a path.
TEST_F(PresetBackupTest, FailuresCarryTheirStepText) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& source)> arrange;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"backup parent is a file",
       [&](const fs::path&) { write_file(library(), "file"); },
       "创建模板副本目录失败："},
      {"backup path is a dangling link",
       [&](const fs::path&) {
         fs::create_directories(library() / "tpl");
         // A test for existence that follows links reports this path as free although the name is
         // taken, so the link itself has to be noticed.
         fs::create_symlink(root() / "gone", library() / "tpl" / "tpl");
       },
       "读取待更新模板副本失败："},
      {"draft is not UTF-8",
       [&](const fs::path& s) { write_file(s / "preset_draft" / "draft_content.json", "\"\xff\""); },
       "读取模板资源引用失败："},
      {"draft is not JSON",
       [&](const fs::path& s) { write_file(s / "preset_draft" / "draft_content.json", "{not json"); },
       "解析模板资源引用失败："},
      {"a file where the resource folder must be",
       [&](const fs::path& s) {
         write_file(s / "preset_draft" / "draft_content.json", draft_naming({"Resources/img/a.png"}));
         // The folder copy carries this file to the target first; creating the folder
         // Resources/img there for a.png then collides with it.
         write_file(s / "Resources" / "img", "a file named like the folder");
         write_file(shared_resources() / "img" / "a.png", "png");
       },
       "创建本地模板资源目录失败："},
      {"a folder where a resource file must be written",
       [&](const fs::path& s) {
         write_file(s / "preset_draft" / "draft_content.json", draft_naming({"Resources/img/a.png"}));
         // The same route with a folder: a.png arrives in the target as an empty directory, and
         // writing the shared file over it fails. The message names both paths.
         fs::create_directories(s / "Resources" / "img" / "a.png");
         write_file(shared_resources() / "img" / "a.png", "png");
       },
       "复制本地模板资源失败：" + (shared_resources() / "img" / "a.png").string() + " -> " +
           (library() / "tpl" / "tpl" / "Resources" / "img" / "a.png").string() + "："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave blockers behind, such as a file in place of the library folder, so both
    // trees are cleared; remove_all deletes plain files too.
    fs::remove_all(library());
    fs::remove_all(combination());
    const fs::path source = preset(combination() / "P");
    c.arrange(source);
    const auto answer = backup(source);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(starts_with(answer.error(), c.prefix)) << answer.error();
    EXPECT_GT(answer.error().size(), c.prefix.size()) << "the system's or the parser's text follows";
  }
}

// The folder is copied before the draft is read for references, and a failure in the later step
// does not undo the copy. An error therefore does not mean that no backup exists.
TEST_F(PresetBackupTest, AFailedDraftReadLeavesTheFolderCopyComplete) {
  const fs::path source = preset(combination() / "P", "{not json");
  write_file(source / "clip.mp4", "video");
  ASSERT_FALSE(backup(source));
  EXPECT_EQ(read_file(library() / "tpl" / "tpl" / "clip.mp4"), "video");
  EXPECT_EQ(read_file(library() / "tpl" / "tpl" / "preset_draft" / "draft_content.json"), "{not json");
}

// Calls the folder copy directly, without the preset check, the removal of an old backup or the
// resource step. It writes into a target that already exists, which is how entries there can get
// in its way.
TEST_F(PresetBackupTest, FolderCopyFailures) {
  const fs::path source = root() / "src";
  write_file(source / "a.txt", "a");
  write_file(source / "sub" / "b.txt", "b");
  struct Case {
    std::string name;
    fs::path from;
    std::function<void(const fs::path& target)> arrange;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"source is not a folder", source / "a.txt", [](const fs::path&) {}, "读取模板目录失败："},
      {"source is missing", root() / "missing", [](const fs::path&) {}, "读取模板目录失败："},
      {"a folder where a file must be written", source,
       [](const fs::path& t) { fs::create_directories(t / "a.txt"); },
       "复制模板文件失败：" + (source / "a.txt").string() + " -> "},
      {"a file where a folder must be created", source, [](const fs::path& t) { write_file(t / "sub", "file"); },
       "创建模板副本目录失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = root() / "target";
    fs::remove_all(target);
    fs::create_directories(target);
    c.arrange(target);
    // Only the error is checked. Directory order is unspecified, so which other files were copied
    // before the failure may differ.
    const auto copied = copy_template_preset_dir(c.from, target);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(starts_with(copied.error(), c.prefix)) << copied.error();
  }
}

}  // namespace
}  // namespace kanvo::video_template_library
