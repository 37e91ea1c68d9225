// Media analysis with a stand-in FFmpeg (the runtime stub under the name ffmpeg): the cache, the
// media choice, the exact arguments, failures, the peak buckets and the silence rules.
#include "workbench_service/media_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

using testing::json;

// Little-endian 16-bit samples.
std::string pcm(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (const std::int16_t s : samples) {
    // Going through the unsigned type keeps the two's complement bits and makes the shift well
    // defined: -32768 becomes 0x8000 and is stored as 00 80.
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Windows of 640 samples, loud ('L', full scale / 4) or silent ('s', zero), as a pattern.
std::string windows(std::string_view pattern) {
  std::vector<std::int16_t> samples;
  // At 8000 samples a second one window lasts 0.08 s, the unit behind the times expected below. A
  // loud sample is 8192 / 32768 = 0.25, well above the silence threshold of 0.018.
  for (const char c : pattern) samples.insert(samples.end(), 640, c == 'L' ? 8192 : 0);
  return pcm(samples);
}

// The length in seconds is derived from the samples themselves; it closes a silence that runs to
// the end of the sound.
Json periods_of(const std::string& bytes) {
  const PcmSamples samples = pcm_samples(bytes);
  return build_silence_periods(samples, static_cast<double>(samples.size()) / 8000);
}

TEST(MediaAnalysisMath, SilencePeriods) {
  struct Case {
    const char* pattern;
    Json periods;
  };
  // A silence ends with the loud window that breaks it, so LssL runs from 0.08 to 4 × 0.08 = 0.32
  // s. At the end of the data there is no such window, so Lsss ends at 0.32 s too. Runs of 0.16 s
  // are dropped and 0.24 s kept, which puts the minimum length between the two.
  const std::vector<Case> cases = {
      {"ssssssL", json(R"([{"start":0.0,"end":0.56,"duration":0.56}])")},
      {"LsL", json("[]")},  // 0.16 s with the loud window: dropped
      {"LssL", json(R"([{"start":0.08,"end":0.32,"duration":0.24}])")},
      {"Lss", json("[]")},  // a final run of 0.16 s
      {"Lsss", json(R"([{"start":0.08,"end":0.32,"duration":0.24}])")},
      {"LssLssL", json(R"([{"start":0.08,"end":0.56,"duration":0.48}])")},  // joined over one loud window
      {"", json("[]")},
  };
  for (const auto& c : cases) EXPECT_EQ(periods_of(windows(c.pattern)), c.periods) << c.pattern;
}

// The result has 1800 buckets whatever the input length; each holds the largest absolute sample of
// its share, divided by 32768 and rounded.
TEST(MediaAnalysisMath, PeakBuckets) {
  std::vector<std::int16_t> thousand(1000, 0);
  // The negative extreme has no positive 16-bit counterpart, so its absolute value has to be taken
  // in a wider type to reach 1.0.
  thousand[0] = -32768;
  thousand[999] = 32767;
  thousand[500] = 1638;  // 0.049987… → 0.05
  const std::string bytes = pcm(thousand) + "x";  // an odd byte is dropped
  const PcmSamples samples = pcm_samples(bytes);
  ASSERT_EQ(samples.size(), 1000u);
  const Json peaks = build_peaks(samples);
  ASSERT_EQ(peaks.size(), 1800u);
  EXPECT_EQ(peaks[0], 1.0);
  // 32767 / 32768 is about 0.99997, which rounds up to 1.0.
  EXPECT_EQ(peaks[999], 1.0);
  EXPECT_EQ(peaks[500], 0.05);
  // With fewer samples than buckets each sample fills one bucket, and those from 1000 on stay
  // zero.
  EXPECT_EQ(peaks[1000], 0.0);
  // One sample more than there are buckets: the share rounds up to two, so sample 1800 lands in
  // bucket 1800 / 2 = 900 and the rest stay empty.
  std::vector<std::int16_t> longer(1801, 0);
  longer[1800] = 16384;
  const std::string long_bytes = pcm(longer);
  const Json long_peaks = build_peaks(pcm_samples(long_bytes));
  EXPECT_EQ(long_peaks[900], 0.5);  // two per bucket: bucket 900 holds only the last sample
  EXPECT_EQ(long_peaks[901], 0.0);
  EXPECT_EQ(build_peaks(pcm_samples("")).size(), 1800u);
}

// Runs the real request path with a stub program in place of FFmpeg. The stub's behaviour is set
// through a mode file, and its log shows how often it ran and with which arguments.
class MediaAnalysisTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    fs::create_directories(task_);
    tool_ = root() / "bin" / "ffmpeg";
    fs::create_directories(tool_.parent_path());
    // A copy for each test, so that the mode file next to it belongs to that test alone; the name
    // ffmpeg also appears in the logged command line.
    fs::copy_file(KANVO_RUNTIME_STUB, tool_);
    log_ = root() / "stub.log";
    ::setenv("KANVO_RUNTIME_STUB_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KANVO_RUNTIME_STUB_LOG");
    // The variable belongs to the whole process, so it is cleared before the base class tears
    // down, and later tests don't inherit a log path from this one.
    TempAppDirTest::TearDown();
  }
  // The mode file is the tool's full path with .mode appended, so it must be written before the
  // request that is meant to use it.
  void tool_mode(std::string_view mode) { write_file(fs::path(tool_.native() + ".mode"), mode); }
  // The bytes go into a file that the mode names, so the decoded sound may contain zero bytes or
  // be empty.
  void tool_output(const std::string& bytes) {
    write_file(root() / "out.pcm", bytes);
    tool_mode("pcm " + (root() / "out.pcm").native());
  }
  // An empty tool stands for a machine without FFmpeg; a path that can't be started is a different
  // case with its own answer.
  JsonAnswer analyse(std::optional<fs::path> tool) {
    return media_analysis_response("task_dir=" + path_text(task_), editing_workbench_task_index_path(), tool);
  }
  JsonAnswer analyse() { return analyse(tool_); }
  // Each run adds one line to the log, so counting newlines counts runs. With no log file yet, the
  // tool has not run.
  int runs() {
    if (!fs::exists(log_)) return 0;
    const std::string text = read_file(log_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path task_, tool_, log_;
};

// Follows the two stored documents through a first analysis, an answer from the cache and a
// renewal. The tool runs only when at least one of the two files is missing.
TEST_F(MediaAnalysisTest, AnalysesOnceThenAnswersFromTheFiles) {
  write_file(task_ / "input" / "source.mp4", "v");
  write_file(task_ / "input" / "source.mp3", "a");
  tool_output(windows("ssssssL"));
  const JsonAnswer first = analyse();
  ASSERT_EQ(first.status, 200) << first.value;
  EXPECT_EQ(first.value["cached"], false);
  // With both files present the audio is chosen over the video.
  EXPECT_EQ(first.value["media_path"], path_text(fs::canonical(task_) / "input" / "source.mp3"));
  // Seven windows of 640 samples: 4480 / 8000 = 0.56 s.
  EXPECT_EQ(first.value["peaks"]["duration"], 0.56);
  EXPECT_EQ(first.value["peaks"]["bucket_count"], 1800);
  EXPECT_EQ(first.value["silence_periods"]["periods"].size(), 1u);
  EXPECT_EQ(first.value["silence_periods"]["threshold"], 0.018);
  const std::string argv = read_file(log_);
  // The arguments ask for one channel at 8000 Hz as raw little-endian 16-bit samples on standard
  // output; the peak and silence calculations read the bytes on that assumption, so a change here
  // has to be matched there.
  EXPECT_EQ(argv, "ffmpeg\t-v\terror\t-i\t" + (fs::canonical(task_) / "input" / "source.mp3").native() +
                      "\t-vn\t-ac\t1\t-ar\t8000\t-f\ts16le\tpipe:1\n");
  const std::string stored = read_file(task_ / "speech" / "peaks.json");
  EXPECT_EQ(stored, to_pretty(first.value["peaks"]) + "\n");

  // From the files now, without the tool; an invalid document reads as null.
  write_file(task_ / "speech" / "peaks.json", "{");
  // Passing no tool proves that the answer comes from disk. It also shows that the cache goes by
  // the files being present, not by their being readable.
  const JsonAnswer cached = analyse(std::nullopt);
  EXPECT_EQ(cached.value, (Json{{"cached", true}, {"ok", true}, {"peaks", nullptr},
                                {"silence_periods", first.value["silence_periods"]}}));
  EXPECT_EQ(runs(), 1);
  // With one file gone, both are made again.
  fs::remove(task_ / "speech" / "silence_periods.json");
  EXPECT_EQ(analyse().value["cached"], false);
  EXPECT_EQ(runs(), 2);
  // The broken text written earlier has been replaced, so removing the other file was enough to
  // repair both.
  EXPECT_TRUE(parse_json(read_file(task_ / "speech" / "peaks.json")).has_value());
}

// Checks answer and stored text together for sound with an incomplete last sample and for a run
// that succeeds without output, which is a valid empty result and not an error.
TEST_F(MediaAnalysisTest, StoredDocumentsFollowTheDecodedBytes) {
  write_file(task_ / "source.mp3", "a");  // the old flat layout
  std::vector<std::int16_t> thousand(1000, 0);
  // A negative peak: its absolute value gives 16384 / 32768 = 0.5 in the last filled bucket.
  thousand[999] = -16384;
  struct Case {
    const char* name;
    std::string bytes;
    double duration;
    std::size_t last_nonzero_bucket;  // 1800: every bucket is zero
  };
  const std::vector<Case> cases = {
      {"1000 samples and an odd byte", pcm(thousand) + "\x7f", 0.125, 999},
      {"no output at all", "", 0.0, 1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would be answered from the files of the first, and its own
    // bytes would never be decoded.
    fs::remove_all(task_ / "speech");
    tool_output(c.bytes);
    const JsonAnswer answer = analyse();
    ASSERT_EQ(answer.status, 200) << answer.value;
    const Json& peaks = answer.value["peaks"];
    EXPECT_EQ(peaks["duration"], c.duration);
    EXPECT_EQ(peaks["sample_rate"], 8000);
    EXPECT_EQ(peaks["schema_version"], 1);
    // This has to stop the case on failure, because the loop below indexes all 1800 entries.
    ASSERT_EQ(peaks["peaks"].size(), 1800u);
    for (std::size_t i = 0; i < 1800; ++i) {
      if (i != c.last_nonzero_bucket) {
        ASSERT_EQ(peaks["peaks"][i], 0.0) << i;
      }
    }
    if (c.last_nonzero_bucket < 1800) {
      EXPECT_EQ(peaks["peaks"][c.last_nonzero_bucket], 0.5);
    }
    EXPECT_EQ(answer.value["silence_periods"],
              (Json{{"periods", Json::array()},  // 0.125 s is too short to count as silence
                    {"schema_version", 1},
                    {"threshold", 0.018}}));
    EXPECT_EQ(read_file(task_ / "speech" / "silence_periods.json"), to_pretty(answer.value["silence_periods"]) + "\n");
  }
}

// The two documents are written one after the other, peaks first, and a failure of the second does
// not undo the first. The next request then finds one file missing and analyses again.
TEST_F(MediaAnalysisTest, AFailedSecondWriteKeepsTheFirstFile) {
  write_file(task_ / "input" / "source.mp4", "v");
  tool_output(windows("sL"));
  // A folder in the silences file's place: the peaks are written, the silences are not.
  fs::create_directories(task_ / "speech" / "silence_periods.json");
  const JsonAnswer answer = analyse();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.value["error"], "write_silence_failed");
  EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("写入文件失败：")) << answer.value;
  const auto peaks = parse_json(read_file(task_ / "speech" / "peaks.json"));
  ASSERT_TRUE(peaks.has_value());
  // Two windows: 1280 / 8000 = 0.16 s, so the peaks file holds this run's result in full.
  EXPECT_EQ((*peaks)["duration"], 0.16);
  // Nothing else is left behind in the speech folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(task_ / "speech")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // The second name is the folder put there by the test; a leftover temporary file from the failed
  // write would show up as a third.
  EXPECT_EQ(names, (std::vector<std::string>{"peaks.json", "silence_periods.json"}));
}

// The cases build on each other: each step adds the file or mode that gets past the previous
// failure, so their order matters.
TEST_F(MediaAnalysisTest, AnswersWhenSomethingIsMissingOrFails) {
  // A missing FFmpeg is reported with status 200 and ok false, so the page can fall back to a
  // simpler timeline. It is checked before the media, since this task has none yet.
  EXPECT_EQ(analyse(std::nullopt).status, 200);
  EXPECT_EQ(analyse(std::nullopt).value, (Json{{"error", "ffmpeg_not_found"},
                                               {"message", "没有检测到 FFmpeg，工作台将使用简化时间轴。"},
                                               {"ok", false}}));
  EXPECT_EQ(analyse().status, 404);
  EXPECT_EQ(analyse().value, (Json{{"error", "media_not_found"}, {"ok", false}}));
  // The plan's audio names a missing file: the plan's video is passed over for the fixed list.
  write_file(task_ / "elsewhere.mp4", "v");
  write_file(task_ / "output" / "video_template_plan.json",
             Json{{"source_audio", {{"path", "/missing.mp3"}}}, {"source_video", {{"path", path_text(task_ / "elsewhere.mp4")}}}}
                 .dump());
  // elsewhere.mp4 exists and is named by the plan, so 404 shows that it was not used; the fixed
  // list has nothing to offer until source.mp4 is written next.
  EXPECT_EQ(analyse().status, 404);
  write_file(task_ / "source.mp4", "v");

  tool_mode("exit 3   bad input \\n");
  // The tool's own error text becomes the message, with the blanks around it removed.
  EXPECT_EQ(analyse().value, (Json{{"error", "ffmpeg_failed"}, {"message", "bad input"}, {"ok", false}}));
  tool_mode("exit 1");
  EXPECT_EQ(analyse().value["message"], "");
  // Here a tool path is given but nothing can be started from it, so the request ends with 500
  // instead of the mild answer for no tool.
  const JsonAnswer unstartable =
      media_analysis_response("task_dir=" + path_text(task_), editing_workbench_task_index_path(), root() / "nope");
  EXPECT_EQ(unstartable.status, 500);
  EXPECT_TRUE(unstartable.value["message"].get<std::string>().starts_with("启动 FFmpeg 失败：")) << unstartable.value;

  // A speech folder that is a link out of the task, or a file, is not written through.
  tool_output(windows("s"));
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  // Creating the folder must not accept this link as an existing one, or both documents would land
  // outside the task.
  fs::create_directory_symlink(outside, task_ / "speech");
  const JsonAnswer refused = analyse();
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.value["error"], "write_peaks_failed");
  EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("创建目录失败：")) << refused.value;
  EXPECT_TRUE(fs::is_empty(outside));
  // Removes the link itself and leaves its target in place, which frees the name for the next
  // case.
  fs::remove(task_ / "speech");
  write_file(task_ / "speech", "not a folder");
  EXPECT_EQ(analyse().value["error"], "write_peaks_failed");
  // The file in the folder's place must survive: the failure may not clear it away to make room.
  EXPECT_EQ(read_file(task_ / "speech"), "not a folder");
}

TEST_F(MediaAnalysisTest, ARelativePlanPathIsHandedOverAbsolute) {
  // A plan path that FFmpeg could read as a protocol ("concat:") still names a file.
  const fs::path cwd = fs::current_path();
  // A relative plan path is resolved against the working directory, so the process has to stand in
  // the task folder during the request.
  fs::current_path(task_);
  write_file(task_ / "concat:a.mp3", "a");
  write_file(task_ / "output" / "video_template_plan.json", R"({"source_audio": {"path": "concat:a.mp3"}})");
  tool_output(windows("L"));
  const JsonAnswer answer = analyse();
  // Restored before the first assertion that can leave the test early; otherwise later tests would
  // start in a temporary folder.
  fs::current_path(cwd);
  ASSERT_EQ(answer.status, 200) << answer.value;
  // The answer keeps the path as the plan wrote it; just the argument handed to the tool is made
  // absolute.
  EXPECT_EQ(answer.value["media_path"], "concat:a.mp3");
  // The leading slash of the absolute form keeps FFmpeg from taking "concat:" as a protocol; the
  // tabs around it make sure the whole argument matches.
  EXPECT_NE(read_file(log_).find("\t-i\t" + (fs::canonical(task_) / "concat:a.mp3").native() + "\t"), std::string::npos)
      << read_file(log_);
}

}  // namespace
}  // namespace kanvo::workbench_service
