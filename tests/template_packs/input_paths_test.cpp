/*
 * Tests the cleaning of typed paths, the microsecond suffix taken from the clock, and the JSON
 * writer's output and failures. The suffix and writer tests replace process-wide hooks, a clock
 * and a write fault, which their fixtures remove after each test. Files are written only inside a
 * temporary folder.
 */
#include "template_packs/input_paths.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

TEST(InputPaths, CleansPaddedAndQuotedTexts) {
  struct Case {
    const char* text;
    const char* quoted;      // white space, then double quotes
    const char* normalized;  // and then apostrophes
  };
  // The order of trimming decides the odd rows. White space goes once, before the quotes, so
  // spaces inside the quotes stay. Double quotes go before apostrophes, so '"/a/b"' loses only its
  // apostrophes and keeps the double quotes.
  const std::vector<Case> cases = {
      {"  /a/b  ", "/a/b", "/a/b"},
      {"\"/a/b\"", "/a/b", "/a/b"},
      {" \"\"/a b\"\" \n", "/a b", "/a b"},
      {"'/a/b'", "'/a/b'", "/a/b"},
      {"\"'/a/b'\"", "'/a/b'", "/a/b"},
      {"'\"/a/b\"'", "'\"/a/b\"'", "\"/a/b\""},
      {"\" /a/b \"", " /a/b ", " /a/b "},
      {"/a/\"q\"/b", "/a/\"q\"/b", "/a/\"q\"/b"},
      {"/it's/here", "/it's/here", "/it's/here"},
      {"\u3000\"/a\"\u3000", "/a", "/a"},
      {"\"\"", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_quoted_path(c.text), c.quoted) << c.text;
    EXPECT_EQ(normalize_input_path(std::string_view(c.text)), c.normalized) << c.text;
  }
  EXPECT_EQ(normalize_input_path(std::nullopt), "");
}

class SuffixTest : public ::testing::Test {
 protected:
  // The installed clock refers to a local of the test body, so it must not stay in place after the
  // test.
  void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(SuffixTest, WritesMicrosecondsOfTheClock) {
  using namespace std::chrono;
  // Digits below a microsecond are cut, not rounded: 123456789 ns ends in 123456. A time before
  // the epoch gives 0, not a negative number.
  const std::vector<std::pair<system_clock::duration, std::string>> cases = {
      {duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)), "1700000000123456"},
      {duration_cast<system_clock::duration>(microseconds(7)), "7"},
      {system_clock::duration::zero(), "0"},
      {duration_cast<system_clock::duration>(-seconds(3)), "0"},
  };
  for (const auto& [since_epoch, expected] : cases) {
    set_clock_for_testing([&] { return system_clock::time_point(since_epoch); });
    EXPECT_EQ(now_task_suffix(), expected);
  }
}

class WriteJsonPrettyTest : public ::testing::Test {
 protected:
  // A fault left in place would also fail the writes of later tests.
  void TearDown() override { set_atomic_write_fault_for_testing(nullptr); }
  TempDir dir_;
};

TEST_F(WriteJsonPrettyTest, CreatesParentsAndWritesTwoSpaceText) {
  const fs::path target = dir_.path() / "a" / "b" / "plan.json";
  ASSERT_TRUE(write_json_pretty(target, Json{{"z", 1}, {"a", Json::array({true})}}).has_value());
  // Keys come out sorted, though z was given first, and the text ends with a line break.
  EXPECT_EQ(read_file(target), "{\n  \"a\": [\n    true\n  ],\n  \"z\": 1\n}\n");
}

TEST_F(WriteJsonPrettyTest, AFailedRenameKeepsTheOldFile) {
  const fs::path target = dir_.path() / "plan.json";
  write_file(target, "old");
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    // Only the commit step fails; an empty error code lets the other steps go on.
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::permission_denied) : std::error_code();
  });
  const auto result = write_json_pretty(target, Json{{"a", 1}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "写入 JSON 失败：" + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(read_file(target), "old");
  // One entry, the old file, shows that no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(WriteJsonPrettyTest, AFileInPlaceOfTheFolderFails) {
  write_file(dir_.path() / "blocker", "x");
  // A regular file stands where a folder is needed, so the failure comes from creating the
  // parents, before any JSON is written.
  const auto result = write_json_pretty(dir_.path() / "blocker" / "sub" / "plan.json", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("创建目录失败：")) << result.error();
}

}  // namespace
}  // namespace kanvo::template_packs
