// Importing cover templates from ZIP files and folders, the archive limits and hostile names,
// the ids, and the seeding from the agent kit's built-in covers.
#include "cover_layout_templates/cover_import.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "base/paths.h"
#include "bridge/bridge.h"
#include "cover_layout_templates/cover_library.h"
#include "support/raw_zip.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::raw_zip;
using kanvo::testing::RawEntry;
using kanvo::testing::read_file;
using kanvo::testing::stored;
using kanvo::testing::write_file;
using Ids = std::vector<std::string>;

// One text and one segment with a positive duration, enough for one slot and so for a valid
// template. In a raw literal the backslashes stay in the text, so JSON reads `content` as a string
// that holds JSON.
constexpr std::string_view kImportDraft = R"({
  "materials": {"texts": [{"id": "title", "content": "{\"text\":\"标题\"}"}]},
  "tracks": [{"segments": [{"material_id": "title", "target_timerange": {"start": 0, "duration": 3000000}}]}]
})";
// Serves both as an entry name inside archives and as a path below a template folder. Being a
// string_view, it has to become a std::string before it can be joined to another.
constexpr std::string_view kDraftName = "preset_draft/draft_content.json";
constexpr std::string_view kOneTemplate = "封面 ZIP 必须只包含一套带 preset_draft/draft_content.json 的模板。";

// A draft whose only picture lies at `path`.
std::string draft_with_picture(const std::string& path) {
  Json draft = Json::parse(kImportDraft);
  // The path goes in unchanged and unchecked, so callers can pass one that is relative, absolute
  // or leads nowhere. There is no resource_id to fall back on, which matters when the file is
  // missing.
  draft["materials"]["videos"] = Json::array({Json{{"type", "photo"}, {"path", path}}});
  return to_compact(draft);
}

class CoverImportTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The base must run first, since the paths below are built on its root(). The kit's cover folder
  // is made but left empty, so the library starts without built-in covers unless a test adds some.
  void SetUp() override {
    TempAppDirTest::SetUp();
    fs::create_directories(kit() / "cover-templates");
    app_.resource_dir = root() / "resources";
  }
  // The hook and the lock are process-wide, as neither call takes a handle. Left in place, a hook
  // that throws or waits would strike the next test, and it would refer to locals that are gone.
  void TearDown() override {
    set_cover_refresh_hook_for_testing({});
    reset_cover_library_lock_for_testing();
    TempAppDirTest::TearDown();
  }

  fs::path kit() const { return root() / "resources" / "kanvo-agent-kit"; }
  fs::path library() const { return app_data() / "cover-templates"; }
  // The presence of this file decides whether the built-in covers are seeded, and it also
  // remembers deleted ids. Tests remove it to start the seeding again.
  fs::path index() const { return library() / "cover-template-index.json"; }

  static void make_template(const fs::path& folder, std::string_view draft = kImportDraft) {
    write_file(folder / kDraftName, draft);
  }

  // Writes the entries as given, so a test can alter fields of a RawEntry to build archives that
  // contradict themselves. The name matters, because the template's id is made from it. A repeated
  // name replaces the earlier file.
  fs::path zip_file(const std::string& name, const std::vector<RawEntry>& entries) const {
    const fs::path file = root() / "zips" / name;
    write_file(file, raw_zip(entries));
    return file;
  }

  // On success the answer is the whole library as JSON, not just the new template.
  Result<Json> import(const fs::path& path) { return import_cover_template(&app_, path.string()); }

  // Keeps the listing's order, so comparisons also check the sorting. The "templates" key must be
  // present: operator[] on a const Json does not add a missing key.
  static Ids ids(const Json& library) {
    Ids out;
    for (const auto& t : library["templates"]) out.push_back(t["template_id"]);
    return out;
  }

  // Names in the library folder, the index left out.
  Ids entries() const {
    Ids out;
    for (const auto& entry : fs::directory_iterator(library())) {
      // Everything except the index is listed, so a staging folder left behind by an import would
      // show up here and fail the comparison.
      if (entry.path().filename() != "cover-template-index.json") out.push_back(entry.path().filename());
    }
    // A directory iterator has no defined order. The sort goes by bytes: capitals, then small
    // letters, then Chinese names.
    std::sort(out.begin(), out.end());
    return out;
  }

  AppHandle app_;
};

TEST(CoverTemplateIds, Cleaning) {
  // Letters and numbers of any script stay, as do "_" and "-"; each other character becomes one
  // "_". So "..\\x" gives three underscores and an x, and the emoji gives one underscore although
  // it takes four bytes. A byte that is not valid UTF-8 is replaced too. Since ids become folder
  // names, ".." must not come through as it is.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"封面 01", "封面_01"}, {"a.b-c", "a_b-c"}, {"Ⅻ²", "Ⅻ²"},     {"My Cover", "My_Cover"},
      {".", "_"},            {"..", "__"},      {"a/b", "a_b"},     {"..\\x", "___x"},
      {"x_y", "x_y"},        {"Éé٣", "Éé٣"},    {"\xFF", "_"},      {"😀", "_"},
  };
  for (const auto& [text, id] : kept) {
    auto cleaned = clean_template_id(text);
    ASSERT_TRUE(cleaned) << text;
    EXPECT_EQ(*cleaned, id) << text;
  }
  // An empty name is refused, not replaced by a made-up id.
  const auto empty = clean_template_id("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "封面模板名称无效。");
}

TEST_F(CoverImportTest, IdsFromZipNamesAndFolders) {
  const fs::path zip = zip_file("My Cover.zip", {stored(std::string(kDraftName), std::string(kImportDraft))});
  // A taken id gets a number, starting at 2, so importing the same archive again adds a template
  // and leaves the earlier ones alone.
  for (const char* expected : {"My_Cover", "My_Cover_2", "My_Cover_3"}) {
    auto library = import(zip);
    ASSERT_TRUE(library) << library.error();
    const Ids listed = ids(*library);
    EXPECT_NE(std::find(listed.begin(), listed.end(), expected), listed.end()) << expected;
  }
  // A single top folder is the template; the id still comes from the archive's name.
  auto top = import(zip_file("Pack.ZIP", {stored("inner/" + std::string(kDraftName), std::string(kImportDraft))}));
  ASSERT_TRUE(top) << top.error();
  // The "inner" level is gone from the stored path, and the extension is recognised in capitals.
  EXPECT_TRUE(fs::is_regular_file(library() / "Pack" / kDraftName));

  make_template(root() / "封面 01");
  make_template(root() / "a.b-c");
  ASSERT_TRUE(import(root() / "封面 01"));
  auto last = import(root() / "a.b-c");
  ASSERT_TRUE(last) << last.error();
  // The listing is sorted by id in byte order, which puts "a_b-c" after "Pack". The folder names
  // go through the same cleaning as archive names.
  EXPECT_EQ(ids(*last), (Ids{"My_Cover", "My_Cover_2", "My_Cover_3", "Pack", "a_b-c", "封面_01"}));
  EXPECT_EQ(entries(), (Ids{"My_Cover", "My_Cover_2", "My_Cover_3", "Pack", "a_b-c", "封面_01"}));

  // A ZIP without the extension goes the folder way and fails there.
  fs::copy_file(zip, root() / "zips" / "archive");
  // The copied file is a valid ZIP, so it is the missing extension that decides here, not the
  // content.
  auto not_zip = import(root() / "zips" / "archive");
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("读取封面模板失败：")) << not_zip.error();
}

TEST_F(CoverImportTest, ArchiveLimits) {
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    // Cases that give {} run with the default limits, which are checked at the end of this test.
    CoverZipLimits limits;
    std::string error;  // empty: unpacked
    Ids written;        // files in the staging folder afterwards
  };
  const std::string draft(kImportDraft);
  const std::string draft_name(kDraftName);
  RawEntry longer = stored(draft_name, draft);
  // The header now declares 10 bytes while the data is the whole draft. Unpacking has to notice
  // that more arrives than was announced.
  longer.size = 10;
  RawEntry link = stored("preset_draft/l", "../../x");
  // The upper 16 bits of the external attributes hold the Unix mode. Here 0120000 marks a symbolic
  // link and 0777 is its permissions.
  link.external = (0120777u << 16);
  // The size limits are built from the draft's own length. With size + 2, a two-byte b.png just
  // fits and a three-byte one is over by one.
  const std::uint64_t size = draft.size();
  // The files left behind show when each check comes. Too many entries are refused before anything
  // is unpacked, while the total size and links are met on the way, after the draft was written. A
  // path may step back as long as it stays inside: "a/../b.png" becomes b.png. A backslash is no
  // separator on Linux, so "..\\x" is one ordinary file name.
  const std::vector<Case> cases = {
      {"entries at the limit", {stored(draft_name, draft), stored("b.png", "b")}, {2, 1 << 20}, "", {"b.png", draft_name}},
      {"one entry more", {stored(draft_name, draft), stored("b.png", "b"), stored("c.png", "c")}, {2, 1 << 20},
       "封面模板文件过多，请检查 ZIP 内容。", {}},
      {"sizes at the limit", {stored(draft_name, draft), stored("b.png", "bb")}, {10, size + 2}, "", {"b.png", draft_name}},
      {"one byte more", {stored(draft_name, draft), stored("b.png", "bbb"), stored("c.png", "c")}, {10, size + 2},
       "封面模板解压后超过 1GB，请检查 ZIP 内容。", {draft_name}},
      {"data past the declared size", {longer}, {}, "解压封面文件失败：", {draft_name}},
      {"parent first", {stored("../x", "x")}, {}, "封面 ZIP 包含不安全路径。", {}},
      {"absolute", {stored("/abs", "x")}, {}, "封面 ZIP 包含不安全路径。", {}},
      {"NUL inside", {stored(std::string("a\0b", 3), "x")}, {}, "封面 ZIP 包含不安全路径。", {}},
      {"drive prefix", {stored("C:x", "x")}, {}, "封面 ZIP 包含不安全路径。", {}},
      {"climbing later", {stored("a/../../x", "x")}, {}, "封面 ZIP 包含不安全路径。", {}},
      {"a link", {stored(draft_name, draft), link}, {}, "封面 ZIP 不能包含符号链接。", {draft_name}},
      {"down and back up", {stored(draft_name, draft), stored("a/../b.png", "b"), stored("..\\x", "x")}, {}, "",
       {"..\\x", "b.png", draft_name}},
      {"two templates", {stored("one/" + draft_name, draft), stored("two/" + draft_name, draft)}, {}, std::string(kOneTemplate),
       {"one/" + draft_name, "two/" + draft_name}},
      {"two levels deep", {stored("a/b/" + draft_name, draft)}, {}, std::string(kOneTemplate), {"a/b/" + draft_name}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = root() / "staging";
    // zip_template leaves its partial output behind on failure, so each case needs a cleared
    // folder. It also has to create the folder itself.
    fs::remove_all(staging);
    const auto found = zip_template(zip_file("case.zip", c.entries), staging, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      // In the accepted cases preset_draft lies at the top of the archive, so the template is the
      // staging folder itself. An archive with one folder around it is covered by the id test.
      EXPECT_EQ(*found, staging);
    } else {
      ASSERT_FALSE(found);
      // A prefix is compared because some messages end in a colon and carry a detail from the
      // failed operation.
      EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
    }
    Ids written;
    // The iterator throws if the folder does not exist, so staging must be there even when the
    // archive was refused before any file was written.
    for (const auto& entry : fs::recursive_directory_iterator(staging)) {
      if (!entry.is_directory()) written.push_back(entry.path().lexically_relative(staging));
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }
  // An import runs with these defaults. The second is 1 GiB: 1024 * 1024 * 1024 = 1,073,741,824
  // bytes.
  EXPECT_EQ(CoverZipLimits{}.max_entries, 10'000u);
  EXPECT_EQ(CoverZipLimits{}.max_total_size, 1'073'741'824u);
}

TEST_F(CoverImportTest, RefusedArchivesLeaveNoStaging) {
  std::vector<RawEntry> many;
  // One entry above the default limit. The files are empty, so the total size cannot be what stops
  // this archive.
  for (int i = 0; i < 10'001; ++i) many.push_back(stored("f" + std::to_string(i), ""));
  RawEntry link = stored("l", "x");
  link.external = (0120777u << 16);
  const std::string draft(kImportDraft);
  const std::vector<std::pair<std::vector<RawEntry>, std::string>> cases = {
      {many, "封面模板文件过多，请检查 ZIP 内容。"},
      {{stored("../x", "x")}, "封面 ZIP 包含不安全路径。"},
      {{stored("/abs", "x")}, "封面 ZIP 包含不安全路径。"},
      {{stored(std::string("a\0b", 3), "x")}, "封面 ZIP 包含不安全路径。"},
      {{stored("C:x", "x")}, "封面 ZIP 包含不安全路径。"},
      {{stored("a/../../x", "x")}, "封面 ZIP 包含不安全路径。"},
      {{link}, "封面 ZIP 不能包含符号链接。"},
      {{stored("one/" + std::string(kDraftName), draft), stored("two/" + std::string(kDraftName), draft)},
       std::string(kOneTemplate)},
      {{stored("a/b/" + std::string(kDraftName), draft)}, std::string(kOneTemplate)},
  };
  // The library and its index must exist before the loop. Otherwise the first import would create
  // the index itself, and there would be nothing to compare against.
  ASSERT_TRUE(ensure_cover_template_library(&app_));
  const std::string index_before = read_file(index());
  for (const auto& [zip_entries, error] : cases) {
    SCOPED_TRACE(error);
    auto imported = import(zip_file("bad.zip", zip_entries));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), error);
    // Unlike zip_template on its own, the full import has to clear its staging folder after a
    // refusal.
    EXPECT_EQ(entries(), Ids{});
    // Compared as text, so even a rewrite of the index with other formatting would fail.
    EXPECT_EQ(read_file(index()), index_before);
  }
  auto missing = import(root() / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取封面 ZIP 失败：")) << missing.error();
  // A file that cannot be read and a file that is no archive are told apart by their messages.
  write_file(root() / "junk.zip", "not a zip");
  auto junk = import(root() / "junk.zip");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("封面 ZIP 无效：")) << junk.error();
  EXPECT_EQ(entries(), Ids{});
}

TEST_F(CoverImportTest, FolderImports) {
  // The data folder holds the library.
  auto itself = import(app_data());
  // Copying this folder into the library would place the copy inside its own source, and a
  // recursive copy could then keep meeting its own output.
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error(), "封面模板源目录不能包含目标模板库。");

  const fs::path linked = root() / "linked";
  make_template(linked);
  fs::create_directories(linked / "deep" / "er");
  // The link sits two levels down in folders the draft does not mention, so the check has to walk
  // the whole tree and not just the files in use.
  fs::create_symlink("/etc/hostname", linked / "deep" / "er" / "link");
  auto refused = import(linked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "封面模板不能包含符号链接。");
  // Listing the library again shows that neither refusal left a template behind.
  auto listed = ensure_cover_template_library(&app_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), Ids{});

  // Not a cover template: the analysis message, nothing written.
  fs::create_directories(root() / "empty");
  auto empty = import(root() / "empty");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("读取封面模板失败：")) << empty.error();

  const fs::path plain = root() / "plain";
  make_template(plain);
  write_file(plain / "notes.txt", "kept");
  // Mode 0500, without write permission, is unlike what a newly created file usually gets. The
  // copy can match it just by carrying the permissions over.
  fs::permissions(plain / "notes.txt", fs::perms::owner_read | fs::perms::owner_exec);
  auto imported = import(plain);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(ids(*imported), Ids{"plain"});
  EXPECT_EQ(read_file(library() / "plain" / "notes.txt"), "kept");
  // The mask drops bits outside perms::all before the comparison.
  EXPECT_EQ(fs::status(library() / "plain" / "notes.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
  // The second draft is optional: the import rewrites it where it exists and must not create it
  // where it does not.
  EXPECT_FALSE(fs::exists(library() / "plain" / "preset_draft" / "template-2.tmp"));
  // The notes file is written even when there is nothing to warn about, with an empty list.
  EXPECT_EQ(Json::parse(read_file(library() / "plain" / "cover-import.json")), (Json{{"warnings", Json::array()}}));
  EXPECT_EQ((*imported)["templates"][0]["warnings"], Json::array());
  // The answer and the index on disk hold the same value, so callers need not read the library
  // again after an import.
  EXPECT_EQ(*imported, Json::parse(read_file(index())));
}

TEST_F(CoverImportTest, BothDraftsRewrittenWithOneWarningSet) {
  const fs::path source = root() / "两稿";
  write_file(source / "Resources" / "a.png", "a");
  Json draft = Json::parse(kImportDraft);
  // The first path uses the placeholder for the template's own folder and has a file behind it.
  // The second has no file but carries a resource_id, so it costs a warning where a plain missing
  // file would stop the import.
  draft["materials"]["videos"] = Json::array({Json{{"path", "##_draftpath_placeholder_##/Resources/a.png"}},
                                              Json{{"path", "gone.png"}, {"resource_id", "r"}}});
  write_file(source / kDraftName, to_compact(draft));
  write_file(source / "preset_draft" / "template-2.tmp", to_compact(draft));
  auto imported = import(source);
  ASSERT_TRUE(imported) << imported.error();
  const fs::path final_dir = library() / "两稿";
  for (const char* name : {"draft_content.json", "template-2.tmp"}) {
    SCOPED_TRACE(name);
    const std::string text = read_file(final_dir / "preset_draft" / name);
    const Json written = Json::parse(text);
    // The sources were written compact, so pretty output shows that the import wrote each draft
    // anew.
    EXPECT_EQ(text, to_pretty(written));
    // The path must name the final folder, although the rewriting happens before the rename. A
    // path into the staging folder would lead nowhere afterwards.
    EXPECT_EQ(written["materials"]["videos"][0]["path"], display_path(final_dir / "Resources" / "a.png"));
  }
  // Both drafts raise the same warning, yet it is recorded once.
  EXPECT_EQ(Json::parse(read_file(final_dir / "cover-import.json")),
            (Json{{"warnings", Json::array({"模板使用剪映内置资源；原缓存不存在时由剪映按资源标识解析。"})}}));
}

TEST_F(CoverImportTest, FailuresBeforeTheRenameChangeNothing) {
  // A template already in the library gives the later checks something that a failed import could
  // damage.
  make_template(library() / "kept");
  ASSERT_TRUE(ensure_cover_template_library(&app_));
  const std::string index_before = read_file(index());
  const fs::path broken = root() / "broken";
  // This picture has neither a file nor a resource_id, so nothing can stand in for it.
  write_file(broken / kDraftName, draft_with_picture("missing.png"));
  auto failed = import(broken);
  ASSERT_FALSE(failed);
  // The message shows the source with links resolved. Without canonical here, the test would fail
  // where the temporary folder is reached through a link.
  EXPECT_EQ(failed.error(), "封面模板缺少资源文件：" + display_path(fs::canonical(broken) / "missing.png"));
  EXPECT_EQ(entries(), Ids{"kept"});
  EXPECT_EQ(read_file(index()), index_before);
  // A broken template-2.tmp also stops the import before the rename.
  const fs::path second = root() / "second";
  // The main draft is valid, so the failure can come from the second one alone.
  make_template(second);
  write_file(second / "preset_draft" / "template-2.tmp", "{not json");
  auto bad_second = import(second);
  ASSERT_FALSE(bad_second);
  EXPECT_TRUE(bad_second.error().starts_with("封面模板 JSON 无效：")) << bad_second.error();
  EXPECT_EQ(entries(), Ids{"kept"});
  EXPECT_EQ(read_file(index()), index_before);
}

TEST_F(CoverImportTest, ADeletedIdIsNotReused) {
  const fs::path zip = zip_file("My Cover.zip", {stored(std::string(kDraftName), std::string(kImportDraft))});
  ASSERT_TRUE(import(zip));
  ASSERT_TRUE(delete_cover_template(&app_, "My_Cover"));
  // The folder goes too, so no directory stands in the way of the name. The number 2 then shows
  // that the index still counts a deleted id as taken.
  fs::remove_all(library() / "My_Cover");
  auto again = import(zip);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ids(*again), Ids{"My_Cover_2"});
}

TEST_F(CoverImportTest, AZipCannotCopyLocalFilesIn) {
  write_file(root() / "secret.png", "private");
  // The archive's draft points to an absolute path outside the archive, and a file exists there.
  const fs::path zip =
      zip_file("foreign.zip", {stored(std::string(kDraftName), draft_with_picture((root() / "secret.png").string()))});
  auto imported = import(zip);
  ASSERT_TRUE(imported) << imported.error();
  const Json draft = Json::parse(read_file(library() / "foreign" / kDraftName));
  // For an archive such a path stays as it was: the file is not copied, and no Resources folder
  // appears.
  EXPECT_EQ(draft["materials"]["videos"][0]["path"], (root() / "secret.png").string());
  EXPECT_FALSE(fs::exists(library() / "foreign" / "Resources"));

  // The user's own folder brings the same picture along.
  const fs::path mine = root() / "mine";
  write_file(mine / kDraftName, draft_with_picture((root() / "secret.png").string()));
  // The draft is the same, but the source is a folder on this machine, and here an outside file is
  // copied into the template.
  ASSERT_TRUE(import(mine));
  const Json copied = Json::parse(read_file(library() / "mine" / kDraftName));
  const std::string path = copied["materials"]["videos"][0]["path"];
  // The copy's file name is left open and just its folder is checked. The added slash keeps a
  // sibling such as "Resources2" from matching.
  EXPECT_TRUE(path.starts_with(display_path(library() / "mine" / "Resources") + "/")) << path;
  // Reading through the rewritten path checks the rewriting and the copy at once.
  EXPECT_EQ(read_file(path), "private");
}

TEST_F(CoverImportTest, AnOrdinaryArchiveFromPython) {
  const fs::path folder = root() / "made" / "标题封面";
  // A long run of one letter compresses well, so this entry exercises inflating, while the other
  // tests build theirs with `stored`.
  write_file(folder / "Resources" / "bg.png", std::string(100'000, 'p'));
  write_file(folder / kDraftName, draft_with_picture("Resources/bg.png"));
  const fs::path zip = root() / "标题封面.zip";
  // The names are taken relative to the parent, so the archive has one top folder, and rglob also
  // yields directories, which become entries of their own. The paths are passed as arguments and
  // not pasted into the script, so they need no quoting.
  const auto made = kanvo::testing::run_tool(
      "/usr/bin/env",
      {"python3", "-c",
       "import sys, zipfile, pathlib\n"
       "root = pathlib.Path(sys.argv[1])\n"
       "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    for p in sorted(root.rglob('*')):\n"
       "        z.write(p, p.relative_to(root.parent).as_posix())\n",
       folder.string(), zip.string()});
  // Stops with the tool's output if python3 is missing or the script fails, since the import would
  // then report a misleading read error.
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto imported = import(zip);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(ids(*imported), Ids{"标题封面"});
  const Json draft = Json::parse(read_file(library() / "标题封面" / kDraftName));
  // A relative path inside the archive becomes an absolute one in the library, unlike the outside
  // path in the test above.
  EXPECT_EQ(draft["materials"]["videos"][0]["path"], display_path(library() / "标题封面" / "Resources" / "bg.png"));
  EXPECT_EQ(read_file(library() / "标题封面" / "Resources" / "bg.png"), std::string(100'000, 'p'));
}

TEST_F(CoverImportTest, SeedingFromTheKit) {
  make_template(kit() / "cover-templates" / "A");
  make_template(kit() / "cover-templates" / "B c");
  // A kit folder without a draft is passed over, while a broken draft is an error, as the end of
  // this test shows.
  fs::create_directories(kit() / "cover-templates" / "not a template");
  auto first = ensure_cover_template_library(&app_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(ids(*first), (Ids{"A", "B_c"}));
  // Seeded covers get a notes file as imported ones do.
  EXPECT_TRUE(fs::is_regular_file(library() / "A" / "cover-import.json"));

  ASSERT_TRUE(delete_cover_template(&app_, "B_c"));
  auto later = ensure_cover_template_library(&app_);
  ASSERT_TRUE(later);
  // The kit still holds "B c", but a deleted cover must not return while the index remembers it.
  EXPECT_EQ(ids(*later), Ids{"A"});

  // Without the index the seeding runs again: only the missing folder comes back, and the
  // hidden list went with the index.
  write_file(library() / "B_c" / "mark", "untouched");
  fs::remove_all(library() / "A");
  fs::remove(index());
  auto reseeded = ensure_cover_template_library(&app_);
  ASSERT_TRUE(reseeded) << reseeded.error();
  // B_c is listed again with its mark intact, so the deletion had hidden the cover and left its
  // folder in place.
  EXPECT_EQ(ids(*reseeded), (Ids{"A", "B_c"}));
  EXPECT_EQ(read_file(library() / "B_c" / "mark"), "untouched");

  // A broken built-in stops the seeding with its message; no index is written.
  fs::remove(index());
  // A folder already in the library is not seeded again, so A has to go or the broken kit copy
  // would not be looked at.
  fs::remove_all(library() / "A");
  write_file(kit() / "cover-templates" / "A" / kDraftName, "{broken");
  auto failed = ensure_cover_template_library(&app_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("封面模板 JSON 无效：")) << failed.error();
  // Without an index the next call tries the seeding again, so a failure does not leave a
  // half-filled library that counts as complete.
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(CoverImportTest, TheRepositorySamplesSeedCleanly) {
  AppHandle shipped;
  // This handle takes the covers from the source tree, while the library is still written to the
  // test's own data folder.
  shipped.resource_dir = fs::path(KANVO_SOURCE_DIR);
  auto library = ensure_cover_template_library(&shipped);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ((*library)["warnings"], Json::array());
  // The count follows the samples in the repository. Adding or removing one means changing this
  // number and the total in the last test.
  ASSERT_EQ((*library)["templates"].size(), 2u);
  for (const auto& cover : (*library)["templates"]) {
    SCOPED_TRACE(cover["template_id"].get<std::string>());
    EXPECT_EQ(cover["warnings"], Json::array());
    // A sample must bring a preview picture, although an import accepts a template without one.
    EXPECT_FALSE(cover["preview_path"].is_null());
    EXPECT_FALSE(cover["groups"].empty());
  }
}

TEST_F(CoverImportTest, AnImportHoldsTheLibraryUntilItIsDone) {
  const fs::path zip = zip_file("Waiting.zip", {stored(std::string(kDraftName), std::string(kImportDraft))});
  // Done before the hook is set, so this refresh is not counted below.
  ASSERT_TRUE(ensure_cover_template_library(&app_));
  std::promise<void> entered;
  std::promise<void> release;
  // The hook gets its own copy of the shared future. A plain future can only be moved, and a
  // callable stored in a std::function has to be copyable.
  auto released = release.get_future().share();
  std::atomic<int> refreshes{0};
  // The import refreshes twice: once making sure of the library, once after the rename.
  set_cover_refresh_hook_for_testing([&, released] {
    // The test is for exactly 2. The listing thread may refresh a third time, and setting the
    // promise again would throw. The counter is atomic because both threads reach the hook.
    if (++refreshes == 2) {
      entered.set_value();
      released.wait();
    }
  });
  auto importing = std::async(std::launch::async, [&] { return import(zip); });
  // Once this returns, the import stands inside its second refresh and holds the library. Starting
  // the listing earlier would leave open which of the two comes first.
  entered.get_future().wait();
  std::atomic<bool> listed{false};
  auto listing = std::async(std::launch::async, [&] {
    auto answer = ensure_cover_template_library(&app_);
    listed = true;
    return answer;
  });
  // Gives the listing time to finish if nothing held it back. A slow thread cannot make the check
  // below fail, since `listed` would still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(listed);
  // Must come before the two get calls; otherwise the import would wait for the release and this
  // thread for the import.
  release.set_value();
  const auto imported = importing.get();
  const auto library = listing.get();
  ASSERT_TRUE(imported && library);
  // The waiting call sees the finished import, not the state from before it.
  EXPECT_EQ(ids(*library), Ids{"Waiting"});
}

TEST_F(CoverImportTest, TheCommandThroughTheDispatcherAndForANewUser) {
  bridge::CommandRegistry registry;
  register_all_commands(registry);
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app_, {}});
  const fs::path zip = zip_file("Fixture.zip", {stored(std::string(kDraftName), std::string(kImportDraft))});
  auto imported = dispatcher.call("import_cover_template", Json{{"path", zip.string()}});
  ASSERT_TRUE(imported.resolved) << imported.message;
  EXPECT_EQ(ids(Json::parse(imported.json)), Ids{"Fixture"});
  // Without its argument the command is refused, and the message has to name the missing key.
  auto refused = dispatcher.call("import_cover_template", Json::object());
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.message.find("path"), std::string::npos) << refused.message;

  // The exception is thrown in the middle of the library work. It has to come back as an error
  // reply and not escape from the dispatcher.
  set_cover_refresh_hook_for_testing([] { throw std::runtime_error("pool worker gone"); });
  auto died = dispatcher.call("import_cover_template", Json{{"path", zip.string()}});
  set_cover_refresh_hook_for_testing({});
  EXPECT_FALSE(died.resolved);
  EXPECT_TRUE(died.message.starts_with("封面模板导入任务中断：")) << died.message;
  // The throw happened while the library was held, so the lock is put back to a fresh state, as
  // TearDown does.
  reset_cover_library_lock_for_testing();

  // A new user: kanvo-invoke on a fresh data folder, with the repository's sample covers.
  fs::remove_all(library());
  // The tool is a separate process: neither the hook nor app_ reaches it, and it finds the
  // built-in covers by itself. The library was removed first, so the id is plain "Fixture" without
  // a number.
  const auto run = kanvo::testing::run_tool(KANVO_INVOKE_PATH, {"import_cover_template", to_compact(Json{{"path", zip.string()}})});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // A second process lists the library, so the import must have reached the disk.
  const auto listed = kanvo::testing::run_tool(KANVO_INVOKE_PATH, {"get_cover_template_library", "{}"});
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const Ids all = ids(Json::parse(listed.output));
  // The two sample covers plus the imported one. Their order is left open here.
  EXPECT_EQ(all.size(), 3u);
  EXPECT_NE(std::find(all.begin(), all.end(), "Fixture"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Kanvo样例-单行标题"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Kanvo样例-标题副标题"), all.end());
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
