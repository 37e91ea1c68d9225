/*
 * Checks how a preset folder is found, how its manifest is located and read, and what is drawn
 * from JSON: resource paths, orientation and referenced ids. The table tests on folders build a
 * fresh temporary tree for each case, while the JSON tests pass parsed values straight in. The
 * finding functions answer either a path or a message, so a test asserts which one it has before
 * reading it. Reading a manifest gives no message and falls back to an empty object.
 */
#include "draft_reading/preset_folder.h"

#include <gtest/gtest.h>

#include "json_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::draft_reading {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using testing::json_of;

TEST(FindManifestPath, NamedFileThenAnyJsonFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string expected;  // relative path, or the message
    bool found;
  };
  // The preset's own name is tried first and only has to exist, so a folder called demo.json is
  // accepted. The fallback takes a file with a json extension, whatever its case, and skips
  // folders. To the file system library .json is a bare name with an empty extension, so it does
  // not match.
  const std::vector<Case> cases = {
      {"named file", {"demo.json", "other.json"}, {}, "demo.json", true},
      {"named folder counts", {}, {"demo.json"}, "demo.json", true},
      {"upper-case extension", {"Manifest.JSON", "readme.txt"}, {}, "Manifest.JSON", true},
      {"folders with a json extension are skipped", {"notes.txt"}, {"x.json"}, "预设目录缺少 manifest JSON。", false},
      {"hidden name has no extension", {".json"}, {}, "预设目录缺少 manifest JSON。", false},
      {"empty folder", {}, {}, "预设目录缺少 manifest JSON。", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& f : c.files) write_file(tmp.path() / f, "{\"a\":1}");
    for (const auto& d : c.folders) fs::create_directories(tmp.path() / d);
    const auto found = find_manifest_path(tmp.path(), "demo");
    ASSERT_EQ(found.has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(*found, tmp.path() / c.expected) << c.name;
    } else {
      EXPECT_EQ(found.error(), c.expected) << c.name;
    }
  }
}

TEST(FindManifestPath, UnreadableFolder) {
  TempDir tmp;
  const auto found = find_manifest_path(tmp.path() / "missing", "demo");
  ASSERT_FALSE(found);
  // Only the start is compared; the text after it is left open. An existing but empty folder gives
  // the missing-manifest message instead.
  EXPECT_TRUE(found.error().starts_with("读取预设目录失败：")) << found.error();
}

TEST(ReadManifestValue, AnswersAnEmptyObjectForEveryFailure) {
  struct Case {
    const char* name;
    std::string file;  // relative path written with `content`; "" for none
    std::string content;
    bool folder_named_manifest;
    const char* expected;
  };
  // Valid JSON comes back as it is, an array included. A folder named demo.json passes the lookup
  // but cannot be read as a file, so it ends as an empty object, like broken text or a missing
  // manifest. A caller cannot tell these from a manifest that holds {}.
  const std::vector<Case> cases = {
      {"object", "demo.json", R"({"width":1})", false, R"({"width":1})"},
      {"array", "demo.json", "[1,2]", false, "[1,2]"},
      {"not JSON", "demo.json", "{nope", false, "{}"},
      {"invalid UTF-8", "demo.json", "\"\xff\"", false, "{}"},
      {"folder named after the preset", "", "", true, "{}"},
      {"no manifest", "notes.txt", "x", false, "{}"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    if (!c.file.empty()) write_file(tmp.path() / c.file, c.content);
    if (c.folder_named_manifest) fs::create_directories(tmp.path() / "demo.json");
    EXPECT_EQ(read_manifest_value(tmp.path(), "demo"), json_of(c.expected)) << c.name;
  }
  EXPECT_EQ(read_manifest_value("/nonexistent/kanvo/preset", "demo"), Json::object());
}

TEST(CollectResourceRefs, Table) {
  struct Case {
    const char* name;
    const char* value;
    std::vector<std::string> before;
    std::vector<std::string> expected;
  };
  // A ref starts after Resources and its separators and ends at white space, a quote, ? or #; wide
  // and no-break spaces count too. Backslashes become slashes before duplicates are dropped. The
  // search goes on inside a ref already taken, so Resources/a/Resources/b gives a/Resources/b and
  // then b.
  const std::vector<Case> cases = {
      {"windows path", R"("C:\\t\\Resources\\video\\a.mp4")", {}, {"video/a.mp4"}},
      {"query cut", R"("x/Resources/img/a.png?v=1")", {}, {"img/a.png"}},
      {"fragment and quotes cut", R"("Resources/a#b Resources/c'd Resources/e\"f")", {}, {"a", "c", "e"}},
      {"white space cut", "\"Resources/a b\\u3000Resources/c\\u00a0d\"", {}, {"a", "c"}},
      {"leading slashes removed", R"("Resources//x")", {}, {"x"}},
      {"mixed leading separators removed", R"("Resources\\/\\x\\y")", {}, {"x/y"}},
      {"backslashes inside a ref", R"("Resources/a\\b/c\\d e")", {}, {"a/b/c/d"}},
      {"windows and slash forms are one ref", R"(["Resources\\a\\b","Resources/a/b"])", {}, {"a/b"}},
      {"stem without separator skipped", R"("ResourcesX Resources Resources/a")", {}, {"a"}},
      {"text ends with stem", R"("x Resources")", {}, {}},
      {"stem after separator", R"("\\Resources\\Resources\\a")", {}, {"Resources/a", "a"}},
      {"multi-byte ref", R"("Resources/视频/片头.mp4 x")", {}, {"视频/片头.mp4"}},
      {"ends with marker", R"("a/Resources/")", {}, {}},
      {"case-sensitive marker", R"("resources/a")", {}, {}},
      {"same ref twice", R"(["Resources/a","p/Resources/a"])", {}, {"a"}},
      {"nested marker", R"("Resources/a/Resources/b")", {}, {"a/Resources/b", "b"}},
      {"members in name order, names ignored",
       R"({"z":"Resources/z","Resources/name":1,"a":{"k":["Resources/a"]},"n":null})", {}, {"a", "z"}},
      {"earlier refs kept", R"("Resources/b Resources/a")", {"a"}, {"a", "b"}},
      {"numbers", "5", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> refs = c.before;
    collect_resource_refs(json_of(c.value), refs);
    EXPECT_EQ(refs, c.expected) << c.name;
  }
}

TEST(DetectOrientationFromManifest, Table) {
  struct Case {
    const char* manifest;
    std::string_view expected;
  };
  // Landscape needs a width greater than the height, so 1000 by 1000 is portrait. The cover sizes
  // stand in only for a missing member: a width given as text is not replaced by cover_width and
  // leads to portrait. Height 0 is refused rather than compared, as 1920 is greater than 0 yet the
  // answer is portrait.
  const std::vector<Case> cases = {
      {R"({"width":1920,"height":1080})", "landscape"},
      {R"({"width":1080,"height":1920})", "portrait"},
      {R"({"width":1000,"height":1000})", "portrait"},
      {R"({"cover_width":1920,"height":1080})", "landscape"},
      {R"({"width":1920,"cover_height":1080})", "landscape"},
      {R"({"width":"1920","height":1080})", "portrait"},
      {R"({"width":"1920","cover_width":1920,"height":1080})", "portrait"},
      {R"({"width":1920.0,"height":1080})", "portrait"},
      {R"({"width":1920,"height":0})", "portrait"},
      {R"({})", "portrait"},
      {R"([1920,1080])", "portrait"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_orientation_from_manifest(json_of(c.manifest)), c.expected) << c.manifest;
  }
}

TEST(CollectDirectDraftReferenceIds, Table) {
  const Json draft = json_of(R"({
      "tracks":[{"segments":[{"material_id":"M","extra_material_refs":[" A\u3000",5,"B","X"]}]},
                {"segments":"no"},3,
                {"segments":[{"extra_material_refs":"A"},{"extra_material_refs":["C"]}]}],
      "materials":{"drafts":[{"draft":{"tracks":[{"segments":[{"extra_material_refs":["D"]}]}]}}]}})");
  struct Case {
    const char* name;
    MaterialIdSet candidates;
    MaterialIdSet expected;
  };
  // A is written with a space before it and a wide space after it, and matches once trimmed. X is
  // in the draft but is no candidate, so it is not in the answer. C sits in the last track, behind
  // malformed tracks that must not stop the walk.
  const std::vector<Case> cases = {
      {"trimmed, numbers skipped", {"A", "B", "C"}, {"A", "B", "C"}},
      {"material_id and nested drafts not read", {"M", "D"}, {}},
      {"no candidates", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_direct_draft_reference_ids(draft, c.candidates), c.expected) << c.name;
  }
}

// Names of a folder's entries in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  // The standard leaves this order open, so a test has to ask for it rather than assume sorted
  // names.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(FindSingleInstallableDir, RootOrFirstSubfolderHoldingPresetDraft) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // relative to the root
    std::vector<std::string> files;
    std::string expected;  // relative answer ("." for the root), or the message
    bool found;
  };
  // The root is tried before its subfolders, so a/preset_draft does not matter in the first case.
  // Only a folder of that name counts, and the search stops one level down.
  const std::vector<Case> cases = {
      {"root itself", {"preset_draft", "a/preset_draft"}, {}, ".", true},
      {"one subfolder", {"x", "p/preset_draft"}, {}, "p", true},
      {"file named preset_draft does not count", {"b/preset_draft"}, {"preset_draft", "a/preset_draft"}, "b", true},
      {"two levels down is not searched", {"a/b/preset_draft"}, {}, "未找到可安装的预设目录，需包含 preset_draft。", false},
      {"empty root", {}, {}, "未找到可安装的预设目录，需包含 preset_draft。", false},
      {"only files", {}, {"readme.txt", "preset_draft"}, "未找到可安装的预设目录，需包含 preset_draft。", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& d : c.folders) fs::create_directories(tmp.path() / d);
    for (const auto& f : c.files) write_file(tmp.path() / f, "x");
    const auto found = find_single_installable_dir(tmp.path());
    ASSERT_EQ(found.has_value(), c.found) << c.name;
    if (c.found) {
      // Paths are compared part by part, so a trailing dot would make the root a different path;
      // it is compared without one.
      EXPECT_EQ(*found, c.expected == "." ? tmp.path() : tmp.path() / c.expected) << c.name;
    } else {
      EXPECT_EQ(found.error(), c.expected) << c.name;
    }
  }
}

TEST(FindSingleInstallableDir, TakesTheFirstCandidateInListingOrder) {
  TempDir tmp;
  for (const char* name : {"m", "c", "x", "a", "q", "k"}) fs::create_directories(tmp.path() / name / "preset_draft");
  fs::create_directories(tmp.path() / "plain");
  std::string first;
  for (const auto& name : listing_order(tmp.path())) {
    // This folder holds no preset_draft, so it is passed over even if it is listed first.
    if (name != "plain") {
      first = name;
      break;
    }
  }
  const auto found = find_single_installable_dir(tmp.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, tmp.path() / first);
}

TEST(FindSingleInstallableDir, FollowsLinks) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "outside" / "preset_draft");
  fs::create_directories(tmp.path() / "root");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "root" / "linked");
  const auto found = find_single_installable_dir(tmp.path() / "root");
  ASSERT_TRUE(found) << found.error();
  // The answer keeps the link's own path and is not resolved to the folder outside.
  EXPECT_EQ(*found, tmp.path() / "root" / "linked");
}

TEST(FindSingleInstallableDir, UnreadableRoot) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  // A missing path and a plain file both fail as unreadable, not with the message for a folder
  // without candidates.
  for (const fs::path& root : {tmp.path() / "missing", tmp.path() / "file"}) {
    const auto found = find_single_installable_dir(root);
    ASSERT_FALSE(found) << root;
    EXPECT_TRUE(found.error().starts_with("读取解压目录失败：")) << found.error();
  }
}

}  // namespace
}  // namespace kanvo::draft_reading
