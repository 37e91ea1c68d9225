/*
 * Checks how a template's draft file is found on disk, which draft inside it is used, and how
 * resource files are listed. The file search tries fixed places before a sorted, depth-limited
 * walk. Within the JSON, nested drafts are ranked by a key of five numbers, with the root as the
 * fallback. The resource walk has no such depth limit and reports a link loop as an error, and
 * relative_slash covers turning full paths into slash-separated relative ones.
 */
#include "draft_reading/draft_discovery.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "json_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::draft_reading {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using testing::json_of;

TEST(FindTemplateDraftFile, SearchOrderAndDepth) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the template folder
    std::string expected;            // relative path, or "" for the missing-draft message
  };
  // The root's own preset_draft is tried first, then the folder named after the template, so demo
  // wins although a sorts earlier. The search that follows compares path components: as plain text
  // "a-b" precedes "a/b", because '-' sorts before '/', but as a component "a" precedes "a-b".
  // Depth counts folders including preset_draft, so a/b/preset_draft is 3 and still found.
  const std::vector<Case> cases = {
      {"root preset_draft wins over slug folder",
       {"preset_draft/draft_content.json", "demo/preset_draft/draft_content.json"},
       "preset_draft/draft_content.json"},
      {"slug folder before search",
       {"demo/preset_draft/draft_content.json", "a/preset_draft/draft_content.json"},
       "demo/preset_draft/draft_content.json"},
      {"search sorts by components",
       {"x/preset_draft/draft_content.json", "a/preset_draft/draft_content.json"},
       "a/preset_draft/draft_content.json"},
      {"a/b sorts before a-b",
       {"a-b/preset_draft/draft_content.json", "a/b/preset_draft/draft_content.json"},
       "a/b/preset_draft/draft_content.json"},
      {"depth 3 is found", {"a/b/preset_draft/draft_content.json"}, "a/b/preset_draft/draft_content.json"},
      {"depth 4 is not", {"a/b/c/preset_draft/draft_content.json"}, ""},
      {"folder name is case-sensitive", {"a/Preset_Draft/draft_content.json"}, ""},
      {"other folder name", {"a/draft/draft_content.json"}, ""},
      {"file name is exact", {"a/preset_draft/Draft_content.json"}, ""},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps one case's files from being found by the next.
    TempDir tmp;
    const fs::path dir = tmp.path() / "demo";
    fs::create_directories(dir);
    for (const auto& f : c.files) write_file(dir / f, "{}");
    const auto found = find_template_draft_file(dir, "demo");
    if (c.expected.empty()) {
      ASSERT_FALSE(found) << c.name;
      // The message ends with the template folder that was searched, not with one of the paths
      // tried.
      EXPECT_EQ(found.error(), "本地 AI 剪辑模板缺少 preset_draft/draft_content.json：" + dir.string())
          << c.name;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_EQ(*found, dir / c.expected) << c.name;
    }
  }
}

// A folder that can't be listed is reported differently from one that lacks a draft, so the two
// causes stay apart. Just the prefix is fixed, since the detail after it depends on the system.
TEST(FindTemplateDraftFile, MissingTemplateFolderReportsTheListing) {
  TempDir tmp;
  const auto found = find_template_draft_file(tmp.path() / "nope", "nope");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("读取模板目录失败：")) << found.error();
}

TEST(CollectDraftFiles, FollowsLinkedFoldersWithinDepth) {
  TempDir tmp;
  write_file(tmp.path() / "real/preset_draft/draft_content.json", "{}");
  fs::create_directories(tmp.path() / "tpl");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "tpl/linked");
  // A link back up is bounded by the depth limit.
  fs::create_directory_symlink(tmp.path() / "tpl", tmp.path() / "tpl/loop");
  std::vector<fs::path> list;
  // The walk starts at depth 0 and adds what it finds to the caller's list.
  ASSERT_TRUE(collect_draft_files(tmp.path() / "tpl", 0, list));
  // The same file can also be reached as tpl/loop/linked/preset_draft, which is still within depth
  // 3, so the list may hold more than one entry. Sorting puts linked ahead of loop, and the front
  // is then the direct route, with the link's path kept unresolved.
  std::sort(list.begin(), list.end(), path_components_less);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), tmp.path() / "tpl/linked/preset_draft/draft_content.json");
}

TEST(SelectMainDraft, ChoosesTheLargestKeyLastOfEqual) {
  struct Case {
    const char* name;
    const char* root;
    std::string path;
    const char* marker;  // `name` member of the chosen draft
  };
  // Keys compare number by number: one text template outranks two tracks, two videos and a
  // duration of 99, and one audio outranks two images. Duration comes last, and the float 9.0
  // counts for less than the integer 5. On a tie the later draft wins. The index in the path is
  // the position in the array, so skipped elements still count, giving drafts[2] for a lone
  // candidate in third place.
  const std::vector<Case> cases = {
      {"no drafts bucket", R"({"name":"root"})", "root", "root"},
      {"empty drafts", R"({"name":"root","materials":{"drafts":[]}})", "root", "root"},
      {"drafts without draft", R"({"name":"root","materials":{"drafts":[{"id":"x"}]}})", "root", "root"},
      {"drafts not an array", R"({"name":"root","materials":{"drafts":{"draft":{}}}})", "root", "root"},
      {"equal keys: later wins",
       R"({"materials":{"drafts":[{"draft":{"name":"a"}},{"draft":{"name":"b"}}]}})",
       "root.materials.drafts[1].draft", "b"},
      {"texts beat tracks, videos and duration",
       R"({"materials":{"drafts":[
          {"draft":{"name":"t","materials":{"text_templates":[{}]}}},
          {"draft":{"name":"v","duration":99,"tracks":[{},{}],"materials":{"videos":[{},{}],"audios":[]}}}]}})",
       "root.materials.drafts[0].draft", "t"},
      {"audios before visuals",
       R"({"materials":{"drafts":[
          {"draft":{"name":"a","materials":{"audios":[{}]}}},
          {"draft":{"name":"v","materials":{"images":[{},{}]}}}]}})",
       "root.materials.drafts[0].draft", "a"},
      {"duration decides last",
       R"({"materials":{"drafts":[{"draft":{"name":"long","duration":5}},{"draft":{"name":"frac","duration":9.0}}]}})",
       "root.materials.drafts[0].draft", "long"},
      {"only candidate at position 2",
       R"({"materials":{"drafts":[{},{"id":"x"},{"draft":{"name":"c"}}]}})",
       "root.materials.drafts[2].draft", "c"},
      {"root never wins once a candidate exists",
       R"({"name":"root","materials":{"texts":[{},{}],"drafts":[{"draft":{"name":"n"}}]}})",
       "root.materials.drafts[0].draft", "n"},
  };
  for (const auto& c : cases) {
    // MainDraft points into this JSON instead of copying it, so root needs a name and has to
    // outlive main.
    const Json root = json_of(c.root);
    const MainDraft main = select_main_draft(root);
    EXPECT_EQ(main.json_path, c.path) << c.name;
    ASSERT_NE(main.draft, nullptr) << c.name;
    EXPECT_EQ(json_str(*main.draft, "name").value_or(""), c.marker) << c.name;
  }
}

TEST(SelectMainDraft, NonObjectDraftIsACandidateWithZeroKey) {
  // {} and 7 both have an all-zero key, so the later-wins rule picks the number. A non-object is
  // therefore a valid result, and callers can't assume that the chosen draft is an object.
  const Json zero_after = json_of(R"({"materials":{"drafts":[{"draft":{}},{"draft":7}]}})");
  const MainDraft a = select_main_draft(zero_after);
  EXPECT_EQ(a.json_path, "root.materials.drafts[1].draft");
  EXPECT_TRUE(a.draft->is_number());

  // A single track is enough to beat the zero key, whichever comes first.
  const Json beaten = json_of(R"({"materials":{"drafts":[{"draft":7},{"draft":{"tracks":[{}]}}]}})");
  EXPECT_EQ(select_main_draft(beaten).json_path, "root.materials.drafts[1].draft");
  EXPECT_EQ(main_draft_key(Json(7)), (MainDraftKey{0, 0, 0, 0, 0}));
}

TEST(SelectMainDraft, OnlyTheRootsOwnDraftsAreCandidates) {
  // The deep draft has three texts and would win on its key, but nested drafts are not searched,
  // so outer is chosen as the sole candidate.
  const Json root = json_of(R"({"materials":{"drafts":[
      {"draft":{"name":"outer","materials":{"drafts":[{"draft":{"name":"deep","materials":{"texts":[{},{},{}]}}}]}}}]}})");
  const MainDraft main = select_main_draft(root);
  EXPECT_EQ(main.json_path, "root.materials.drafts[0].draft");
  EXPECT_EQ(json_str(*main.draft, "name").value_or(""), "outer");
}

TEST(RelativeSlash, StripsTheBaseByComponents) {
  struct Case {
    const char* name;
    fs::path base;
    fs::path path;
    std::optional<std::string> expected;
  };
  // The base itself gives an empty string, which differs from nullopt for a path outside it.
  // /a/bc/d starts with the text "/a/b" but not with that component, so it counts as outside. A
  // backslash in a name becomes a slash, and the invalid byte FF is replaced by U+FFFD, written
  // here as its three UTF-8 bytes.
  const std::vector<Case> cases = {
      {"under base", "/a/b", "/a/b/c/d.txt", "c/d.txt"},
      {"base with trailing slash", "/a/b/", "/a/b/c", "c"},
      {"base itself", "/a/b", "/a/b", ""},
      {"outside", "/a/b", "/a/c/d", std::nullopt},
      {"prefix of a component is not a base", "/a/b", "/a/bc/d", std::nullopt},
      {"backslash in a name", "/a", "/a/x\\y", "x/y"},
      {"invalid UTF-8", "/a", fs::path("/a/\xff.txt"), "\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_slash(c.base, c.path), c.expected) << c.name;
  }
}

TEST(CollectFiles, ListsRegularFilesAtAnyDepth) {
  TempDir tmp;
  const fs::path root = tmp.path() / "res";
  write_file(root / "a.txt", "a");
  write_file(root / "sub/deep/b.txt", "b");
  fs::create_directories(root / "empty");
  // The target is never created, so this link is broken and must be skipped without failing the
  // walk.
  fs::create_symlink(root / "gone", root / "broken");
  fs::create_symlink(root / "a.txt", root / "link.txt");
  std::vector<FileEntry> list;
  // The root is passed twice: once as the base for relative names and once as the folder to walk.
  ASSERT_TRUE(collect_files(root, root, list));
  std::vector<std::string> names;
  for (const auto& [rel, full] : list) {
    names.push_back(rel);
    // link.txt keeps its own path here and is not resolved to a.txt.
    EXPECT_EQ(full, root / rel);
  }
  // Folder listings come in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link.txt", "sub/deep/b.txt"}));
}

TEST(CollectFiles, EndsWithAMessage) {
  struct Case {
    const char* name;
    bool make_loop;
    const char* prefix;
  };
  // In the first case nothing creates res, so the listing itself fails.
  const std::vector<Case> cases = {
      {"missing folder", false, "读取资源目录失败："},
      {"link back into the tree", true, "资源目录包含指回自身的链接："},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path root = tmp.path() / "res";
    if (c.make_loop) {
      write_file(root / "sub/x.txt", "x");
      // sub/up leads back to res, so following it would go on as sub/up/sub/up without end. The
      // draft search is stopped by its depth limit, but here the loop has to be recognised and
      // reported.
      fs::create_directory_symlink(root, root / "sub/up");
    }
    std::vector<FileEntry> list;
    const auto st = collect_files(root, root, list);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().starts_with(c.prefix)) << c.name << ": " << st.error();
  }
}

}  // namespace
}  // namespace kanvo::draft_reading
