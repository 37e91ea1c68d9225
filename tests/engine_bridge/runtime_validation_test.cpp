// Executable checks: outcomes of a run under the time limit, the ffmpeg banner rule and the
// cache of outcomes with an injected clock.
#include <gtest/gtest.h>

#include "engine_bridge/runtime_install.h"
#include "support/engine_fixture.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using namespace std::chrono_literals;

using kanvo::testing::write_script;

// `expected` holds either the text of a passing run or the complete error message. Only the cases
// that hang set their own limit.
struct ValidationCase {
  std::string name;
  std::string script;
  Result<std::string> expected;
  std::chrono::milliseconds limit = kValidationTimeLimit;
};

TEST(ValidateExecutable, JudgesARunByExitStatusAndOutput) {
  // Exactly as long as the part of the output that is kept, so the overflow cases can compare the
  // whole text.
  const std::string big(4096, 'a');
  // A pass returns standard output followed by standard error, trimmed at the ends: "out " and
  // "err" give "out err". A failure reports trimmed standard error only, so
  // ExitOneWithoutStandardError ends at the colon. Output past 4096 bytes must still be read, or
  // the script would block on a full pipe and run into the limit. In GrandchildHoldsThePipe a
  // background sleep also holds the output open, so waiting for the pipe to close after stopping
  // the shell would take far longer than 300 ms.
  const std::vector<ValidationCase> cases = {
      {"SilentSuccess", "exit 0", ""},
      {"OutputTrimmed", "printf '  Python 3.9.18 \\n'", "Python 3.9.18"},
      {"StandardErrorAppended", "printf 'out '; printf err >&2", "out err"},
      {"ExitOneWithoutStandardError", "printf ignored; exit 1", fail("Tool 无法在当前电脑正常运行：")},
      {"ExitWithStandardErrorOnly", "printf ignored; printf ' No module named x \\n' >&2; exit 2",
       fail("Tool 无法在当前电脑正常运行：No module named x")},
      {"KilledBySignal", "printf dying >&2; kill -KILL $$", fail("Tool 无法在当前电脑正常运行：dying")},
      {"MegabytesOfOutputKeepFirstBytes", "head -c 5000000 /dev/zero | tr '\\0' a; head -c 100000 /dev/zero >&2",
       big},
      {"FullStandardOutputLeavesNoRoomForErrors", "head -c 4096 /dev/zero | tr '\\0' a; printf banner >&2", big},
      {"InvalidUtf8Replaced", "printf 'a\\377'", "a\xef\xbf\xbd"},
      {"Hangs", "printf started; exec sleep 60", fail("Tool 启动验证超时，请检查组件是否可在当前电脑运行。"), 300ms},
      {"GrandchildHoldsThePipe", "sleep 60 & sleep 60", fail("Tool 启动验证超时，请检查组件是否可在当前电脑运行。"),
       300ms},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir.path() / (c.name + ".sh");
    write_script(program, c.script);
    EXPECT_EQ(validate_executable(program, "Tool", {"-version"}, c.limit), c.expected);
  }
  // A program that cannot be started has its own message with the system's error text, distinct
  // from that of a run that failed.
  EXPECT_EQ(validate_executable(dir.path() / "missing", "FFmpeg", {}),
            fail("启动 FFmpeg 验证失败：No such file or directory"));
}

TEST(ValidateExecutable, PassesTheArgumentsUnchanged) {
  TempDir dir;
  // The script prints a bar after each argument, so an argument split at its spaces would show up
  // as extra bars.
  write_script(dir.path() / "echo.sh", "printf '%s|' \"$@\"");
  EXPECT_EQ(validate_executable(dir.path() / "echo.sh", "Python 3.9 运行环境", {"-c", "import sys; print(1)"}),
            "-c|import sys; print(1)|");
}

// The label does two jobs: it appears in the messages and selects the banner that is required.
struct BannerCase {
  std::string name;
  std::string script;
  std::string label;
  Status expected;
};

TEST(ValidateFfmpegTool, RequiresTheBannerOfItsLabel) {
  const Status no_banner_ffmpeg = fail("FFmpeg 没有返回有效的版本信息，请重新安装视频处理组件。");
  // The banner may stand anywhere in the kept output and in any case, but must belong to the
  // label. A zero exit status is not enough, as SilentSuccess shows. When standard output fills
  // all 4096 bytes, a banner on standard error is cut off and the tool is refused. A failed run
  // reports its own error and not the missing banner.
  const std::vector<BannerCase> cases = {
      {"Banner", "printf 'ffmpeg version 6.0'", "FFmpeg", ok()},
      {"MixedCaseAfterOtherText", "printf 'built here\\nFFmpeg Version n6'", "FFmpeg", ok()},
      {"ProbeBanner", "printf 'ffprobe version 6.0'", "FFprobe", ok()},
      {"ProbeBannerForFfmpeg", "printf 'ffprobe version 6.0'", "FFmpeg", no_banner_ffmpeg},
      {"FfmpegBannerForProbe", "printf 'ffmpeg version 6.0'", "FFprobe",
       fail("FFprobe 没有返回有效的版本信息，请重新安装视频处理组件。")},
      {"SilentSuccess", "exit 0", "FFmpeg", no_banner_ffmpeg},
      {"BannerOnlyOnStandardError", "printf 'ffmpeg version 6.0' >&2", "FFmpeg", ok()},
      {"BannerPushedOutByFullStandardOutput", "head -c 4096 /dev/zero | tr '\\0' a; printf 'ffmpeg version' >&2",
       "FFmpeg", no_banner_ffmpeg},
      {"Fails", "printf 'libavcodec missing' >&2; exit 1", "FFmpeg",
       fail("FFmpeg 无法在当前电脑正常运行：libavcodec missing")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir.path() / (c.name + ".sh");
    write_script(program, c.script);
    // A new cache for each case makes every verdict come from a real run.
    ToolValidationCache cache;
    EXPECT_EQ(cache.validate(program, c.label), c.expected);
  }
}

// Runs real scripts against a clock that the tests move by hand, so expiry is checked without
// waiting.
class ToolCacheTest : public ::testing::Test {
 protected:
  // A tool that counts its runs in a file beside it.
  fs::path tool(const std::string& name, bool passes) {
    fs::path program = dir_.path() / name;
    // The counter grows by one byte before the script passes or fails, so failed runs are counted
    // too and the file size is the number of runs.
    write_script(program, fmt::format("printf x >> '{}'\n{}", counter(name).string(),
                                      passes ? "printf 'ffmpeg version 6'" : "printf broken >&2; exit 1"));
    return program;
  }
  fs::path counter(const std::string& name) const { return dir_.path() / (name + ".runs"); }
  std::size_t runs(const std::string& name) const {
    return fs::exists(counter(name)) ? read_file(counter(name)).size() : 0;
  }

  TempDir dir_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(1000s);
  // The clock function reads now_ at each call, so assigning now_ moves the cache's time. now_ is
  // declared first and is therefore initialised before the cache can ask for it.
  ToolValidationCache cache_{[this] { return now_; }};
};

TEST_F(ToolCacheTest, ReusesPassesForSixtySecondsAndFailuresForFive) {
  struct Step {
    std::chrono::seconds at;
    std::size_t runs;
  };
  struct Case {
    std::string name;
    bool passes;
    std::vector<Step> steps;
  };
  // A result expires exactly at its limit. The pass from 0 s is reused at 59 s and run again at 60
  // s, and 61 s reuses that second run. The failure is renewed at 5 s, so 9 s is still covered and
  // 10 s runs a third time.
  const std::vector<Case> cases = {
      {"Pass", true, {{0s, 1}, {1s, 1}, {59s, 1}, {60s, 2}, {61s, 2}}},
      {"Failure", false, {{0s, 1}, {4s, 1}, {5s, 2}, {9s, 2}, {10s, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = tool(c.name, c.passes);
    // The clock is not reset between cases, so the steps count from wherever the previous case
    // left it.
    const auto start = now_;
    for (const auto& step : c.steps) {
      now_ = start + step.at;
      auto result = cache_.validate(program, "FFmpeg");
      EXPECT_EQ(result.has_value(), c.passes);
      if (!c.passes) {
        EXPECT_EQ(result.error(), "FFmpeg 无法在当前电脑正常运行：broken");
      }
      EXPECT_EQ(runs(c.name), step.runs) << "at " << step.at.count() << " s";
    }
  }
}

TEST_F(ToolCacheTest, ChangedFileRunsAgainAtOnce) {
  const fs::path program = tool("ffmpeg", true);
  ASSERT_TRUE(cache_.validate(program, "FFmpeg").has_value());
  // Same behaviour, different size: a new key.
  write_script(program, fmt::format("printf x >> '{}'\nprintf 'ffmpeg version 7'  ", counter("ffmpeg").string()));
  // The clock has not moved, so only the changed file can explain a second run.
  ASSERT_TRUE(cache_.validate(program, "FFmpeg").has_value());
  EXPECT_EQ(runs("ffmpeg"), 2u);
  // A link to the same file shares its key.
  fs::create_symlink(program, dir_.path() / "link");
  ASSERT_TRUE(cache_.validate(dir_.path() / "link", "FFmpeg").has_value());
  EXPECT_EQ(runs("ffmpeg"), 2u);
}

TEST_F(ToolCacheTest, UnresolvableProgramIsTriedEachTimeAndNotStored) {
  // A failed run is kept for five seconds, but a program that cannot be resolved has no key to
  // store it under, so both rounds give the error and the map stays empty.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cache_.validate(dir_.path() / "missing", "FFprobe"),
              fail("启动 FFprobe 验证失败：No such file or directory"));
  }
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(ToolCacheTest, DropsOldEntriesAndEmptiesAFullMap) {
  ASSERT_TRUE(cache_.validate(tool("old", true), "FFmpeg").has_value());
  // The first entry reaches its limit here, and storing the next one drops it: the size is 1 and
  // not 2.
  now_ += 60s;
  ASSERT_TRUE(cache_.validate(tool("fresh", true), "FFmpeg").has_value());
  EXPECT_EQ(cache_.size(), 1u);
  // The clock stands still, so nothing expires and 1 + 63 entries fill the map to 64.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(cache_.validate(tool(fmt::format("t{}", i), true), "FFmpeg").has_value());
  EXPECT_EQ(cache_.size(), 64u);
  // The full map is emptied before the new entry goes in, which leaves 1 and not 65.
  ASSERT_TRUE(cache_.validate(tool("one-more", true), "FFmpeg").has_value());
  EXPECT_EQ(cache_.size(), 1u);
}

TEST(ValidateFfmpegToolCached, UsesTheProcessWideCache) {
  TempDir dir;
  const fs::path program = dir.path() / "ffprobe";
  // This cache outlives the test, so the script lies in its own temporary folder to keep it apart
  // from tools checked elsewhere.
  write_script(program, fmt::format("printf x >> '{}'; printf 'ffprobe version 6'", (dir.path() / "runs").string()));
  EXPECT_TRUE(validate_ffmpeg_tool_cached(program, "FFprobe").has_value());
  EXPECT_TRUE(validate_ffmpeg_tool_cached(program, "FFprobe").has_value());
  // Two calls left a single mark, so the second was answered from the cache.
  EXPECT_EQ(read_file(dir.path() / "runs"), "x");
}

}  // namespace
}  // namespace kanvo::engine_bridge
