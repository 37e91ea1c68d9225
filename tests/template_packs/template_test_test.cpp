/*
 * Checks template_test.h through its results, without reaching into its internals: SRT files
 * become JSON cues, text is measured and trimmed by visible width, a video's length is read from
 * ffprobe, and a folder tree becomes a shuffled list of media. Inputs are mostly written into
 * temporary folders, and the expected user-facing messages are compared as Chinese text. The
 * ffprobe tests put a stub program where the prober looks and steer it with a mode file beside it.
 * PATH, the working directory and the test clock are process-wide, so tests that change them must
 * put them back before the next one runs.
 */
#include "template_packs/template_test.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/process.h"
#include "support/skip.h"
#include "support/temp_app_dir.h"
#include "support/unprivileged.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::ScopedEnv;
using kanvo::testing::TempAppDirTest;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

// Serves both as a trimming budget that no text can reach and as the value an oversized duration
// saturates to.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ---- SRT ----

struct SrtCase {
  // Streamed into each assertion, since the cases share one loop and a line number would not tell
  // them apart.
  const char* name;
  std::string content;
  // "start-end:text|..." for each item, or the failure message.
  std::vector<std::string> items;
  // Empty means the parse must succeed; otherwise the case expects failure with exactly this
  // message and items is not looked at.
  std::string error;
};

// Flattens a cue so that a mismatch prints readably: start 1000, end 2000 and text Hello become
// "1000-2000:Hello".
std::string describe(const Json& item) {
  return std::to_string(item["start_ms"].get<std::uint64_t>()) + "-" + std::to_string(item["end_ms"].get<std::uint64_t>()) +
         ":" + item["text"].get<std::string>();
}

TEST(ParseSrtSubtitles, TableOfFiles) {
  // One bad block fails the whole file, as the trailing number block shows: the valid cue before
  // it is not returned. Only a truly empty line ends a block, so a line of spaces lets the next
  // cue's number and timing run into the text. A byte-order mark is harmless on an index line,
  // whose content is ignored, but spoils a start time. Its literal is kept separate from the
  // following digit because a hex escape would otherwise absorb that digit.
  const std::vector<SrtCase> cases = {
      {"numbers in the file ignored",
       "5\n00:00:01,000 --> 00:00:02,000\nHello\n\n9\n00:00:02,000 --> 00:00:03,500\nA\n  B  \n\n12\n00:00:04,000 --> "
       "00:00:05,000\nEnd\n",
       {"1000-2000:Hello", "2000-3500:A B", "4000-5000:End"},
       ""},
      {"end equal to start and blank text dropped",
       "1\n00:00:01,000 --> 00:00:01,000\nSame\n\n2\n00:00:02,000 --> 00:00:03,000\n   \n\n3\n00:00:04,000 --> "
       "00:00:05,000\nKept\n",
       {"4000-5000:Kept"},
       ""},
      {"trailing number block", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n", {}, "SRT 字幕格式不正确，缺少时间轴。"},
      {"a line of spaces joins two cues",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       {"1000-2000:A 2 00:00:03,000 --> 00:00:04,000 B"},
       ""},
      {"position text after the end", "1\n00:00:01,000 --> 00:00:02,000 X1:40\nA\n", {},
       "SRT 结束时间解析失败：00:00:02,000 X1:40"},
      {"byte-order mark before an index", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nA\n", {"1000-2000:A"}, ""},
      {"byte-order mark before the timing line", "\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\nA\n", {},
       "SRT 开始时间解析失败：\xEF\xBB\xBF" "00:00:01,000"},
      {"CR-only lines", "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB\r",
       {"1000-2000:A", "3000-4000:B"}, ""},
      {"CRLF lines", "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n", {"1000-2000:A"}, ""},
      {"a second arrow ignored", "00:00:01,000 --> 00:00:02,000 --> junk\nA\n", {"1000-2000:A"}, ""},
      {"empty file", "", {}, "SRT 字幕中没有可用字幕。"},
      {"invalid UTF-8", "1\n00:00:01,000 --> 00:00:02,000\n\xFF\n", {}, "读取 SRT 字幕失败：stream did not contain valid UTF-8"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "case.srt";
    write_file(path, c.content);
    const auto result = parse_srt_subtitles(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      // A failed result holds no items, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    std::vector<std::string> got;
    for (const Json& item : *result) got.push_back(describe(item));
    EXPECT_EQ(got, c.items) << c.name;
  }
}

TEST(ParseSrtSubtitles, ItemsCarryEveryKeyAndNumberFromOne) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 1234; ++i) {
    // File numbers start at 7, so a parser that copied them would not produce the indexes 1 to
    // 1234. The spaces around x and y show that each line is trimmed before joining.
    content += std::to_string(i + 7) + "\n00:00:01,000 --> 00:00:02,250\n x \n y\n\n";
  }
  write_file(dir.path() / "many.srt", content);
  const auto items = parse_srt_subtitles(dir.path() / "many.srt");
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 1234u);
  // The duration is derived as 2250 - 1000 = 1250, and the text is the entries of lines joined by
  // one space.
  const Json expected_first = {{"index", 1},   {"line_id", "line_001"},  {"text", "x y"}, {"lines", {"x", "y"}},
                               {"start_ms", 1000}, {"end_ms", 2250}, {"duration_ms", 1250}};
  EXPECT_EQ(items->front(), expected_first);
  // The number is padded to at least three digits, not cut to three: 1 gives line_001 and 1234
  // gives line_1234.
  EXPECT_EQ(items->back()["line_id"], "line_1234");
  EXPECT_EQ(items->back()["index"], 1234);
}

TEST(ParseSrtSubtitles, MissingFileGivesTheSystemText) {
  TempDir dir;
  const auto result = parse_srt_subtitles(dir.path() / "none.srt");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "读取 SRT 字幕失败：No such file or directory");
}

// Three colon-separated fields are required, but minutes may pass 59: 00:90:01 is 5401 seconds.
// The fraction is read as decimal places, so ",5" is 500 ms and ",05" is 50 ms. Stray characters
// inside it are dropped ("5x7" gives 570), digits past the third are cut, and a second dot ends
// it.
TEST(SrtTimestamp, TableOfTexts) {
  // The last five rows sit at the 64-bit limit. 5124095576030 hours times 3600000 still fits,
  // while one hour more overflows and must give nothing instead of wrapping. The same holds for
  // seconds times 1000, and 2^64 itself already fails as a number.
  const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
      {"1:2:3", 3'723'000},
      {"00:00:02.5", 2'500},
      {"00:00:02,5x7", 2'570},
      {"00:00:01,5", 1'500},
      {"00:00:01,05", 1'050},
      {"00:00:01,1234", 1'123},
      {"00:00:01,", 1'000},
      {"00:00:01", 1'000},
      {"00:00:01.2.9", 1'200},
      {" 00:90:01,000 ", 5'401'000},
      {"+1:00:00", 3'600'000},
      {"-1:00:00", std::nullopt},
      {"1 0:00:00", std::nullopt},
      {"01:02,500", std::nullopt},
      {"00:00:01,000 X1:40", std::nullopt},
      {"::", std::nullopt},
      {"18446744073709551616:0:0", std::nullopt},
      {"0:0:18446744073709551615", std::nullopt},
      {"5124095576031:0:0", std::nullopt},
      {"5124095576030:0:0", 18'446'744'073'708'000'000u},
      {"0:0:18446744073709551", 18'446'744'073'709'551'000u},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(srt_timestamp_ms(text), expected) << text;
}

TEST(SrtTimelineDuration, TakesTheLargestUnsignedEnd) {
  // Negative, fractional and missing ends and a non-object item are passed over without an error,
  // leaving 300 and 1200. The start of 5000 does not count, although it is larger.
  const std::vector<Json> items = {Json{{"end_ms", 300}}, Json{{"end_ms", -5}}, Json{{"end_ms", 9.5}}, Json("x"),
                                   Json{{"end_ms", 1200}}, Json{{"start_ms", 5000}}};
  EXPECT_EQ(srt_timeline_duration_ms(items), 1200u);
  EXPECT_EQ(srt_timeline_duration_ms({}), 0u);
}

// ---- Visible width ----

TEST(VisibleWidth, CountsHalvesForAscii) {
  // ASCII characters weigh a half, others a whole, and whitespace nothing, including the
  // ideographic space. The sum is rounded down, so "abc" at 1.5 gives 1, but text with anything
  // visible counts at least 1, as "a" shows.
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"abc", 1}, {"a", 1}, {"ab", 1}, {"你好", 2}, {"hello world", 5}, {" \t\n\u3000", 0}, {"", 0}, {"a你", 1},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(visible_char_count(text), count) << text;
}

TEST(VisibleWidth, TrimsToTheBudget) {
  struct Case {
    const char* text;
    std::uint64_t max;
    const char* expected;
  };
  // After the cut, trailing punctuation and plain spaces are removed, even when the budget was
  // never reached. Tab, newline and the ideographic space stay at the end. In the second row the
  // comma uses up the third unit and is then stripped, leaving two characters.
  const std::vector<Case> cases = {
      {"你好世界", 2, "你好"},
      {"你好，世界", 3, "你好"},
      {"ab cd", 1, "ab"},
      {"abc", 0, ""},
      {"   ", 0, ""},
      {"你好世界", kMax, "你好世界"},
      {"你好。、；， ", kMax, "你好"},
      {"你好\t", 5, "你好\t"},
      {"你好\u3000", 5, "你好\u3000"},
      {"你好\n", 5, "你好\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_to_visible_chars(c.text, c.max), c.expected) << c.text << " " << c.max;
}

// ---- ffprobe ----

class ProbeTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // With PATH pointing at an empty folder, an ffprobe installed on the machine cannot stand in
    // for the stub.
    fs::create_directories(root() / "empty");
    path_env_.emplace("PATH", (root() / "empty").string());
  }
  void TearDown() override {
    // Ends the PATH override before the base class tears down, the reverse of the order in SetUp.
    path_env_.reset();
    TempAppDirTest::TearDown();
  }
  // Places the stub in the app's own runtime folder and writes its behaviour to the mode file.
  // Calling it again replaces both, which lets a loop run several modes in one test.
  fs::path install_stub(const std::string& mode) {
    const fs::path bin = app_data() / "runtime" / "ffmpeg" / "bin";
    fs::create_directories(bin);
    fs::copy_file(KANVO_RUNTIME_STUB, bin / "ffprobe", fs::copy_options::overwrite_existing);
    write_file(bin / "ffprobe.mode", mode);
    return bin / "ffprobe";
  }

 private:
  // Optional because the value needs root(), which is used only after the base SetUp has run.
  std::optional<ScopedEnv> path_env_;
};

TEST_F(ProbeTest, ReadsTheDurationOutput) {
  // Seconds are rounded to the nearest millisecond: 12.3456 gives 12346 and 0.0005 gives 1.
  // Negative values clamp to 0 and huge or infinite ones to kMax, while NaN and text that is not a
  // number give an empty optional, not an error.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"12.3456\\n", 12'346}, {"0.0005", 1},  {"-3", 0},         {"N/A\\n", std::nullopt}, {"nan", std::nullopt},
      {"inf", kMax},          {"1e30", kMax}, {"  2.5  ", 2'500}, {"", std::nullopt},
  };
  for (const auto& [output, expected] : cases) {
    install_stub("print " + output);
    const auto result = probe_video_duration_ms(root() / "clip.mp4");
    ASSERT_TRUE(result.has_value()) << output << ": " << result.error();
    EXPECT_EQ(*result, expected) << output;
  }
}

TEST_F(ProbeTest, NoFfprobeGivesNothing) {
  const auto result = probe_video_duration_ms(root() / "clip.mp4");
  // A missing ffprobe counts as success with an unknown duration, unlike one that exists but
  // fails.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(ProbeTest, FailuresCarryTheErrorOutput) {
  // The error output is trimmed before use. If nothing remains, the message ends with a full stop
  // instead of a colon and empty detail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exit 1  boom \\n", "ffprobe 未能读取测试视频时长：boom"},
      {"exit 1", "ffprobe 未能读取测试视频时长。"},
      {"exit 3 \\n \\n", "ffprobe 未能读取测试视频时长。"},
  };
  for (const auto& [mode, message] : cases) {
    install_stub(mode);
    const auto result = probe_video_duration_ms(root() / "clip.mp4");
    ASSERT_FALSE(result.has_value()) << mode;
    EXPECT_EQ(result.error(), message);
  }
}

TEST_F(ProbeTest, AnUnstartableFfprobeIsAnError) {
  const fs::path stub = install_stub("print 1");
  // Without any execute bit even root cannot start the file, so this test needs no unprivileged
  // helper.
  fs::permissions(stub, fs::perms::none);
  const auto result = probe_video_duration_ms(root() / "clip.mp4");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("执行 ffprobe 失败：")) << result.error();
}

TEST_F(ProbeTest, PassesTheSixArgumentsAndAnAbsolutePath) {
  install_stub("print 1");
  const fs::path log = root() / "stub.log";
  ScopedEnv log_env("KANVO_RUNTIME_STUB_LOG", log.string());
  const fs::path cwd = fs::current_path();
  // The relative name starts with a dash and holds a colon, which ffprobe could take for an option
  // or a protocol. Making it absolute against the working directory avoids both readings.
  fs::current_path(root());
  const auto result = probe_video_duration_ms("-i name:x.mp4");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests in this folder.
  fs::current_path(cwd);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(kanvo::testing::read_file(log),
            "ffprobe\t-v\terror\t-show_entries\tformat=duration\t-of\tdefault=noprint_wrappers=1:nokey=1\t" +
                (root() / "-i name:x.mp4").string() + "\n");
}

TEST_F(ProbeTest, AFloodOnBothStreamsEnds) {
  // A pipe has limited room, so reading one stream to its end before the other could leave parent
  // and child waiting on each other.
  install_stub("flood");
  const auto result = probe_video_duration_ms(root() / "clip.mp4");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

// Uses the real tools, so it is not built on ProbeTest, whose PATH hides them. HOME and
// LOCALAPPDATA point into the temporary folder to keep the user's own app data out of the lookup.
TEST(ProbeWithFfprobe, MeasuresAGeneratedClip) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv local("LOCALAPPDATA", (dir.path() / "data").string());
  const fs::path clip = dir.path() / "clip.mp4";
  platform::ProcessRequest make;
  make.program = "ffmpeg";
  make.args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2.5:size=64x64:rate=10", "-y", clip.string()};
  const auto made = platform::run_process(make);
  if (!made || !made->succeeded()) KANVO_SKIP_UNLESS_CI("ffmpeg is not installed");
  const auto result = probe_video_duration_ms(clip);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  // The 50 ms allowance on either side is half a frame at 10 frames per second.
  EXPECT_GE(**result, 2'450u);
  EXPECT_LE(**result, 2'550u);
}

// ---- Test materials ----

class MaterialsTest : public ::testing::Test {
 protected:
  // The test clock is global, so a fixed one would otherwise carry over into later tests.
  void TearDown() override { set_clock_for_testing(nullptr); }
  TempDir dir_;
  const fs::path& root() const { return dir_.path(); }
};

TEST_F(MaterialsTest, FindsMediaAtAnyDepthInAnyCase) {
  write_file(root() / "a" / "b" / "c" / "Clip.MP4", "v");
  write_file(root() / "a" / "b" / "c" / "photo.JPEG", "p");
  // A name that is only a dot and letters has no extension by std::filesystem rules, so this file
  // is not media.
  write_file(root() / "a" / ".mp4", "hidden, no extension");
  write_file(root() / "notes.txt", "t");
  write_file(root() / "x.mp4.txt", "t");
  write_file(root() / ".hidden" / "in.webm", "w");
  const auto result = collect_test_materials(root());
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<fs::path> got = *result;
  // The result comes back shuffled by the clock, so it is sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<fs::path>{root() / ".hidden" / "in.webm", root() / "a" / "b" / "c" / "Clip.MP4",
                                        root() / "a" / "b" / "c" / "photo.JPEG"}));
}

TEST_F(MaterialsTest, NoMediaIsAnError) {
  write_file(root() / "texts" / "a.txt", "t");
  fs::create_directories(root() / "empty" / "deeper");
  for (const fs::path& folder : {root() / "texts", root() / "empty"}) {
    const auto result = collect_test_materials(folder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "素材目录中没有可用的图片或视频。");
  }
}

TEST_F(MaterialsTest, FollowsLinksButEndsOnCyclesAndSkipsDanglingOnes) {
  write_file(root() / "media" / "sub" / "a.png", "p");
  write_file(root() / "elsewhere" / "b.mov", "v");
  // Points from media/sub back to media, so a walk that followed links without tracking visited
  // folders would not end normally.
  fs::create_directory_symlink("..", root() / "media" / "sub" / "loop");
  fs::create_directory_symlink(root() / "elsewhere", root() / "media" / "linked");
  fs::create_symlink(root() / "gone.mp4", root() / "media" / "dangling.mp4");
  fs::create_symlink(root() / "elsewhere" / "b.mov", root() / "media" / "file-link.mov");
  const auto result = collect_test_materials(root() / "media");
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<fs::path> got = *result;
  std::sort(got.begin(), got.end());
  // Paths keep the link names instead of the targets. b.mov therefore appears twice, once through
  // the linked folder and once through the file link.
  EXPECT_EQ(got, (std::vector<fs::path>{root() / "media" / "file-link.mov", root() / "media" / "linked" / "b.mov",
                                        root() / "media" / "sub" / "a.png"}));
}

TEST_F(MaterialsTest, ListingFailures) {
  const auto missing = collect_test_materials(root() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("读取素材目录失败：")) << missing.error();

  // Root reads every folder.
  kanvo::testing::run_unprivileged([](const fs::path& folder) {
    write_file(folder / "m" / "a.png", "p");
    fs::create_directories(folder / "m" / "locked");
    fs::permissions(folder / "m" / "locked", fs::perms::none);
    const auto locked = collect_test_materials(folder / "m");
    // Unlocked before the assertions so the folder can be removed even if they fail. The readable
    // a.png beside it shows that one unreadable subfolder fails the whole collection.
    fs::permissions(folder / "m" / "locked", fs::perms::owner_all);
    ASSERT_FALSE(locked.has_value());
    EXPECT_TRUE(locked.error().starts_with("读取素材目录失败：")) << locked.error();
  });
}

TEST_F(MaterialsTest, OneFileGivesThatFile) {
  write_file(root() / "only.bmp", "b");
  const auto result = collect_test_materials(root());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::vector<fs::path>{root() / "only.bmp"});
}

TEST_F(MaterialsTest, ShufflesTheSortedListWithTheClock) {
  // Written in reverse so the listing order differs from the sorted one.
  for (const char* name : {"e.webm", "d.mov", "c.png", "b.mp4", "a.jpg"}) write_file(root() / name, "x");
  // Seed 2^63 - 1 is 2 mod 5: the swaps are (0,2), (1,0), (2,0), (3,2), (4,1).
  set_clock_for_testing([] {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(std::numeric_limits<std::int64_t>::max()));
  });
  const auto result = collect_test_materials(root());
  ASSERT_TRUE(result.has_value());
  // Traced by initials from abcde: cbade, bcade, acbde, acdbe, aedbc.
  EXPECT_EQ(*result, (std::vector<fs::path>{root() / "a.jpg", root() / "e.webm", root() / "d.mov", root() / "b.mp4",
                                            root() / "c.png"}));
  // Before the epoch the seed is 1: swaps (0,1), (1,4), (2,4), (3,1), (4,0).
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); });
  const auto early = collect_test_materials(root());
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, (std::vector<fs::path>{root() / "c.png", root() / "d.mov", root() / "a.jpg", root() / "e.webm",
                                           root() / "b.mp4"}));
}

}  // namespace
}  // namespace kanvo::template_packs
