/*
 * Tests the builders that turn a template analysis into a plan filled with test copy, for hot
 * templates and then for video templates. The hot tests pass JSON slots straight in and check the
 * phrases and materials chosen. The video tests check highlight terms, titles and secondary
 * subtitles on their own, then build whole plans from files in a temporary directory. Draft names
 * end in the current time, so tests that compare one replace a shared clock, and their fixtures
 * clear it afterwards.
 */
#include "template_packs/test_plans.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "template_packs/input_paths.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::ScopedEnv;
using kanvo::testing::TempAppDirTest;
using kanvo::testing::write_file;

// The count is in characters, not bytes: each takes three bytes in UTF-8, so chinese(10) is 30
// bytes long.
std::string chinese(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "字";
  return text;
}

// ---- Hot template ----

TEST(ParseCharRange, ReadsThePositiveNumbers) {
  // Numbers keep their written order, so a reversed range stays reversed. Zero is dropped, and so
  // is a digit run too large for 64 bits: the nines vanish as a whole while the 3 after them
  // stays.
  const std::vector<std::pair<const char*, std::vector<std::uint64_t>>> cases = {
      {"8-12字", {8, 12}}, {"约10字", {10}}, {"12-8字", {12, 8}}, {"0-5", {5}}, {"", {}}, {"字", {}},
      {"99999999999999999999-3", {3}}, {"18446744073709551615", {18446744073709551615u}}, {"1,2,3", {1, 2, 3}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(parse_char_range(text), numbers) << text;
}

// A short phrase picked by index is used when its length fits the range; otherwise long phrases
// are joined with commas and cut at the upper end. For index 1 the short phrase has 7 characters,
// so 8-12字 rejects it and the long text is cut at 12.
TEST(HotTemplatePlan, FitsTestCopyToEachSlot) {
  struct Case {
    const char* name;
    Json slot;
    std::string text;
  };
  // The original text caps the range: five characters under 8-12 leave five. ASCII letters count
  // as half a character, so 20 letters allow 10, and 16 allow 8, which the eight-character phrase
  // just fits.
  const std::vector<Case> cases = {
      {"short phrase within the range", {{"index", 3}, {"original_text", chinese(10)}, {"suggest_chars", "8-12字"}},
       "本地人也推荐的路线"},
      {"long phrases for a long original", {{"index", 1}, {"original_text", chinese(30)}},
       "这是一段用于模板测试的旅行画面文案，主要检查长文本在剪映草稿"},
      {"defaults without either field", {{"index", 1}}, "现在出发刚刚好"},
      {"short phrase too short for the range", {{"index", 1}, {"suggest_chars", "8-12字"}}, "这是一段用于模板测试的旅"},
      {"one number is both ends", {{"index", 1}, {"suggest_chars", "约10字"}}, "这是一段用于模板测试"},
      {"reversed range", {{"index", 11}, {"suggest_chars", "12-8字"}}, "也用来确认字体大小描边颜"},
      {"zero dropped", {{"index", 2}, {"suggest_chars", "0-5"}}, "这份攻略建"},
      {"above 18 always long", {{"index", 1}, {"suggest_chars", "19-20"}}, "这是一段用于模板测试的旅行画面文案，主要"},
      {"range capped by the original", {{"index", 4}, {"original_text", chinese(5)}, {"suggest_chars", "8-12"}},
       "镜头里的风"},
      {"ASCII original counts halves", {{"index", 5}, {"original_text", "abcdefghijklmnopqrst"}}, "如果这里出现遮挡溢出"},
      {"ASCII original within a short phrase", {{"index", 5}, {"original_text", "abcdefghijklmnop"}}, "周末轻松安排一趟"},
      {"original that is not text", {{"index", 9}, {"original_text", 5}}, "用一条视频看完整个亮点"},
  };
  for (const auto& c : cases) {
    const Json plan = build_hot_template_plan(Json{{"text_slots", Json::array({c.slot})}}, {}, "s");
    ASSERT_EQ(plan["text_replacements"].size(), 1u) << c.name;
    EXPECT_EQ(plan["text_replacements"][0]["text"], c.text) << c.name;
    EXPECT_EQ(plan["text_replacements"][0]["slot_index"], c.slot["index"]) << c.name;
  }
}

// A request for 1000 characters meets the phrase limit first. The text ends in a whole phrase, the
// same one index 1 starts with, so the phrases have begun to repeat by then.
TEST(HotTemplatePlan, AVeryLongSlotStopsAtTwentyFivePhrases) {
  const Json plan = build_hot_template_plan(
      Json{{"text_slots", Json::array({Json{{"index", 1}, {"suggest_chars", "1000字"}}})}}, {}, "s");
  const std::string text = plan["text_replacements"][0]["text"];
  std::size_t commas = 0;
  // Searching from at + 1 lands inside the three-byte comma just found, but UTF-8 continuation
  // bytes cannot start a match, so no comma counts twice.
  for (std::size_t at = text.find("，"); at != std::string::npos; at = text.find("，", at + 1)) ++commas;
  EXPECT_EQ(commas, 24u);
  EXPECT_TRUE(text.ends_with("，这是一段用于模板测试的旅行画面文案")) << text;
}

// Holds the clock at a fixed number of microseconds so that the suffix of draft_name is known. The
// clock outlives a single test, so TearDown has to clear it or later tests would run on the frozen
// time.
class HotPlanClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_testing([] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(1'700'000'000'123'456)));
    });
  }
  void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(HotPlanClockTest, LeavesOutUnusableIndexesAndRotatesMaterials) {
  // An index counts when it is a positive integer: 0, -1, 1.5, the string "2" and a missing index
  // all drop the slot, which leaves 7.
  const Json analysis = {
      {"text_slots",
       Json::array({Json{{"index", 0}}, Json::object(), Json{{"index", -1}}, Json{{"index", 1.5}}, Json{{"index", "2"}},
                    Json{{"index", 7}}})},
      {"media_slots",
       Json::array({Json{{"index", 1}}, Json{{"index", 2}}, Json{{"index", 0}}, Json{{"index", 4}}, Json{{"index", 5}}})},
  };
  const std::vector<fs::path> materials = {"/m/1.jpg", "/m/2.mp4", "/m/3.png"};
  const Json plan = build_hot_template_plan(analysis, materials, "tpl");
  EXPECT_EQ(plan["draft_name"], "kanvo_test_tpl_1700000000123456");
  EXPECT_EQ(plan["text_replacements"], Json::array({Json{{"slot_index", 7}, {"text", "适合朋友一起打卡"}}}));
  // Materials repeat as (index - 1) % 3: slot 4 gets entry 0 and slot 5 entry 1. Counting the kept
  // slots instead would give slot 4 the third file.
  EXPECT_EQ(plan["media_replacements"], Json::array({Json{{"slot_index", 1}, {"file_path", "/m/1.jpg"}},
                                                     Json{{"slot_index", 2}, {"file_path", "/m/2.mp4"}},
                                                     Json{{"slot_index", 4}, {"file_path", "/m/1.jpg"}},
                                                     Json{{"slot_index", 5}, {"file_path", "/m/2.mp4"}}}));

  const Json without = build_hot_template_plan(analysis, {}, "tpl");
  EXPECT_EQ(without["media_replacements"], Json::array());
  // Slot members that are not arrays count as having no slots, and the plan still carries both
  // lists, empty.
  const Json odd = build_hot_template_plan(Json{{"text_slots", "x"}, {"media_slots", 3}}, materials, "tpl");
  EXPECT_EQ(odd["text_replacements"], Json::array());
  EXPECT_EQ(odd["media_replacements"], Json::array());
}

// ---- Video template ----

TEST(VideoTestHighlightTerm, KeepsTheMiddleFour) {
  // Punctuation and spaces are removed first. With 5, 6 or 13 characters left, the term is the
  // four starting at (n - 4) / 2: the first sentence keeps 13, so it starts at position 4 and runs
  // across the removed comma. Four left give the first three, and two or none give no term.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"今天天气真不错，我们去公园吧", "真不错我"},
      {"好的，谢谢！", "好的谢"},
      {"a b,c.d", "abc"},
      {"你好！", std::nullopt},
      {"", std::nullopt},
      {"一二三四五", "一二三四"},
      {"一二三四五六", "二三四五"},
  };
  for (const auto& [text, term] : cases) EXPECT_EQ(video_test_highlight_term(text), term) << text;
}

TEST(VideoTemplateTestTitles, PicksSampleTextsOrFallsBack) {
  const std::vector<Json> items = {Json{{"text", "这是第一条字幕的文字内容而且它非常非常长"}}};
  // The boolean false switches a slot off, the string "no" does not. Sample text is trimmed, and
  // blank or non-string text is passed over.
  const Json analysis = {{"title_slots", Json::array({Json{{"enabled", false}, {"sample_text", "off"}},
                                                      Json{{"enabled", "no"}, {"sample_text", "  标题一 \n"}},
                                                      Json{{"sample_text", "   "}}, Json{{"sample_text", 5}},
                                                      Json{{"enabled", true}, {"sample_text", "Title two"}}})}};
  EXPECT_EQ(video_template_test_titles(analysis, items), (std::vector<std::string>{"标题一", "Title two"}));

  // With no usable slot the first item's text is taken, cut here from 20 characters to 18. The
  // fixed title is used when there is no item or its text is not a string; an empty string still
  // counts as text.
  const Json none = {{"title_slots", Json::array({Json{{"enabled", false}, {"sample_text", "off"}}})}};
  EXPECT_EQ(video_template_test_titles(none, items), std::vector<std::string>{"这是第一条字幕的文字内容而且它非常非"});
  EXPECT_EQ(video_template_test_titles(none, {}), std::vector<std::string>{"视频模板测试标题"});
  EXPECT_EQ(video_template_test_titles(Json::object(), {Json{{"text", ""}}}), std::vector<std::string>{""});
  EXPECT_EQ(video_template_test_titles(Json::object(), {Json{{"text", 3}}}), std::vector<std::string>{"视频模板测试标题"});
}

TEST(EnrichVideoTestSubtitles, NumbersByPositionAndNeedsBooleanTrue) {
  // The plain string in the middle is left alone but uses up number 2, so the third entry gets
  // number 3, replacing its old text. The first text is too short for a term and gains no
  // highlight_terms key.
  std::vector<Json> items = {Json{{"text", "你好！"}}, Json("not an item"),
                             Json{{"text", "今天天气真不错，我们去公园吧"}, {"secondary_text", "old"}}};
  enrich_video_test_subtitles(
      Json{{"secondary_subtitle", {{"enabled", true}}}, {"subtitle_highlight", {{"enabled", true}}}}, items);
  EXPECT_EQ(items[0], (Json{{"text", "你好！"}, {"secondary_text", "Sample subtitle 1"}}));
  EXPECT_EQ(items[1], Json("not an item"));
  EXPECT_EQ(items[2]["secondary_text"], "Sample subtitle 3");
  EXPECT_EQ(items[2]["highlight_terms"], Json::array({"真不错我"}));

  std::vector<Json> plain = {Json{{"text", "今天天气真不错"}}};
  enrich_video_test_subtitles(
      Json{{"secondary_subtitle", {{"enabled", "true"}}}, {"subtitle_highlight", true}}, plain);
  EXPECT_EQ(plain[0], (Json{{"text", "今天天气真不错"}}));
}

// Provides a video and a subtitle file whose mixed-case extensions must be accepted for the plans
// to succeed. PATH points at an empty directory, which keeps an ffprobe installed on the machine
// from affecting the results.
class VideoPlanTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    video_ = root() / "clip.MP4";
    srt_ = root() / "subs.Srt";
    fs::create_directories(root() / "empty");
    path_env_.emplace("PATH", (root() / "empty").string());
    write_file(video_, "v");
    write_srt(12'000);
  }
  void TearDown() override {
    path_env_.reset();
    set_clock_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }
  // Writes two cues that meet at 400 ms, the second ending at end_ms: 12'000 becomes 00:00:12,000.
  // The minute is fixed at 00, so end_ms has to stay below 60'000.
  void write_srt(std::uint64_t end_ms) {
    write_file(srt_, "1\n00:00:00,000 --> 00:00:00,400\n第一句\n\n2\n00:00:00,400 --> 00:00:" +
                         fmt::format("{:02},{:03}", end_ms / 1000, end_ms % 1000) + "\n第二句\n");
  }
  // Puts the stub in the app's runtime directory, with its behaviour in ffprobe.mode beside it.
  // Overwriting lets one test install it several times; copy_file would otherwise fail on the
  // existing file.
  void install_ffprobe(const std::string& mode) {
    const fs::path bin = app_data() / "runtime" / "ffmpeg" / "bin";
    fs::create_directories(bin);
    fs::copy_file(KANVO_RUNTIME_STUB, bin / "ffprobe", fs::copy_options::overwrite_existing);
    write_file(bin / "ffprobe.mode", mode);
  }
  fs::path tmp_path() const { return root(); }
  fs::path video_;
  fs::path srt_;

 private:
  std::optional<ScopedEnv> path_env_;
};

TEST_F(VideoPlanTest, ChecksTheInputFiles) {
  write_file(tmp_path() / "clip.txt", "v");
  write_file(tmp_path() / "subs.txt", "s");
  fs::create_directories(tmp_path() / "folder.mp4");
  const std::string bad_video = "请填写有效的测试视频文件，支持 mp4/mov/m4v/avi/mkv/webm。";
  const std::string bad_srt = "请填写有效的 SRT 字幕文件。";
  // Each bad file is paired with a good one, which ties the message to one input. folder.mp4 has a
  // valid extension but is a directory, so the extension alone is not enough.
  const std::vector<std::tuple<fs::path, fs::path, std::string>> cases = {
      {tmp_path() / "missing.mp4", srt_, bad_video},
      {tmp_path() / "clip.txt", srt_, bad_video},
      {tmp_path() / "folder.mp4", srt_, bad_video},
      {video_, tmp_path() / "missing.srt", bad_srt},
      {video_, tmp_path() / "subs.txt", bad_srt},
  };
  for (const auto& [video, srt, message] : cases) {
    const auto plan = build_video_template_plan(Json::object(), "s", video, srt);
    ASSERT_FALSE(plan.has_value()) << video << " " << srt;
    EXPECT_EQ(plan.error(), message);
  }
  write_file(srt_, "no timing\n");
  const auto unreadable = build_video_template_plan(Json::object(), "s", video_, srt_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "SRT 字幕格式不正确，缺少时间轴。");
}

// The subtitles end at 12 s, so 9.5 s of video is too short. With 30 s the plan keeps the two
// lengths apart. An ffprobe that fails is an error, whereas the next test shows that a missing one
// is tolerated.
TEST_F(VideoPlanTest, ComparesTheProbedDurationWithTheSubtitles) {
  install_ffprobe("print 9.5");
  const auto short_video = build_video_template_plan(Json::object(), "s", video_, srt_);
  ASSERT_FALSE(short_video.has_value());
  EXPECT_EQ(short_video.error(), "测试视频时长不足：视频约 9.5 秒，SRT 需要约 12.0 秒。");

  install_ffprobe("exit 1 boom");
  const auto failed = build_video_template_plan(Json::object(), "s", video_, srt_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "ffprobe 未能读取测试视频时长：boom");

  install_ffprobe("print 30");
  const auto long_video = build_video_template_plan(Json::object(), "s", video_, srt_);
  ASSERT_TRUE(long_video.has_value()) << long_video.error();
  EXPECT_EQ((*long_video)["source_video"]["duration_ms"], 30'000);
  EXPECT_EQ((*long_video)["timeline_duration_ms"], 12'000);
}

TEST_F(VideoPlanTest, WritesTheWholePlanWithoutFfprobe) {
  set_clock_for_testing([] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(42)));
  });
  // Without ffprobe the video length comes from the subtitles: an end at 500 ms gives 1000 for
  // both durations and 1.0 as source_end.
  write_srt(500);
  const Json analysis = {{"secondary_subtitle", {{"enabled", true}}}};
  const auto plan = build_video_template_plan(analysis, "demo", video_, srt_);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const fs::path written = tmp_path() / "out" / "generation_plan.json";
  ASSERT_TRUE(write_json_pretty(written, *plan).has_value());
  const std::string text = kanvo::testing::read_file(written);

  const std::string video_text = video_.string();
  const std::string srt_text = srt_.string();
  // The comparison is byte for byte, so key order, indentation and the final newline matter. The
  // paths are spliced in unescaped, which holds only while they contain no character JSON would
  // escape, such as a backslash.
  const std::string expected = R"({
  "cut_plan": {
    "keep_ranges": [
      {
        "source_end": 1.0,
        "source_start": 0
      }
    ]
  },
  "draft_name": "kanvo_test_demo_42",
  "material_plan": {
    "items": [],
    "mode": "none",
    "scope": "none"
  },
  "source_srt": {
    "file_path": ")" + srt_text + R"(",
    "subtitle_count": 2
  },
  "source_video": {
    "duration_ms": 1000,
    "file_path": ")" + video_text + R"(",
    "height": 1920,
    "width": 1080
  },
  "subtitles": [
    {
      "duration_ms": 400,
      "end_ms": 400,
      "index": 1,
      "line_id": "line_001",
      "lines": [
        "第一句"
      ],
      "secondary_text": "Sample subtitle 1",
      "start_ms": 0,
      "text": "第一句"
    },
    {
      "duration_ms": 100,
      "end_ms": 500,
      "index": 2,
      "line_id": "line_002",
      "lines": [
        "第二句"
      ],
      "secondary_text": "Sample subtitle 2",
      "start_ms": 400,
      "text": "第二句"
    }
  ],
  "timeline_duration_ms": 1000,
  "title": {
    "lines": [
      "第一句"
    ],
    "text": "第一句"
  },
  "titles": [
    {
      "index": 1,
      "text": "第一句"
    }
  ]
}
)";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace kanvo::template_packs
