// Template folder packing: input resolution, the resource root, the copy, the archive (read
// back with Python's zipfile and Debian's unzip), replacement of an old archive and the limits
// of the classic ZIP format; the command through the dispatcher and kanvo-invoke.
#include "template_packs/template_pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/json.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/run_tool.h"
#include "support/skip.h"
#include "support/temp_app_dir.h"
#include "template_packs/commands.h"
#include "template_packs/pack_tree.h"
#include "zip/writer.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUnzip = "/usr/bin/unzip";

// KANVO_SOURCE_DIR is fixed when the test is built, so the script is read from the source tree and
// that tree has to be present when the test runs.
fs::path dump_script() { return fs::path(KANVO_SOURCE_DIR) / "tests" / "template_packs" / "zip_dump.py"; }

// The archive as Python's zipfile reads it; fails the test when it cannot.
Json python_listing(const fs::path& archive) {
  const auto run = kanvo::testing::run_tool(kPython, {dump_script().string(), archive.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto parsed = parse_json(run.output);
  EXPECT_TRUE(parsed.has_value()) << run.output;
  // The ASSERT macros need a void function, so this helper records its failures with EXPECT and
  // still has to return something: an empty object takes the place of output that did not parse.
  return parsed ? *parsed : Json::object();
}

// A set hides duplicates and order. A test that cares about doubled entries has to compare the
// size of the listing as well.
std::set<std::string> names_of(const Json& listing) {
  std::set<std::string> names;
  for (const auto& e : listing["entries"]) names.insert(e["name"].get<std::string>());
  return names;
}

// Gives files and folders alike, relative to dir. A folder that does not exist gives the same
// empty list as an empty one, so callers can use it for "nothing was written". The result is
// sorted because directory iteration has no fixed order.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Templates go below root()/w and the archive appears beside its template, so a listing of work()
// shows both an unwanted change to the template and a temporary file left next to the archive.
class TemplatePackTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The output hook and the ZIP limits live outside the fixture object. They are put back here
  // because a failed ASSERT leaves a test early but still runs TearDown; otherwise the next test
  // would inherit them.
  void TearDown() override {
    set_pack_zip_output_for_testing({});
    zip::set_classic_limits_for_testing(0, 0);
    TempAppDirTest::TearDown();
  }

  fs::path work() const { return root() / "w"; }
  // Spelled out here and not asked of the packer, so moving the work root means changing this path
  // too; otherwise expect_no_run_folder would look at a folder that is not used and pass.
  fs::path pack_temp() const { return app_data() / "template-tests" / "pack-temp"; }

  // A template folder holding the draft and the given files (relative path -> bytes).
  fs::path make_template(const fs::path& dir, const std::string& draft,
                         const std::map<std::string, std::string>& files = {}) {
    // No folder is created first: the helpers here rely on write_file to make the missing parents.
    write_file(dir / "preset_draft" / "draft_content.json", draft);
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
    return dir;
  }

  Result<Json> pack(const fs::path& path) { return pack_template_folder({path.string()}); }

  // Nothing of a run is left: no run folder under the work root.
  void expect_no_run_folder() const { EXPECT_EQ(files_below(pack_temp()), std::vector<std::string>{}); }
};

TEST_F(TemplatePackTest, RefusesBadInputBeforeWritingAnything) {
  const fs::path good = make_template(work() / "good", "{}");
  // The draft here is valid, so the ".." inside the folder name is the one thing left to refuse.
  make_template(work() / "a..b", "{}");
  write_file(work() / "file.zip", "PK");
  write_file(work() / "notes.txt", "x");
  fs::create_directories(work() / "empty");
  // A path that ends in draft_content.json can stand for the template above it, but a folder of
  // that name is taken as the template itself and then lacks a draft.
  fs::create_directories(work() / "draft_content.json");
  fs::create_directories(work() / "folder_draft" / "preset_draft" / "draft_content.json");
  // The byte 0xFF cannot occur in UTF-8, while the JSON around it is complete. The refusal
  // therefore has to come from reading the text, not from parsing it; the next template is the
  // reverse, valid text that is cut off.
  make_template(work() / "bad_utf8", std::string("{\"a\":\"\xff\"}"));
  make_template(work() / "not_json", "{\"a\":");
  // Exists for the "sub/.." case. That path resolves to a good template, yet its last component
  // gives no name for an archive, so it is refused.
  fs::create_directories(good / "sub");

  const std::string invalid = "请选择有效的模板文件夹。";
  const std::string no_draft = "模板文件夹中缺少 preset_draft/draft_content.json。";
  struct Case {
    std::string name;
    std::string path;
    std::string message;  // a prefix for the read and parse failures
  };
  const std::vector<Case> cases = {
      {"empty", "", invalid},
      {"blank in quotes", " \"  \" ", invalid},
      {"missing", (work() / "missing").string(), invalid},
      {"zip file", (work() / "file.zip").string(), invalid},
      {"other file", (work() / "notes.txt").string(), invalid},
      {"root", "/", invalid},
      {"ends in dot-dot", (good / "sub" / "..").string(), invalid},
      {"no draft", (work() / "empty").string(), no_draft},
      {"folder named draft_content.json", (work() / "draft_content.json").string(), no_draft},
      {"draft is a folder", (work() / "folder_draft").string(), no_draft},
      {"draft not UTF-8", (work() / "bad_utf8").string(), "读取 draft_content.json 失败："},
      {"draft not JSON", (work() / "not_json").string(), "解析 draft_content.json 失败："},
      {"name holding dot-dot", (work() / "a..b").string(), "template名称无效。"},
  };
  for (const Case& c : cases) {
    auto result = pack_template_folder({c.path});
    ASSERT_FALSE(result.has_value()) << c.name;
    // The read and parse messages go on with a detail after the colon, so the comparison is by
    // prefix for the whole table.
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
    // Checked after each case and not once at the end, so a failure names the input that got as
    // far as creating the work root.
    EXPECT_FALSE(fs::exists(app_data() / "template-tests")) << c.name;
  }
  // The dot-dot case pointed at this template, so its folder must hold just what the setup put
  // there.
  EXPECT_EQ(files_below(work() / "good"), (std::vector<std::string>{"preset_draft", "preset_draft/draft_content.json", "sub"}));
  EXPECT_FALSE(fs::exists(work() / "good.zip"));
  EXPECT_FALSE(fs::exists(work() / "a..b.zip"));
}

TEST_F(TemplatePackTest, PathSpellingsNameTheSameTemplate) {
  const fs::path tpl = make_template(work() / "tpl", R"({"a":"x"})", {{"notes.txt", "n"}});
  // Blanks, nested quotes, trailing slashes and dots are peeled off. The last spelling names the
  // draft file, and the template is then two levels up: tpl/preset_draft/draft_content.json gives
  // tpl.
  const std::vector<std::string> spellings = {
      tpl.string(),
      "  \"'" + tpl.string() + "'\"  ",
      tpl.string() + "/",
      tpl.string() + "/.",
      tpl.string() + "//./",
      (tpl / "preset_draft" / "draft_content.json").string(),
  };
  for (const std::string& spelling : spellings) {
    // Without this the archive of the previous spelling could satisfy the checks below. On the
    // first round there is nothing to remove, which fs::remove does not treat as an error.
    fs::remove(work() / "tpl.zip");
    auto result = pack_template_folder({spelling});
    ASSERT_TRUE(result.has_value()) << spelling << ": " << result.error();
    EXPECT_EQ((*result)["preset_dir"], display_path(tpl)) << spelling;
    EXPECT_EQ((*result)["zip_path"], display_path(work() / "tpl.zip")) << spelling;
    EXPECT_EQ(names_of(python_listing(work() / "tpl.zip")),
              (std::set<std::string>{"tpl/notes.txt", "tpl/preset_draft/draft_content.json"}))
        << spelling;
    // A path with a trailing slash has an empty last component, so adding ".zip" to it unchanged
    // would put the archive inside the template as tpl/.zip.
    EXPECT_FALSE(fs::exists(tpl / ".zip")) << spelling;
  }
}

// The root is the folder called Combination, in upper or lower case, that the template is or lies
// in. Without one it is the grandparent: for d/a/new_test1 the parent is a and the root is d.
TEST_F(TemplatePackTest, FindsTheResourceRoot) {
  const fs::path d = work() / "d";
  fs::create_directories(d / "Combination" / "Presets" / "new_test1");
  fs::create_directories(d / "a" / "new_test1");
  // A second folder beside Combination that differs in case alone, which needs a case-sensitive
  // file system. The root must keep the spelling found on disk.
  fs::create_directories(d / "COMBINATION" / "p" / "t");
  fs::create_directories(d / "links");
  // The path links/presets/new_test1 has no Combination component as written; one appears once the
  // link is resolved.
  fs::create_symlink(d / "Combination" / "Presets", d / "links" / "presets");
  struct Case {
    fs::path template_dir;
    fs::path root;
  };
  // The last row is the edge at the top of the tree: /t has no folder above its parent, so the
  // template itself comes back.
  const std::vector<Case> cases = {
      {d / "Combination" / "Presets" / "new_test1", fs::canonical(d / "Combination")},
      {d / "a" / "new_test1", d},
      {d / "COMBINATION" / "p" / "t", fs::canonical(d / "COMBINATION")},
      {d / "Combination", fs::canonical(d / "Combination")},
      // Through a link the canonical path still passes the Combination folder.
      {d / "links" / "presets" / "new_test1", fs::canonical(d / "Combination")},
      // A folder that does not resolve falls back to the grandparent as given.
      {d / "nowhere" / "x" / "t", d / "nowhere"},
      {"/t", "/t"},
  };
  for (const Case& c : cases) EXPECT_EQ(pack_resource_root(c.template_dir), c.root) << c.template_dir;
}

TEST_F(TemplatePackTest, PacksTheResourcesTheDraftNames) {
  const fs::path combination = work() / "d" / "Combination";
  write_file(combination / "Resources" / "audio" / "a.mp3", "sound");
  write_file(combination / "Resources" / "img" / "b.png", "picture");
  // Bait for the reference Resources/../evil.png. If the ".." were dropped instead of the
  // reference being refused, this file would be found and packed.
  write_file(combination / "Resources" / "evil.png", "outside");
  fs::create_directories(combination / "Resources" / "folder");
  // Six references make four distinct ones: audio/a.mp3, img/b.png, folder and gone.png. The query
  // "?v=2" is cut off, IMG/B.PNG is the same file as img/b.png because case is ignored, and the
  // one with ".." is not counted at all.
  const Json draft = {
      {"materials",
       {{"audios", {{{"path", "/Users/u/Combination/Resources/audio/a.mp3"}}}},
        {"images", {{{"path", "C:\\u\\Combination\\Resources\\img\\b.png?v=2"}}, {{"path", "/x/Resources/IMG/B.PNG"}}}},
        {"other", {"/x/Resources/../evil.png", "/x/Resources/folder", "/x/Resources/gone.png"}}}},
  };
  const fs::path tpl = make_template(combination / "Presets" / "tpl", to_compact(draft));
  auto result = pack(tpl);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Missing resources do not fail the call. The archive is written, and ok and message tell the
  // user to look at the report.
  EXPECT_EQ((*result)["ok"], false);
  EXPECT_EQ((*result)["message"], "模板 zip 已生成，但有资源缺失，请检查报告。");
  EXPECT_EQ((*result)["resource_root"], display_path(fs::canonical(combination) / "Resources"));
  EXPECT_EQ((*result)["resource_ref_count"], 4);
  EXPECT_EQ((*result)["copied_resource_count"], 2);
  // Two of the four references were copied, and the other two are listed relative to Resources.
  // The folder exists on disk but is no file, so it counts as missing like gone.png.
  EXPECT_EQ((*result)["missing_resources"], (Json{"folder", "gone.png"}));
  EXPECT_EQ((*result)["zip_path"], display_path(combination / "Presets" / "tpl.zip"));

  const Json listing = python_listing(combination / "Presets" / "tpl.zip");
  EXPECT_EQ(names_of(listing), (std::set<std::string>{"tpl/preset_draft/draft_content.json", "tpl/Resources/audio/a.mp3",
                                                      "tpl/Resources/img/b.png"}));
  for (const auto& e : listing["entries"]) {
    if (e["name"] == "tpl/Resources/img/b.png") {
      // The name and the hash together show that the Windows path with its query led to the right
      // file and that the query did not reach the stored name.
      EXPECT_EQ(e["sha256"], sha256_hex("picture"));
    }
  }

  // Without references: counts 0 and ok.
  const fs::path plain = make_template(work() / "plain" / "tpl2", R"({"text":"no resources here"})");
  auto quiet = pack(plain);
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ((*quiet)["ok"], true);
  EXPECT_EQ((*quiet)["message"], "模板 zip 已生成。");
  EXPECT_EQ((*quiet)["resource_ref_count"], 0);
  EXPECT_EQ((*quiet)["copied_resource_count"], 0);
  EXPECT_EQ((*quiet)["missing_resources"], Json::array());
  // No Combination folder here, so the root is the grandparent of plain/tpl2, which is work(). The
  // Resources folder is reported although it does not exist.
  EXPECT_EQ((*quiet)["resource_root"], display_path(work() / "Resources"));
}

TEST_F(TemplatePackTest, ArchiveReadsBackWithOutsideReaders) {
  // The contents say what should happen to each file. The .git and .SVN folders and names ending
  // in .zip are left out whatever their case, while __pycache__ is matched exactly, so __PYCACHE__
  // stays. A .gitignore is a file of its own and stays too. The 70004-byte file ends in a
  // different text, so a lost tail would change its hash.
  const std::map<std::string, std::string> files = {
      {"字幕/说明.txt", "中文内容"},
      {"sub/deep/data.bin", std::string(70000, 'z') + "tail"},
      {"__PYCACHE__/kept.txt", "kept"},
      {".git/config", "skip"},
      {"sub/.SVN/entries", "skip"},
      {"__pycache__/x.pyc", "skip"},
      {"old.ZIP", "skip"},
      {"sub/inner.zip", "skip"},
      {".gitignore", "kept"},
  };
  const fs::path tpl = make_template(work() / "tpl", R"({"a":1})", files);
  // Empty folders leave no trace: the archive holds file entries only, as the entry count below
  // shows.
  fs::create_directories(tpl / "empty" / "deeper");
  // The two clock readings enclose the moment the packer takes its time stamp, so the stamp can be
  // checked without knowing it exactly.
  const auto before = std::chrono::system_clock::now();
  auto result = pack(tpl);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_no_run_folder();

  const fs::path archive = work() / "tpl.zip";
  const Json listing = python_listing(archive);
  EXPECT_EQ(listing["zip64_end"], false);
  std::map<std::string, std::string> expected = {{"tpl/preset_draft/draft_content.json", R"({"a":1})"},
                                                 {"tpl/字幕/说明.txt", "中文内容"},
                                                 {"tpl/sub/deep/data.bin", files.at("sub/deep/data.bin")},
                                                 {"tpl/__PYCACHE__/kept.txt", "kept"},
                                                 {"tpl/.gitignore", "kept"}};
  ASSERT_EQ(listing["entries"].size(), expected.size()) << listing.dump();
  // The DOS time of the moment writing began, in UTC, at its two-second grain.
  auto dos_fields = [](std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    // DOS time stores the seconds halved, so an odd second is lost: 37 / 2 * 2 gives 36. The clock
    // readings are rounded the same way before they are compared.
    return Json{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2};
  };
  const Json earliest = dos_fields(before);
  const Json latest = dos_fields(after);
  for (const auto& e : listing["entries"]) {
    const std::string name = e["name"];
    ASSERT_TRUE(expected.contains(name)) << name;
    EXPECT_TRUE(name.starts_with("tpl/")) << name;
    EXPECT_EQ(e["is_dir"], false) << name;
    EXPECT_EQ(e["method"], 8) << name;
    // System 3 is Unix. It tells readers that the upper 16 bits of the external attributes are a
    // file mode, which the next check relies on: 0100644 is a regular file with mode 0644.
    EXPECT_EQ(e["create_system"], 3) << name;
    EXPECT_EQ(e["external_attr"].get<std::uint32_t>(), 0100644u << 16) << name;
    EXPECT_EQ(e["extra_hex"], "") << name;
    // Either value may be right, because the two-second step can fall between the two readings:
    // 12:00:03 rounds to 02 and 12:00:04 to 04.
    EXPECT_TRUE(e["date_time"] == earliest || e["date_time"] == latest) << name << " " << e["date_time"];
    // Bit 11 marks a name as UTF-8. It must be set for the Chinese name and stay clear for the
    // plain ASCII ones.
    EXPECT_EQ((e["flag_bits"].get<int>() & 0x800) != 0, name.find("字幕") != std::string::npos) << name;
    EXPECT_EQ(e["sha256"], sha256_hex(expected[name])) << name;
  }

  // Debian's unzip: the archive tests clean and lists regular files of mode 0644, deflated.
  const auto tested = kanvo::testing::run_tool(kUnzip, {"-tq", archive.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
  const auto info = kanvo::testing::run_tool(kUnzip, {"-Z", archive.string()});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  std::size_t lines = 0;
  // Splits the listing by hand. A last line without a newline ends at the end of the text, and
  // start then lies past it, which stops the loop.
  for (std::size_t start = 0; start < info.output.size();) {
    std::size_t end = info.output.find('\n', start);
    if (end == std::string::npos) end = info.output.size();
    const std::string line = info.output.substr(start, end - start);
    start = end + 1;
    // The heading and the totals that unzip prints around the entries do not contain " tpl/" and
    // are passed over.
    if (line.find(" tpl/") == std::string::npos) continue;
    ++lines;
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    // "defN" is how unzip shows deflate at its normal level.
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
  }
  EXPECT_EQ(lines, expected.size()) << info.output;
}

TEST_F(TemplatePackTest, ReplacesAnOldZipOnlyWithACompleteOne) {
  const fs::path tpl = make_template(work() / "tpl", "{}", {{"a.txt", "first"}});
  ASSERT_TRUE(pack(tpl).has_value());
  write_file(tpl / "a.txt", "second");
  ASSERT_TRUE(pack(tpl).has_value());
  const Json listing = python_listing(work() / "tpl.zip");
  for (const auto& e : listing["entries"]) {
    if (e["name"] == "tpl/a.txt") {
      EXPECT_EQ(e["sha256"], sha256_hex("second"));
    }
  }
  // The exact bytes of the good archive, to prove after the failed run that it was not touched.
  const std::string good = read_file(work() / "tpl.zip");

  // A write failure through the writer's output: the old archive stays, no temporary is left.
  set_pack_zip_output_for_testing([](zip::File, const fs::path& temp) {
    // The writer gets a read-only descriptor of the same temporary file instead of the one it was
    // given. The file exists, but writing to it fails, as it might on a full disk.
    return zip::File(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  });
  write_file(tpl / "a.txt", "third");
  auto failed = pack(tpl);
  // Taken back at once and not left to TearDown, because the packs further down in this test have
  // to write normally.
  set_pack_zip_output_for_testing({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("写入 zip 文件失败：")) << failed.error();
  EXPECT_EQ(read_file(work() / "tpl.zip"), good);
  // The whole listing is compared, hidden names included, so a temporary file left beside the
  // archive would show up here.
  EXPECT_EQ(files_below(work()), (std::vector<std::string>{"tpl", "tpl.zip", "tpl/a.txt", "tpl/preset_draft",
                                                           "tpl/preset_draft/draft_content.json"}));
  expect_no_run_folder();

  // The whole name takes ".zip": My.Preset never touches a My.zip beside it.
  const fs::path dotted = make_template(work() / "My.Preset", "{}");
  write_file(work() / "My.zip", "the user's own archive");
  auto named = pack(dotted);
  ASSERT_TRUE(named.has_value()) << named.error();
  // Replacing the extension instead of appending to the name would turn My.Preset into My.zip and
  // overwrite the file next to it.
  EXPECT_EQ((*named)["zip_path"], display_path(work() / "My.Preset.zip"));
  EXPECT_EQ(read_file(work() / "My.zip"), "the user's own archive");
  EXPECT_EQ(names_of(python_listing(work() / "My.Preset.zip")), std::set<std::string>{"My.Preset/preset_draft/draft_content.json"});

  // A folder at the ZIP path is never removed.
  const fs::path other = make_template(work() / "other", "{}");
  // Makes other.zip a folder with a file in it, so the final step of putting the archive in place
  // cannot succeed without deleting the user's data.
  write_file(work() / "other.zip" / "keep.txt", "keep");
  auto blocked = pack(other);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("覆盖旧 zip 失败：")) << blocked.error();
  EXPECT_EQ(read_file(work() / "other.zip" / "keep.txt"), "keep");
  for (const auto& entry : fs::directory_iterator(work())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kanvo-zip-")) << entry.path();
  }
  expect_no_run_folder();
  EXPECT_TRUE(fs::is_directory(pack_temp()));  // the work root itself stays
}

TEST_F(TemplatePackTest, ClassicZipLimitsEndWithTheStepMessage) {
  struct Case {
    std::string name;
    std::uint64_t max_size;
    std::uint64_t max_entries;
    std::string message;
  };
  // A limit of 0 leaves the normal one in force, so each row tests one limit. Size is noticed
  // while a file is being compressed, the number of entries while the archive is written, hence
  // the two messages.
  const std::vector<Case> cases = {
      {"entry too large", 1000, 0, "压缩文件失败："},
      {"too many entries", 0, 3, "写入 zip 文件失败："},
  };
  for (const Case& c : cases) {
    // Four files with the draft: one of 2000 bytes breaks the size limit of 1000, and four entries
    // break the limit of 3.
    const fs::path tpl = make_template(work() / c.name, "{}", {{"a.bin", std::string(2000, 'a')}, {"b", "b"}, {"c", "c"}});
    zip::set_classic_limits_for_testing(c.max_size, c.max_entries);
    auto result = pack(tpl);
    // Reset before the checks, so the low limits apply to this one pack even if a check ends the
    // test.
    zip::set_classic_limits_for_testing(0, 0);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
    EXPECT_FALSE(fs::exists(work() / (c.name + ".zip"))) << c.name;
    expect_no_run_folder();
  }
  for (const auto& entry : fs::directory_iterator(work())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kanvo-zip-")) << entry.path();
  }
}

TEST_F(TemplatePackTest, LinkLoopsAndTheDataFolderAreNotCopiedAgain) {
  const fs::path tpl = make_template(work() / "tpl", "{}", {{"sub/a.txt", "a"}});
  // A relative link is resolved from the folder it lies in, so this one leads from sub back to tpl
  // and would repeat the tree without end if followed blindly.
  fs::create_symlink("..", tpl / "sub" / "loop");
  fs::create_symlink(tpl / "sub", tpl / "again");
  fs::create_symlink(tpl / "nothing", tpl / "dangling");
  auto result = pack(tpl);
  ASSERT_TRUE(result.has_value()) << result.error();
  const Json listing = python_listing(work() / "tpl.zip");
  // The two entries are the draft and a.txt. The file can be reached through sub or through the
  // link again, and whichever is visited first may give the name, so just the draft's name is
  // checked.
  EXPECT_EQ(listing["entries"].size(), 2u) << listing.dump();
  EXPECT_EQ(names_of(listing).size(), 2u);
  EXPECT_TRUE(names_of(listing).contains("tpl/preset_draft/draft_content.json"));

  // A template that holds the application data folder (and so the work root).
  const fs::path holder = local_app_data();
  make_template(holder, "{}", {{"own.txt", "own"}});
  // Lies beside the work root, not in it. It must be packed, which shows that pack-temp alone is
  // left out and not the whole template-tests folder.
  write_file(app_data() / "template-tests" / "reports" / "r.json", "{}");
  auto held = pack(holder);
  ASSERT_TRUE(held.has_value()) << held.error();
  const std::string base = holder.filename().string();
  const std::set<std::string> names = names_of(python_listing(holder.parent_path() / (base + ".zip")));
  EXPECT_TRUE(names.contains(base + "/own.txt"));
  EXPECT_TRUE(names.contains(base + "/com.molan.tevani/template-tests/reports/r.json"));
  // The run folder is inside the tree being copied here. If it were not left out, the copy would
  // take in its own output.
  for (const std::string& name : names) EXPECT_EQ(name.find("pack-temp"), std::string::npos) << name;
}

// The command's argument through the bridge: an object or a one-element array.
TEST_F(TemplatePackTest, CommandThroughTheDispatcherAndKanvoInvoke) {
  const fs::path tpl = make_template(work() / "tpl", "{}");
  // The dispatcher is built on the registry, the runtime and a pointer to the app, so these are
  // declared before it and outlive it.
  bridge::CommandRegistry registry;
  register_template_packs_commands(registry, {.official_base_url = "https://kanvo.molan.app"});
  AppHandle app;
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});

  // The extra key in the object is ignored, but the array must have exactly one element, as the
  // refusals below show.
  for (const Json& input : {Json{{"presetDir", tpl.string()}, {"other", 1}}, Json::array({tpl.string()})}) {
    fs::remove(work() / "tpl.zip");
    const auto answer = dispatcher.call("pack_template_folder", Json{{"input", input}});
    ASSERT_TRUE(answer.resolved) << answer.message;
    const Json result = parse_json(answer.json).value();
    EXPECT_EQ(result["zip_path"], display_path(work() / "tpl.zip"));
    EXPECT_TRUE(fs::is_regular_file(work() / "tpl.zip"));
  }
  fs::remove(work() / "tpl.zip");
  // The accepted calls have created the work root. It is removed so that its absence after the
  // refusals proves that they stopped before packing.
  fs::remove_all(app_data() / "template-tests");
  for (const Json& input : {Json::array({tpl.string(), "x"}), Json{{"presetDir", 3}}, Json::object(), Json("x")}) {
    const auto refused = dispatcher.call("pack_template_folder", Json{{"input", input}});
    EXPECT_FALSE(refused.resolved) << input.dump();
    EXPECT_NE(refused.message.find("input"), std::string::npos) << refused.message;
  }
  EXPECT_FALSE(fs::exists(work() / "tpl.zip"));
  EXPECT_FALSE(fs::exists(app_data() / "template-tests"));

  for (const Json& input : {Json{{"presetDir", tpl.string()}}, Json::array({tpl.string()})}) {
    fs::remove(work() / "tpl.zip");
    // The same two forms in a separate process: the arguments travel as one JSON text on the
    // command line, and the answer comes back as JSON on the output.
    const auto run = kanvo::testing::run_tool(KANVO_INVOKE_PATH, {"pack_template_folder", to_compact(Json{{"input", input}})});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Json result = parse_json(run.output).value();
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["zip_path"], display_path(work() / "tpl.zip"));
  }
  const auto refused = kanvo::testing::run_tool(
      KANVO_INVOKE_PATH, {"pack_template_folder", to_compact(Json{{"input", Json::array({tpl.string(), "x"})}})});
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
}

}  // namespace
}  // namespace kanvo::template_packs
