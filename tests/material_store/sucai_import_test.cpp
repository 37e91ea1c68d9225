/*
 * Exercises the import that turns files and folders named by the user into pending source rows of
 * a library. A call checks its arguments, collects media files from each source, compares path
 * fingerprints with those already known and then writes the rows together with the library's new
 * timestamp. The tests build real files below media_, run the import directly, through the
 * dispatcher or through the command-line tool, and compare the JSON answer with the stored rows.
 * Hooks let a test step in between reading the fingerprints and writing, or make a folder listing
 * fail; TearDown clears them.
 */
#include "material_store/sucai_import.h"

#include <barrier>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "material_store/commands.h"
#include "material_store/sucai_db.h"
#include "support/run_tool.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::SucaiSkillStandIn;

// One stored source row, with fields in the order of the SELECT in rows(), which fills it by
// position. A change to either must be made in both.
struct SourceRow {
  std::string id;
  std::string original_path;
  std::string file_name;
  std::string type;
  std::string status;
  std::string error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

class SucaiImportTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    // The clock reads clock_ on each call, so a test can move time forward by changing the field;
    // adding 10 moves stored times by 10'000'000 microseconds.
    set_clock_for_testing([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock_)); });
    EXPECT_TRUE(open_sucai_db().has_value());
    skill_.emplace(sucai_db_path());
    // The timestamp 5 is far from anything the clock yields, so a library still showing 5 was not
    // written to.
    skill_->add_library({.id = "lib_001", .name = "旅行", .root_path = "/libs/travel", .updated_at = 5});
    media_ = root() / "media";
    fs::create_directories(media_);
  }
  void TearDown() override {
    // Hooks outlive a test unless cleared, and some capture the fixture or locals of the test
    // body, which would dangle in the next test.
    set_sucai_import_hooks_for_testing({});
    StoreCommandTest::TearDown();
  }

  // An empty file below the media folder.
  fs::path touch(const std::string& relative) {
    const fs::path path = media_ / relative;
    testing::write_file(path, "");
    return path;
  }

  // Returns the raw result, for tests that expect a failure or run on a second thread; imported()
  // is for calls that must succeed.
  Result<Json> import(const std::vector<std::string>& sources, std::string_view library = "lib_001") {
    return import_sucai_materials_blocking(library, sources);
  }

  // A failure is recorded without stopping the test, and the caller then goes on with a null JSON
  // value.
  Json imported(const std::vector<std::string>& sources) {
    auto result = import(sources);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(Json());
  }

  // Keeps the order of the entries, so comparisons check the sequence of files as well as their
  // names.
  static std::vector<std::string> sources_of(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["source"].get<std::string>());
    return out;
  }

  // Ids are text, and their zero padding makes this text order match the order in which numbers
  // were given out.
  std::vector<SourceRow> rows() {
    auto select = skill_->db().prepare(
        "SELECT id, original_path, file_name, type, status, error_message, created_at, updated_at "
        "FROM source_materials ORDER BY id");
    EXPECT_TRUE(select.has_value());
    std::vector<SourceRow> out;
    while (select->step().value_or(false)) {
      out.push_back({select->column_text(0), select->column_text(1), select->column_text(2), select->column_text(3),
                     select->column_text(4), select->column_text(5), select->column_int64(6),
                     select->column_int64(7)});
    }
    return out;
  }

  std::int64_t library_updated_at() {
    return skill_->count("SELECT updated_at FROM libraries WHERE id = 'lib_001'");
  }

  // The text form of a path below the media folder, as the import takes it for a source and
  // reports it back.
  std::string m(const std::string& relative) const { return display_path(media_ / relative); }

  std::int64_t clock_ = 1'700'000'000;
  fs::path media_;
  std::optional<SucaiSkillStandIn> skill_;
};

// The files need not exist, since only the name is looked at. A leading dot does not start an
// extension, so .mp4 has no type while ._clip.mov is a video. Case is ignored, and only the last
// extension counts, so a.mp4.txt is not media.
TEST_F(SucaiImportTest, MediaTypesComeFromTheExtensionAlone) {
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", "video"},    {"CLIP.MP4", "video"}, {"._clip.mov", "video"}, {"a.Mpeg", "video"},
      {"x.3gp", "video"},       {"a.jpeg", "image"},   {"a.TIFF", "image"},     {"a.webp", "image"},
      {".mp4", std::nullopt},   {"mp4", std::nullopt}, {"a.txt", std::nullopt}, {"a.mp4.txt", std::nullopt},
      {"a.", std::nullopt},     {"a.m p4", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sucai_media_type(fs::path("/x") / c.name), c.type) << c.name;
  }
}

// Upper case and backslashes are folded before hashing, so three spellings give one fingerprint,
// but a trailing space still counts. The length is 5 characters for "path:" plus 64 hex digits, 69
// in total.
TEST_F(SucaiImportTest, FingerprintHashesTheFoldedPathText) {
  // python3: hashlib.sha256(b"/users/a/clip.mp4").hexdigest()
  const std::string expected = "path:a3851bd7ed5738a5f4dbaea933e4621bc2d521a69c7e8af2002a8b244e0859df";
  EXPECT_EQ(sucai_fingerprint("/Users/A/Clip.MP4"), expected);
  EXPECT_EQ(sucai_fingerprint("/Users\\A\\Clip.MP4"), expected);
  EXPECT_EQ(sucai_fingerprint("/users/a/clip.mp4"), expected);
  EXPECT_NE(sucai_fingerprint("/users/a/clip.mp4 "), expected);
  EXPECT_EQ(expected.size(), 69u);
}

// lib_001 has four rows here but two known fingerprints: fp:material appears in both tables, and
// the blank one of mat_002 is left out. Recording the blank would make files without a fingerprint
// look like repeats of each other.
TEST_F(SucaiImportTest, KnownFingerprintsComeFromBothTablesOfTheLibraryOnly) {
  skill_->add_library({.id = "lib_002", .name = "其他", .root_path = "/libs/other"});
  skill_->add_material({.id = "mat_001", .library_id = "lib_001", .path = "/a", .fingerprint = "fp:material"});
  skill_->add_material({.id = "mat_002", .library_id = "lib_001", .path = "/b", .fingerprint = ""});
  skill_->add_material({.id = "mat_003", .library_id = "lib_002", .path = "/c", .fingerprint = "fp:elsewhere"});
  skill_->add_source({.id = "src_0001", .library_id = "lib_001", .original_path = "/a", .fingerprint = "fp:material"});
  skill_->add_source({.id = "src_0002", .library_id = "lib_001", .original_path = "/d", .fingerprint = "fp:source"});
  skill_->add_source({.id = "src_0003", .library_id = "lib_002", .original_path = "/e", .fingerprint = "fp:other"});

  auto db = open_sucai_db();
  ASSERT_TRUE(db.has_value()) << db.error();
  auto known = sucai_existing_fingerprints(*db, "lib_001");
  ASSERT_TRUE(known.has_value()) << known.error();
  EXPECT_EQ(known->size(), 2u);  // the repeat across the two tables counts once
  EXPECT_TRUE(known->contains("fp:material"));
  EXPECT_TRUE(known->contains("fp:source"));
  // The last two entries are one character shorter and longer than a stored text, which checks
  // that lookups compare the whole text and not a prefix.
  for (const char* absent : {"", "fp:elsewhere", "fp:other", "fp:sourc", "fp:source "}) {
    EXPECT_FALSE(known->contains(absent)) << absent;
  }
  // insert() answers true only for a text that was not there yet, so a caller can test and record
  // a fingerprint in one step.
  EXPECT_FALSE(known->insert("fp:source"));
  EXPECT_TRUE(known->insert("fp:new"));
  EXPECT_FALSE(known->insert("fp:new"));
  EXPECT_TRUE(known->contains("fp:new"));
}

TEST_F(SucaiImportTest, FingerprintSetKeepsEveryTextAcrossGrowthAndMoves) {
  SucaiFingerprintSet set;
  // Enough texts to grow the table several times and fill more than one storage block,
  // plus one longer than a block.
  constexpr int kCount = 20'000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(set.insert(sucai_fingerprint(fmt::format("/m/{}.mp4", i))));
  const std::string long_text(300'000, 'x');
  EXPECT_TRUE(set.insert(long_text));
  // The set itself accepts an empty text as an ordinary member; leaving blanks out is the work of
  // sucai_existing_fingerprints.
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(""));

  // After the move, lookups must still reach the text stored before it. The size is the 20'000
  // fingerprints plus the long text and the empty one.
  SucaiFingerprintSet moved = std::move(set);
  EXPECT_EQ(moved.size(), static_cast<std::size_t>(kCount) + 2);
  for (int i = 0; i < kCount; ++i) {
    const std::string fingerprint = sucai_fingerprint(fmt::format("/m/{}.mp4", i));
    ASSERT_TRUE(moved.contains(fingerprint)) << i;
    ASSERT_FALSE(moved.insert(fingerprint)) << i;
  }
  EXPECT_TRUE(moved.contains(long_text));
  EXPECT_TRUE(moved.contains(""));
  // The loop stopped at 19999, so this is the first path that was not inserted.
  EXPECT_FALSE(moved.contains(sucai_fingerprint("/m/20000.mp4")));
}

// Without an app handle the folder is derived in the same way as with a null one.
TEST_F(SucaiImportTest, SkillFolderLiesInTheAgentKit) {
  AppHandle app;
  app.resource_dir = root() / "res";
  EXPECT_EQ(sucai_skill_dir(&app), kanvo_agent_kit_dir(&app) / "skills" / "kanvo-sucai-skill");
  EXPECT_EQ(sucai_skill_dir(), kanvo_agent_kit_dir(nullptr) / "skills" / "kanvo-sucai-skill");
}

// The first case is wrong in both arguments and must report the library, which fixes the order of
// the checks. The second shows that quotes around nothing count as blank. In the third the source
// path does not exist either, yet the unknown library is reported.
TEST_F(SucaiImportTest, ValidationComesInItsOrder) {
  struct Case {
    const char* name;
    std::string library;
    std::vector<std::string> sources;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"BlankLibraryBeforeSources", " \t", {}, "素材库不能为空。"},
      {"OnlyBlanksAndQuotes", "lib_001", {"", "   ", "\"\"", " \" \" "}, "请先拖入或填写素材来源路径。"},
      {"UnknownLibrary", " lib_404 ", {"/nowhere"}, "素材库不存在。"},
  };
  for (const auto& c : cases) {
    auto result = import(c.sources, c.library);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
  // A rejected call leaves no trace: no rows, and the library keeps its seeded timestamp.
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(library_updated_at(), 5);
}

// Padding and one pair of quotes, as found in pasted paths, are removed before the path is used,
// and the answer shows the bare path. The extension keeps its case in the file name although the
// type is found without regard to it.
TEST_F(SucaiImportTest, QueuesAQuotedPaddedFileAsVideo) {
  touch("a/clip.MOV");
  const Json result = imported({"  \"" + m("a/clip.MOV") + "\"  "});
  EXPECT_EQ(result["imported"], (Json::array({Json{{"source", m("a/clip.MOV")}, {"status", "pending"}}})));
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "src_0001");
  EXPECT_EQ(stored[0].original_path, m("a/clip.MOV"));
  EXPECT_EQ(stored[0].file_name, "clip.MOV");
  EXPECT_EQ(stored[0].type, "video");
  EXPECT_EQ(stored[0].status, "pending");
  EXPECT_EQ(stored[0].created_at, 1'700'000'000'000'000);
  EXPECT_EQ(stored[0].updated_at, stored[0].created_at);
  // The stored fingerprint must equal the one computed from the path, or a later import would not
  // recognise the file.
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM source_materials WHERE fingerprint = '" +
                          sucai_fingerprint(media_ / "a/clip.MOV") + "'"),
            1);
}

// The links folder holds only links, and links met during a walk are not followed, so it counts as
// having no media even though one of them leads to real.mp4. A broken link given directly is
// reported as a missing path.
TEST_F(SucaiImportTest, SkipsMissingAndMedialessSourcesButStillCommits) {
  touch("notes.txt");
  fs::create_directories(media_ / "empty");
  fs::create_directories(media_ / "links");
  touch("real.mp4");
  fs::create_symlink(media_ / "real.mp4", media_ / "links" / "to_file.mp4");
  fs::create_symlink(media_, media_ / "links" / "to_folder");
  fs::create_symlink(media_ / "gone.mp4", media_ / "broken.mp4");

  const std::string missing = m("missing.mp4");
  const Json result = imported({" \"" + missing + "\" ", m("notes.txt"), m("empty"), m("links"), m("broken.mp4")});
  EXPECT_EQ(result["skipped"], (Json::array({
                                   Json{{"reason", "路径不存在"}, {"source", missing}},
                                   Json{{"reason", "没有找到图片或视频素材"}, {"source", m("notes.txt")}},
                                   Json{{"reason", "没有找到图片或视频素材"}, {"source", m("empty")}},
                                   Json{{"reason", "没有找到图片或视频素材"}, {"source", m("links")}},
                                   Json{{"reason", "路径不存在"}, {"source", m("broken.mp4")}},
                               })));
  EXPECT_EQ(result["skipped_count"], 5);
  EXPECT_EQ(result["imported_count"], 0);
  EXPECT_TRUE(rows().empty());
  // A call that skips all its sources is still a success, and the library's timestamp moves
  // although no row was added.
  EXPECT_EQ(library_updated_at(), 1'700'000'000'000'000);
}

// The bytes ff and fe are not valid in UTF-8, and both are shown as the same replacement
// character. Two different files therefore give two entries with equal text, while b.mp4 beside
// them is still queued.
TEST_F(SucaiImportTest, NamesThatAreNotUtf8AreSkippedWithTheirOwnReason) {
  fs::create_directories(media_ / "odd");
  testing::write_file(media_ / "odd" / "a\xff.mp4", "1");
  testing::write_file(media_ / "odd" / "a\xfe.mp4", "2");
  testing::write_file(media_ / "odd" / "b.mp4", "3");
  const Json result = imported({m("odd")});
  const std::string shown = utf8_lossy((media_ / "odd" / "a\xff.mp4").native());
  EXPECT_EQ(result["skipped"], (Json::array({Json{{"reason", "文件名不是有效的 UTF-8 文本"}, {"source", shown}},
                                             Json{{"reason", "文件名不是有效的 UTF-8 文本"}, {"source", shown}}})));
  EXPECT_EQ(result["imported_count"], 1);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SucaiImportTest, KnownPathsAreSkippedWhateverTheirStatus) {
  touch("m/one.mp4");
  touch("m/two.jpg");
  // Deleted, failed and completed rows alike block a new import of the same path.
  for (const auto& [name, status] : std::vector<std::pair<std::string, std::string>>{
           {"deleted.mp4", "deleted"}, {"failed.mp4", "failed"}, {"done.mp4", "completed"}}) {
    touch("m/" + name);
    // The id is built from the length of the name, which differs for the three files: deleted.mp4
    // has 11 characters and gets src_061, failed.mp4 src_060 and done.mp4 src_058.
    skill_->add_source({.id = "src_0" + std::to_string(50 + name.size()), .library_id = "lib_001",
                        .original_path = m("m/" + name), .fingerprint = sucai_fingerprint(media_ / "m" / name),
                        .status = status});
  }
  touch("m/analysed.png");
  // The material lies at an unrelated path and matches by fingerprint alone.
  skill_->add_material({.id = "mat", .library_id = "lib_001", .path = "/elsewhere/x.png",
                        .fingerprint = sucai_fingerprint(media_ / "m/analysed.png")});

  // A file given directly and again through its folder is queued once.
  Json first = imported({m("m/one.mp4"), m("m")});
  EXPECT_EQ(sources_of(first["imported"]), (std::vector<std::string>{m("m/one.mp4"), m("m/two.jpg")}));
  EXPECT_EQ(sources_of(first["skipped"]),
            (std::vector<std::string>{m("m/analysed.png"), m("m/deleted.mp4"), m("m/done.mp4"), m("m/failed.mp4"),
                                      m("m/one.mp4")}));
  for (const auto& entry : first["skipped"]) EXPECT_EQ(entry["reason"], "素材库中已存在相同路径");

  // Moving the clock separates the second call's timestamp from the first one's.
  clock_ += 10;
  Json again = imported({m("m")});
  EXPECT_EQ(again["imported_count"], 0);
  // The six skipped files are the two just queued, the three seeded sources and the analysed one.
  // The last exists only as a material, so the source table holds 5 rows.
  EXPECT_EQ(again["skipped_count"], 6);
  EXPECT_EQ(library_updated_at(), (1'700'000'000 + 10) * 1'000'000LL);
  EXPECT_EQ(rows().size(), 5u);
}

// Sorting covers the whole tree and not one folder at a time: in the second case aa/d.webm falls
// between two files of the folder above it. The text file is left out without being reported,
// because its folder does hold media.
TEST_F(SucaiImportTest, FilesOfAFolderComeInSortKeyOrder) {
  struct Case {
    const char* name;
    std::string sub;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"Sub", "sub", {"A.mp4", "b.JPG", "sub/d.webm"}},
      {"Aa", "aa", {"A.mp4", "aa/d.webm", "b.JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows of the previous case would otherwise be counted in the check for exactly three.
    skill_->exec("DELETE FROM source_materials");
    const std::string folder = std::string("m_") + c.name;
    touch(folder + "/b.JPG");
    touch(folder + "/A.mp4");
    touch(folder + "/c.txt");
    touch(folder + "/" + c.sub + "/d.webm");
    const Json result = imported({m(folder)});
    std::vector<std::string> expected;
    for (const auto& name : c.order) expected.push_back(m(folder + "/" + name));
    EXPECT_EQ(sources_of(result["imported"]), expected);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].type, "video");
    // The second row is the webm from the subfolder in the aa case, and b.JPG in the other.
    EXPECT_EQ(stored[1].type, c.sub == "aa" ? "video" : "image");
    EXPECT_EQ(stored[0].id < stored[1].id && stored[1].id < stored[2].id, true);
  }
}

// Walking drop ignores both links inside it and finds only own.png. The same alias.mp4 given
// directly is followed, and the stored path is that of its target, so the result does not depend
// on the name of the link.
TEST_F(SucaiImportTest, LinksGivenDirectlyAreFollowedAndLinksInFoldersIgnored) {
  touch("target/clip.mp4");
  fs::create_directories(media_ / "drop");
  fs::create_symlink(media_ / "target/clip.mp4", media_ / "drop" / "alias.mp4");
  fs::create_symlink(media_ / "target", media_ / "drop" / "folder-alias");
  touch("drop/own.png");
  fs::create_symlink(media_ / "drop/own.png", media_ / "direct.png");

  const Json result = imported({m("drop"), m("drop/alias.mp4")});
  EXPECT_EQ(sources_of(result["imported"]), (std::vector<std::string>{m("drop/own.png"), m("target/clip.mp4")}));
  // A link to a file already queued resolves to the same path.
  EXPECT_EQ(sources_of(imported({m("direct.png")})["skipped"]), (std::vector<std::string>{m("drop/own.png")}));
}

// Needs a file system that tells upper from lower case. Clip.mp4 and clip.mp4 fold to one
// fingerprint, so the one that sorts first is queued and the other is skipped.
TEST_F(SucaiImportTest, NamesDifferingInCaseShareOneIdentityButFoldersAreWalkedByIdentity) {
  // Clip.mp4 sorts before clip.mp4 by its bytes, whatever order the listing gives.
  touch("case/clip.mp4");
  touch("case/Clip.mp4");
  Json result = imported({m("case")});
  EXPECT_EQ(sources_of(result["imported"]), (std::vector<std::string>{m("case/Clip.mp4")}));
  EXPECT_EQ(sources_of(result["skipped"]), (std::vector<std::string>{m("case/clip.mp4")}));

  // A and a are separate folders and both must be walked. The files inside have different names,
  // so their folded paths differ and neither is taken for a repeat.
  touch("dirs/A/x.mp4");
  touch("dirs/a/y.mp4");
  result = imported({m("dirs")});
  EXPECT_EQ(sources_of(result["imported"]), (std::vector<std::string>{m("dirs/A/x.mp4"), m("dirs/a/y.mp4")}));

  // The same folder given through a link resolves to the files already queued.
  fs::create_symlink(media_ / "dirs", media_ / "dirs-alias");
  result = imported({m("dirs-alias")});
  EXPECT_EQ(result["imported_count"], 0);
}

// A leading dot hides neither a folder nor a file from the walk. The expected order also shows
// ._clip.mov before .hidden, as an underscore sorts before h.
TEST_F(SucaiImportTest, HiddenNamesAreWalkedAndCollected) {
  touch("h/.hidden/a.mp4");
  touch("h/._clip.mov");
  touch("h/clip.mov");
  touch("h/旅行/海边.JPG");
  const Json result = imported({m("h")});
  EXPECT_EQ(sources_of(result["imported"]),
            (std::vector<std::string>{m("h/._clip.mov"), m("h/.hidden/a.mp4"), m("h/clip.mov"), m("h/旅行/海边.JPG")}));
}

TEST_F(SucaiImportTest, WalkJoinsEachNameWithOneSeparator) {
  touch("w/a.mp4");
  touch("w/s/b.png");
  const std::vector<std::string> expected = {(media_ / "w/a.mp4").native(), (media_ / "w/s/b.png").native()};
  // The second form of the folder ends in a separator, which must not lead to a doubled one in the
  // joined names.
  for (const fs::path& folder : {media_ / "w", media_ / "w" / ""}) {
    std::vector<fs::path> files;
    ASSERT_TRUE(sucai_collect_media_files(folder, files).has_value()) << folder;
    // The walk itself promises no order here, so the files are sorted before the comparison.
    sort_sucai_media_files(files);
    std::vector<std::string> texts;
    // Plain strings are compared because path equality works by element and would treat a doubled
    // separator as equal to a single one.
    for (const auto& file : files) texts.push_back(file.native());
    EXPECT_EQ(texts, expected) << folder;
  }
}

// Another writer adds two of the three files after the import has read the known fingerprints, so
// the import meets them only when writing. Existing rows keep their id and creation time but take
// the new path and update time, and all three files count as imported.
TEST_F(SucaiImportTest, RowWrittenMeanwhileKeepsItsIdentityAndCompletedStatus) {
  touch("c/done.mp4");
  touch("c/failed.mp4");
  touch("c/new.mp4");
  set_sucai_import_hooks_for_testing({.after_fingerprints = [this] {
    SucaiSkillStandIn other(sucai_db_path());
    other.add_source({.id = "src_0007", .library_id = "lib_001", .original_path = "/old/done.mp4",
                      .file_name = "old", .fingerprint = sucai_fingerprint(media_ / "c/done.mp4"),
                      .status = "completed", .created_at = 3, .updated_at = 3});
    other.add_source({.id = "src_0009", .library_id = "lib_001", .original_path = "/old/failed.mp4",
                      .fingerprint = sucai_fingerprint(media_ / "c/failed.mp4"), .status = "failed",
                      .error_message = "broken", .created_at = 4, .updated_at = 4});
  }});
  const Json result = imported({m("c")});
  EXPECT_EQ(result["imported_count"], 3);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  const std::int64_t now = 1'700'000'000'000'000;
  EXPECT_EQ(stored[0].id, "src_0007");
  // A completed row stays completed, so finished work is not queued again.
  EXPECT_EQ(stored[0].status, "completed");
  EXPECT_EQ(stored[0].original_path, m("c/done.mp4"));
  EXPECT_EQ(stored[0].file_name, "done.mp4");
  EXPECT_EQ(stored[0].created_at, 3);
  EXPECT_EQ(stored[0].updated_at, now);
  EXPECT_EQ(stored[1].id, "src_0009");
  // A failed row goes back to pending and loses its error text.
  EXPECT_EQ(stored[1].status, "pending");
  EXPECT_EQ(stored[1].error_message, "");
  EXPECT_EQ(stored[1].created_at, 4);
  // Numbering continues from the highest id present at the time of writing, 9 plus 1, and not from
  // what was there when the call began. The unused number 8 is not filled in.
  EXPECT_EQ(stored[2].id, "src_0010");
  EXPECT_EQ(stored[2].original_path, m("c/new.mp4"));
}

// One folder that cannot be listed fails the call as a whole. first.mp4 was named first and is
// readable, yet it is not stored, and the library's timestamp stays at 5.
TEST_F(SucaiImportTest, UnlistableSubfolderFailsTheWholeCall) {
  touch("u/first.mp4");
  touch("u/locked/inner.mp4");
  const fs::path locked = media_ / "u" / "locked";
  // The failure is injected instead of set through file permissions, which would not stop a test
  // running as root.
  set_sucai_import_hooks_for_testing({.listing_failure = [locked](const fs::path& folder) -> std::optional<int> {
    if (folder == locked) return EACCES;
    return std::nullopt;
  }});
  auto result = import({m("u/first.mp4"), m("u")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), fmt::format("读取素材目录失败：{}，Permission denied", m("u/locked")));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(library_updated_at(), 5);
}

TEST_F(SucaiImportTest, ResultReportsQueuedAndSkippedWithTheSnapshot) {
  touch("r/a.mp4");
  touch("r/b.png");
  // The folder already yields a.mp4, so naming it again gives the single skipped entry.
  const Json result = imported({m("r"), m("r/a.mp4")});
  EXPECT_EQ(result["copied"], result["imported"]);
  EXPECT_EQ(result["copied_count"], 2);
  EXPECT_EQ(result["imported_count"], 2);
  EXPECT_EQ(result["skipped_count"], 1);
  EXPECT_EQ(result["library_id"], "lib_001");
  EXPECT_EQ(result["library_name"], "旅行");
  // Stays empty although the library was created with a root path.
  EXPECT_EQ(result["library_root"], "");
  ASSERT_EQ(result["status"]["libraries"].size(), 1u);
  // The snapshot is taken after the rows are written, so it already counts both new files.
  EXPECT_EQ(result["status"]["libraries"][0]["pending_source_count"], 2);
  // Pins the complete set of keys and their alphabetical order, so an added, renamed or lost key
  // fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"copied", "copied_count", "imported", "imported_count", "library_id",
                                            "library_name", "library_root", "skipped", "skipped_count", "status"}));
}

// Covers the command layer: the execution mode, a normal call, an absent argument and an exception
// inside the import.
TEST_F(SucaiImportTest, CommandRunsOnThePoolAndADyingTaskAnswersItsOwnText) {
  const auto* entry = registry_.find("import_sucai_materials");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, bridge::ExecMode::Async);

  touch("d/a.mp4");
  auto answer = dispatcher_->call("import_sucai_materials", Json{{"libraryId", "lib_001"}, {"sourcePaths", {m("d")}}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_EQ(parse_json(answer.json).value()["imported_count"], 1);

  answer = dispatcher_->call("import_sucai_materials", Json{{"libraryId", "lib_001"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.message.find("sourcePaths"), std::string::npos) << answer.message;

  // The exception must come back as a rejected call, made of a fixed prefix and the exception's
  // own text. d/a.mp4 is already known by now, so the hook also runs when there is nothing new to
  // add.
  set_sucai_import_hooks_for_testing({.after_fingerprints = [] { throw std::runtime_error("worker lost"); }});
  answer = dispatcher_->call("import_sucai_materials", Json{{"libraryId", "lib_001"}, {"sourcePaths", {m("d")}}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "素材添加任务执行失败：worker lost");
}

// The two folders share file names but not paths, so all 40 fingerprints differ and no file should
// be skipped. What is left to go wrong is the numbering, if both calls chose ids from the same
// earlier state.
TEST_F(SucaiImportTest, TwoImportsAtOnceBothSucceedWithDistinctIds) {
  for (int i = 0; i < 20; ++i) {
    touch(fmt::format("p1/{}.mp4", i));
    touch(fmt::format("p2/{}.mp4", i));
  }
  // Both calls read their fingerprints before either writes.
  std::barrier both_read(2);
  // Neither thread passes until both have arrived. If one import failed before reaching the hook,
  // the other would wait here without end.
  set_sucai_import_hooks_for_testing({.after_fingerprints = [&both_read] { both_read.arrive_and_wait(); }});
  Result<Json> first;
  Result<Json> second;
  std::thread a([&] { first = import({m("p1")}); });
  std::thread b([&] { second = import({m("p2")}); });
  // Both threads must be joined before their results are read, since each writes to a local of
  // this function.
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  std::set<std::string> ids;
  for (const auto& row : rows()) ids.insert(row.id);
  // 40 distinct ids that include src_0001 and src_0040 mean that the numbers run on without a
  // clash.
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_TRUE(ids.contains("src_0001") && ids.contains("src_0040"));
}

// ---- as a new user, through the kanvo-invoke tool ----

TEST_F(SucaiImportTest, NewUserImportsAFolderThroughTheTool) {
  touch("drop/海边/sunset.mp4");
  touch("drop/cover.jpg");
  // The arguments travel as one compact JSON text, under the same names the dispatcher takes. The
  // tool must find the library that the fixture wrote to the database.
  const auto run = testing::run_tool(
      KANVO_INVOKE_PATH,
      {"import_sucai_materials", to_compact(Json{{"libraryId", "lib_001"}, {"sourcePaths", {m("drop")}}})});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(parse_json(run.output).value()["imported_count"], 2);

  // A second run of the tool reads the counts back, which shows that the first one left its rows
  // in the database file and not just in its answer.
  const auto status = testing::run_tool(KANVO_INVOKE_PATH, {"get_sucai_db_status", "{}"});
  ASSERT_EQ(status.exit_code, 0) << status.output;
  const Json snapshot = parse_json(status.output).value();
  EXPECT_EQ(snapshot["libraries"][0]["source_count"], 2);
  EXPECT_EQ(snapshot["libraries"][0]["pending_source_count"], 2);
}

}  // namespace
}  // namespace kanvo::material_store
