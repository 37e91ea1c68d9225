/*
 * Checks the helpers that find the app's data folder, shape paths and folder names, read the
 * clock, and look up, clear and write files. Most tests walk a table of rows and print the row's
 * name or path on failure, so a new case is normally one more row. Two kinds of process-wide state
 * are involved: the environment variables, set again for each row, and the clock hook, which the
 * clock fixture removes after each test. The file tests work on real files and links in a
 * temporary folder.
 */
#include "base/paths.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_name.h"

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempAppDirTest;
using testing::TempDir;

// ---- app_data_dir ----

struct EnvCase {
  const char* name;
  // In these three fields nothing means the variable is not set, while an empty string means it is
  // set but empty; the table has rows for both.
  std::optional<std::string> local_app_data;
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<fs::path> expected;  // nothing: the system temporary folder
};

// The order is LOCALAPPDATA, then XDG_DATA_HOME, then .local/share under HOME, then the temporary
// folder. A value that is empty, relative or not valid UTF-8 counts as not set: with "l", home
// "/h" and no XDG value, the answer lies under /h/.local/share.
TEST(AppDataDir, FollowsTheVariableChainAndSkipsInvalidValues) {
  // The bytes ff and fe never occur in UTF-8. The leading slash keeps the path absolute, so only
  // its encoding can get it skipped.
  const std::string invalid = "/bad\xff\xfe";
  const std::vector<EnvCase> cases = {
      {"local app data wins", "/l", "/h", "/x", fs::path("/l/com.molan.tevani")},
      {"empty local app data skipped", "", "/h", "/x", fs::path("/x/com.molan.tevani")},
      {"relative local app data skipped", "l", "/h", std::nullopt, fs::path("/h/.local/share/com.molan.tevani")},
      {"xdg next", std::nullopt, "/h", "/x", fs::path("/x/com.molan.tevani")},
      {"relative xdg skipped", std::nullopt, "/h", "x", fs::path("/h/.local/share/com.molan.tevani")},
      {"empty xdg skipped", std::nullopt, "/h", "", fs::path("/h/.local/share/com.molan.tevani")},
      {"home's share folder without xdg", std::nullopt, "/h", std::nullopt, fs::path("/h/.local/share/com.molan.tevani")},
      {"empty home skipped", std::nullopt, "", std::nullopt, std::nullopt},
      {"invalid local app data skipped", invalid, "/h", std::nullopt, fs::path("/h/.local/share/com.molan.tevani")},
      {"invalid xdg skipped", std::nullopt, "/h", invalid, fs::path("/h/.local/share/com.molan.tevani")},
      {"all invalid falls to temp", invalid, invalid, invalid, std::nullopt},
      {"none set falls to temp", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    // All the variables are set for every row, including those that hold nothing, so that values
    // from the machine running the test cannot decide the result.
    ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    // The standard library's temporary folder follows TMPDIR on POSIX systems, which makes the
    // last fallback a known path.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const fs::path expected = c.expected.value_or(tmp.path() / "com.molan.tevani");
    EXPECT_EQ(app_data_dir(), expected) << c.name;
  }
}

TEST_F(TempAppDirTest, AppDataDirIsTheFixtureFolderAndIsNotCreated) {
  EXPECT_EQ(app_data_dir(), app_data());
  // Looked at only after app_data_dir() has run, so a folder made by that call would show up here.
  EXPECT_FALSE(fs::exists(app_data()));
}

// ---- display_path ----

TEST(DisplayPath, TurnsVerbatimPrefixesBackAndReplacesInvalidBytes) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"verbatim network path", R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
      {"verbatim drive path", R"(\\?\C:\Users\a)", R"(C:\Users\a)"},
      {"ordinary absolute path", "/Users/a/Library/x", "/Users/a/Library/x"},
      {"invalid byte", "/a/\xff/b", "/a/\xEF\xBF\xBD/b"},
      {"shorter than the prefix", R"(\\?)", R"(\\?)"},
      {"prefix alone", R"(\\?\)", ""},
      {"unc prefix alone", R"(\\?\UNC\)", R"(\\)"},
      {"prefix not at the start", R"(/x\\?\y)", R"(/x\\?\y)"},
      {"chinese", "/模板/草稿", "/模板/草稿"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_path(fs::path(c.path)), c.expected) << c.name;
}

// ---- clean_folder_name ----

TEST(CleanFolderName, TrimsAndRefusesUnsafeNames) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> expected;  // nothing: refused
  };
  // Blanks are trimmed first and the rest is judged, so " . " is refused just like ".". One point
  // inside a name is fine, two in a row are not. Two rows depend on how they are spelled: "a\x01"
  // "b" is split because \x01b would be read as one escape, and the NUL row passes its length
  // because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"plain", "demo", "demo"},
      {"blanks around", "  demo 1\t", "demo 1"},
      {"unicode white space around", "\u3000模板\u00a0", "模板"},
      {"leading single point", ".hidden", ".hidden"},
      {"single point inside", "v1.2", "v1.2"},
      {"empty", "", std::nullopt},
      {"blanks only", " \t\u3000", std::nullopt},
      {"slash", "a/b", std::nullopt},
      {"backslash", "a\\b", std::nullopt},
      {"two points alone", "..", std::nullopt},
      {"two points inside", "v1..2", std::nullopt},
      {"single point alone", ".", std::nullopt},
      {"single point with blanks", " . ", std::nullopt},
      {"control character", "a\x01" "b", std::nullopt},
      {"line feed inside", "a\nb", std::nullopt},
      {"delete character", "a\x7f", std::nullopt},
      {"c1 control", "a\u0085b", std::nullopt},
      {"nul inside", std::string("a\0b", 3), std::nullopt},
      {"invalid utf-8", "a\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = clean_folder_name(c.value, "模板");
    if (c.expected) {
      // Stops the test before *result is read without a value. The streamed text, with its call to
      // error(), is evaluated only when the assertion fails.
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), "模板名称无效。") << c.name;
    }
  }
  // The second argument is the label that opens the message, so another label gives another text
  // for the same refusal.
  EXPECT_EQ(clean_folder_name("..", "下载文件").error(), "下载文件名称无效。");
}

// ---- current_unix_time ----

class ClockTest : public ::testing::Test {
 protected:
  // The hook outlives the test that set it. GoogleTest runs this even after a failed assertion, so
  // the test of the real clock cannot meet a leftover hook.
  void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(ClockTest, SplitsOneReadingIntoSecondsAndMicros) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    system_clock::duration since_epoch;
    std::uint64_t seconds;
    std::uint64_t micros;
  };
  // Fractions are cut, not rounded: 123'456'789 ns after the second gives 123'456 in the micros,
  // and the last 789 ns are lost. A time 1.5 s before the epoch gives zero for both, since the
  // unsigned fields cannot hold it.
  const std::vector<Case> cases = {
      {"epoch", system_clock::duration::zero(), 0, 0},
      {"fraction dropped", duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)),
       1'700'000'000, 1'700'000'000'123'456},
      {"before the epoch", duration_cast<system_clock::duration>(-milliseconds(1500)), 0, 0},
  };
  for (const auto& c : cases) {
    // The lambda holds a reference to this row, so the clock must be read before the pass ends;
    // the next pass puts its own hook in place.
    set_clock_for_testing([&] { return system_clock::time_point(c.since_epoch); });
    const UnixTime t = current_unix_time();
    EXPECT_EQ(t.seconds, c.seconds) << c.name;
    EXPECT_TRUE(t.micros == c.micros) << c.name;
  }
}

TEST_F(ClockTest, NanosReadTheSameHookedClock) {
  using namespace std::chrono;
  set_clock_for_testing([] {
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)));
  });
  // 1'700'000'000 s times 10^9 plus 123'456'789 ns, with no digit lost.
  EXPECT_TRUE(current_unix_time_nanos() == static_cast<uint128>(1'700'000'000'123'456'789ULL));
  // One nanosecond before the epoch must clamp to 0 and not wrap round to a huge unsigned value.
  set_clock_for_testing([] { return system_clock::time_point(-duration_cast<system_clock::duration>(nanoseconds(1))); });
  EXPECT_TRUE(current_unix_time_nanos() == 0);
}

TEST_F(ClockTest, ReadsTheSystemClockWithoutAHook) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const UnixTime t = current_unix_time();
  // Greater is allowed because a second may pass between the two readings.
  EXPECT_GE(t.seconds, static_cast<std::uint64_t>(before));
  // Holds only if both fields come from one reading; two readings could fall on either side of a
  // full second.
  EXPECT_TRUE(t.micros / 1'000'000u == t.seconds);
}

// ---- path names ----

TEST(PathNames, ReadsTheUsersPathLexically) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::string parent;
    std::string grandparent;
  };
  // Nothing is looked up on disk. Trailing separators and single points are dropped, but ".." is
  // not resolved: "/x/p/.." has no name, and its parent is "/x/p". A name that is not valid UTF-8
  // is withheld while its parents are still given.
  const std::vector<Case> cases = {
      {"/x/tpl/", "tpl", "/x", "/"},
      {"/x/tpl/.", "tpl", "/x", "/"},
      {"/x//tpl/././/", "tpl", "/x", "/"},
      {"/x/p/..", std::nullopt, "/x/p", "/x"},
      {"/", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"tpl", "tpl", "", ""},
      {"a/tpl", "tpl", "a", ""},
      {"/x/bad\xFF", std::nullopt, "/x", "/"},
  };
  for (const auto& c : cases) {
    const PathNames names = path_names(c.path);
    EXPECT_EQ(names.name, c.name) << c.path;
    EXPECT_EQ(path_final_name(c.path), c.name) << c.path;
    // Comparing the native text also catches a doubled separator, which path equality would
    // ignore.
    EXPECT_EQ(names.parent.native(), c.parent) << c.path;
    EXPECT_EQ(names.grandparent.native(), c.grandparent) << c.path;
  }
}

TEST(UnixMicrosI64, SaturatesAtTheLargestSignedValue) {
  UnixTime t;
  t.micros = 1'700'000'000'123'456u;
  EXPECT_EQ(unix_micros_i64(t), 1'700'000'000'123'456);
  // The sum is done in 128 bits, so it really is one past the signed 64-bit limit and does not
  // overflow.
  t.micros = static_cast<uint128>(std::numeric_limits<std::int64_t>::max()) + 1;
  EXPECT_EQ(unix_micros_i64(t), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(unix_micros_i64(UnixTime{}), 0);
}

// ---- first_existing_file ----

TEST(LastPathComponent, IgnoresTrailingSeparatorsAndDotsButNotParents) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // A trailing "." is skipped, so "a/b/." gives "b", but a trailing ".." gives nothing, not the
  // folder before it.
  const Case cases[] = {
      {"/a/b", "b"},   {"/a/b/", "b"},   {"a/b/.", "b"}, {"b", "b"},       {"/a/b//", "b"}, {"/", std::nullopt},
      {"", std::nullopt}, {"/a/..", std::nullopt}, {"..", std::nullopt}, {"./", std::nullopt}, {"//", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = last_path_component(c.path);
    EXPECT_EQ(got ? std::optional(got->native()) : std::nullopt, c.expected) << c.path;
  }
}

TEST(FirstExistingFile, ReturnsTheFirstExtensionInTheGivenOrder) {
  TempDir dir;
  testing::write_file(dir.path() / "cover.png", "p");
  testing::write_file(dir.path() / "cover.jpg", "j");
  // The png was written first, yet jpg wins: the order of the list decides, and the jpeg that is
  // not there is passed over.
  EXPECT_EQ(first_existing_file(dir.path(), "cover", {"jpeg", "jpg", "png"}), dir.path() / "cover.jpg");
  EXPECT_EQ(first_existing_file(dir.path(), "preview", {"mp4", "mov"}), std::nullopt);

  // A folder counts as well, since the lookup asks whether the path exists and not what kind it
  // is.
  fs::create_directory(dir.path() / "cover.jpeg");
  EXPECT_EQ(first_existing_file(dir.path(), "cover", {"jpeg", "jpg", "png"}), dir.path() / "cover.jpeg");

  // mp4 comes first in the list, so mov can be returned only if the lookup follows the link to its
  // absent target.
  fs::create_symlink(dir.path() / "missing.mp4", dir.path() / "preview.mp4");
  testing::write_file(dir.path() / "preview.mov", "m");
  EXPECT_EQ(first_existing_file(dir.path(), "preview", {"mp4", "mov"}), dir.path() / "preview.mov")
      << "a dangling link does not count";
}

// ---- clear_dir_if_exists ----

TEST(ClearDirIfExists, RemovesTreesAndLinksWithoutFollowingThem) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  testing::write_file(outside / "keep.txt", "keep");

  // Missing path and dangling link: success, nothing changes.
  EXPECT_TRUE(clear_dir_if_exists(dir.path() / "missing").has_value());
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  EXPECT_TRUE(clear_dir_if_exists(dir.path() / "dangling").has_value());
  // symlink_status looks at the link itself; a plain exists() would be false here even with the
  // link still in place.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "dangling")));

  // A link to a folder: only the link goes.
  fs::create_directory_symlink(outside, dir.path() / "link");
  ASSERT_TRUE(clear_dir_if_exists(dir.path() / "link").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

  // A tree with a link inside: the tree goes, the link's target stays.
  const fs::path tree = dir.path() / "tree";
  testing::write_file(tree / "a" / "b.txt", "b");
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  ASSERT_TRUE(clear_dir_if_exists(tree).has_value());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

  // A plain file: the system's "not a directory" error, and the file stays.
  testing::write_file(dir.path() / "file.txt", "f");
  auto result = clear_dir_if_exists(dir.path() / "file.txt");
  ASSERT_FALSE(result.has_value());
  // The reason is built from the error code because its wording belongs to the platform.
  EXPECT_EQ(result.error(), "清理缓存失败：" + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(fs::exists(dir.path() / "file.txt"));
}

// ---- write_json ----

TEST(WriteJson, CreatesFoldersAndWritesPrettyTextWithALineFeed) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "doc.json";
  // The keys are given out of order on purpose of the check below: Json writes them sorted, at
  // both levels, and keeps the Chinese text as it is instead of escaping it.
  Json value = {{"b", 1}, {"a", {{"z", true}, {"c", "中"}}}};
  ASSERT_TRUE(write_json(path, value).has_value());
  EXPECT_EQ(testing::read_file(path), "{\n  \"a\": {\n    \"c\": \"中\",\n    \"z\": true\n  },\n  \"b\": 1\n}\n");

  OrderedJson record;
  record["z"] = 1;
  record["a"] = 2.0;
  // This text is shorter than the one already in the file, so a rewrite that did not cut the old
  // content would leave its tail behind.
  ASSERT_TRUE(write_json(path, record).has_value());
  EXPECT_EQ(testing::read_file(path), "{\n  \"z\": 1,\n  \"a\": 2.0\n}\n") << "rewrites, records keep their order";
}

TEST(WriteJson, ReportsEachFailingStep) {
  TempDir dir;
  // A plain file stands where a folder is needed, so the write fails at its first step, making the
  // folders.
  testing::write_file(dir.path() / "file", "x");
  auto no_folder = write_json(dir.path() / "file" / "sub" / "doc.json", Json::object());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("创建目录失败：")) << no_folder.error();

  // Here the parent folder exists and the first step succeeds; opening a folder for writing is
  // what fails.
  fs::create_directory(dir.path() / "folder.json");
  auto on_folder = write_json(dir.path() / "folder.json", Json::object());
  ASSERT_FALSE(on_folder.has_value());
  EXPECT_EQ(on_folder.error(), "写入文件失败：" + std::make_error_code(std::errc::is_a_directory).message());
}

}  // namespace
}  // namespace kanvo
