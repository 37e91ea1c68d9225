/*
 * Writes real files in a temporary folder through atomic_write_file and atomic_write_pretty_json,
 * then checks the returned result, the target's bytes and the names left beside it. Failures are
 * provoked through a fault hook that is asked about each step and may answer with an error code.
 * The fixture installs that hook, records the steps it was asked about and clears it again in
 * TearDown. Tests without the hook meet real conditions instead: a missing folder, several
 * threads, planted links and the umask.
 */
#include "base/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/paths.h"

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class AtomicWriteTest : public ::testing::Test {
 protected:
  // The hook set by fail_steps captures this fixture, so it has to be cleared before the fixture
  // is destroyed. TearDown also runs when a failed ASSERT leaves the test early.
  void TearDown() override { set_atomic_write_fault_for_testing(nullptr); }

  // Makes the listed steps fail with EIO and records every step that was asked.
  void fail_steps(std::set<AtomicWriteStep> failing) {
    // The set is captured by value because the hook outlives this call. An empty error code lets
    // the step go ahead, so an empty set records the steps without failing one.
    set_atomic_write_fault_for_testing([this, failing](AtomicWriteStep step) {
      asked_.push_back(step);
      return failing.contains(step) ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
  }

  // Comparing the full set of names catches a leftover temporary file without knowing what it is
  // called.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.insert(entry.path().filename().string());
    return out;
  }

  TempDir dir_;
  // Appended to without a lock, so the hook is for tests that write from one thread. Installing a
  // new hook does not empty it.
  std::vector<AtomicWriteStep> asked_;
};

AtomicWriteOptions manifest_options() {
  AtomicWriteOptions options;
  // Must match the name of the stale backups the tests plant, or the stale-backup cases would test
  // nothing.
  options.backup_name = "m.json.bak";
  return options;
}

TEST_F(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryOrBackupFile) {
  const fs::path target = dir_.path() / "m.json";
  ASSERT_TRUE(atomic_write_file(target, "one", manifest_options()).has_value());
  EXPECT_EQ(testing::read_file(target), "one");
  // A backup left by an earlier run must not block the replacement; afterwards both it and the new
  // backup are gone.
  testing::write_file(dir_.path() / "m.json.bak", "stale");
  ASSERT_TRUE(atomic_write_file(target, "two", manifest_options()).has_value());
  EXPECT_EQ(testing::read_file(target), "two");
  EXPECT_EQ(names(), std::set<std::string>{"m.json"});

  // Default names, no backup.
  ASSERT_TRUE(atomic_write_file(dir_.path() / "index.json", "x").has_value());
  EXPECT_EQ(names(), (std::set<std::string>{"m.json", "index.json"}));
}

TEST_F(AtomicWriteTest, FailedStepsKeepTheOldFileAndRemoveTheTemporaryFile) {
  using Step = AtomicWriteStep;
  struct Case {
    const char* name;
    std::set<Step> failing;
    bool stale_backup;
    std::string message_prefix;
  };
  // A failed link alone is no error, because the writer then moves the old file aside by rename;
  // that is why the backup row fails both steps. In the last row the old file has already been
  // moved when the commit fails, so the writer has to put it back for the target to read "old"
  // again.
  const std::vector<Case> cases = {
      {"write of the temporary file", {Step::WriteTemp}, false, "写入临时文件失败："},
      {"stale backup removal", {Step::RemoveStaleBackup}, true, "清理旧备份失败："},
      {"backup by link and by rename", {Step::LinkBackup, Step::RenameBackup}, false, "备份旧文件失败："},
      {"commit after a linked backup", {Step::Commit}, false, "提交模板文件失败："},
      {"commit after a moved backup", {Step::LinkBackup, Step::Commit}, false, "提交模板文件失败："},
  };
  const std::string io_error = std::make_error_code(std::errc::io_error).message();
  for (const auto& c : cases) {
    const fs::path target = dir_.path() / "m.json";
    // names() returns a finished set, so files are not removed in the middle of a directory walk.
    // Each row then starts with only its own files.
    for (const auto& n : names()) fs::remove(dir_.path() / n);
    testing::write_file(target, "old");
    if (c.stale_backup) testing::write_file(dir_.path() / "m.json.bak", "stale");
    fail_steps(c.failing);
    auto result = atomic_write_file(target, "new", manifest_options());
    set_atomic_write_fault_for_testing(nullptr);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message_prefix + io_error) << c.name;
    EXPECT_EQ(testing::read_file(target), "old") << c.name;
    // In the stale-backup row removing m.json.bak is the very step that fails, so the file may
    // still be there and the names are not compared.
    if (!c.stale_backup) {
      EXPECT_EQ(names(), std::set<std::string>{"m.json"}) << c.name;
    }
  }
}

TEST_F(AtomicWriteTest, UsesTheCallersMessages) {
  AtomicWriteOptions options;
  options.backup_name = "cover-template-index.previous.json";
  // Only the commit text is replaced; the {} in it receives the system's error message.
  options.messages.commit = "发布封面索引失败：{}";
  const fs::path target = dir_.path() / "cover-template-index.json";
  testing::write_file(target, "old");
  fail_steps({AtomicWriteStep::Commit});
  auto result = atomic_write_file(target, "new", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "发布封面索引失败：" + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(names(), std::set<std::string>{"cover-template-index.json"});
}

TEST_F(AtomicWriteTest, WithoutAnOldFileNoBackupIsAttempted) {
  // Nothing fails here; the hook is installed only to record. Although a backup name is given, no
  // stale-backup or link step is expected, because there is no old file to keep.
  fail_steps({});
  ASSERT_TRUE(atomic_write_file(dir_.path() / "m.json", "new", manifest_options()).has_value());
  EXPECT_EQ(asked_, (std::vector<AtomicWriteStep>{AtomicWriteStep::WriteTemp, AtomicWriteStep::Commit}));
}

TEST_F(AtomicWriteTest, AMissingFolderFailsTheTemporaryWrite) {
  // The error comes from the system, not the hook: atomic_write_file does not create the parent
  // folder.
  auto result = atomic_write_file(dir_.path() / "no" / "m.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "写入临时文件失败：" + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(AtomicWriteTest, ConcurrentWritersOfOneFileNeverTearEachOther) {
  // With one shared temporary name, one writer's O_TRUNC or rename would cut another's file.
  const fs::path target = dir_.path() / "index.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> contents;
  // Each writer has its own letter and length, from 20000 times 'a' to 27000 times 'h', so a cut
  // or mixed file equals none of the texts.
  for (int w = 0; w < kWriters; ++w) contents.push_back(std::string(20000 + w * 1000, static_cast<char>('a' + w)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs. The other
    // variables are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        if (!atomic_write_file(target, contents[static_cast<std::size_t>(w)])) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_text = testing::read_file(target);
  // Which writer commits last is open, so one complete text out of the eight is all that can be
  // asked.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_text), contents.end());
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
}

TEST_F(AtomicWriteTest, TemporaryFileIsCreatedExclusivelyUnderAFreshName) {
  // A link planted where a fixed temporary name would be must never be written through.
  const fs::path victim = dir_.path() / "victim";
  testing::write_file(victim, "keep");
  for (const char* planted : {"m.json.tmp", ".m.json.tmp"}) fs::create_symlink(victim, dir_.path() / planted);
  ASSERT_TRUE(atomic_write_file(dir_.path() / "m.json", "new"));
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(testing::read_file(dir_.path() / "m.json"), "new");
}

TEST_F(AtomicWriteTest, ModeIsExactWhenGivenAndFollowsTheUmaskOtherwise) {
  // The mask applies to the whole process, so the old one is kept to be restored. Under 022 the
  // usual 0666 becomes 0644, the value expected when no mode is given.
  const mode_t old_mask = ::umask(022);
  struct Case {
    std::optional<mode_t> mode;
    mode_t expected;
  };
  for (const Case& c : {Case{0600, 0600}, Case{0640, 0640}, Case{std::nullopt, 0644}}) {
    AtomicWriteOptions options;
    options.mode = c.mode;
    const fs::path target = dir_.path() / "secret.json";
    // From the second row on, the file of the row before is already there; the expected mode is
    // still the row's own.
    testing::write_file(target, "old");
    ASSERT_TRUE(atomic_write_file(target, "new", options));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.expected;
  }
  ::umask(old_mask);
}

// Members copied into a saved document can nest it past what the reader accepts: such a file is
// refused, so no saved file is ever one that can never be read back.
TEST_F(AtomicWriteTest, PrettyJsonWriterRefusesWhatCouldNotBeReadBack) {
  // Wraps the number 1 in depth arrays: nested(2) is [[1]].
  const auto nested = [](std::size_t depth) {
    Json value = 1;
    for (std::size_t i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
  };
  const fs::path target = dir_.path() / "deep.json";
  // Exactly kMaxJsonDepth levels are still written and can be read back.
  ASSERT_TRUE(atomic_write_pretty_json(target, nested(kMaxJsonDepth)));
  EXPECT_TRUE(parse_json(testing::read_file(target)).has_value());
  fs::remove(target);
  // The object around the same value adds one level, which takes it just past the limit.
  const auto refused = atomic_write_pretty_json(target, Json{{"style", nested(kMaxJsonDepth)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("生成 JSON 失败：nesting deeper than {} levels", kMaxJsonDepth));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AtomicWriteTest, PrettyJsonWriterTextAndMessages) {
  // Neither a nor b exists yet; with default options the JSON writer creates the folders.
  const fs::path target = dir_.path() / "a" / "b" / "doc.json";
  // Json orders members by key, so "b" is given first but written second. OrderedJson below keeps
  // the order of insertion, with "z" before "a".
  ASSERT_TRUE(atomic_write_pretty_json(target, Json{{"b", 1}, {"a", "中文"}}));
  EXPECT_EQ(testing::read_file(target), "{\n  \"a\": \"中文\",\n  \"b\": 1\n}\n");

  OrderedJson record = OrderedJson::object();
  record["z"] = 1;
  record["a"] = OrderedJson::array();
  PrettyJsonOptions bare;
  bare.final_line_feed = false;
  ASSERT_TRUE(atomic_write_pretty_json(target, record, bare));
  EXPECT_EQ(testing::read_file(target), "{\n  \"z\": 1,\n  \"a\": []\n}");

  // Larger than one piece of the streamed text: the file is still exactly the pretty text.
  Json big = Json::array();
  for (int i = 0; i < 40000; ++i) big.push_back(Json{{"index", i}, {"name", fmt::format("素材 {}", i)}});
  const fs::path big_target = dir_.path() / "big.json";
  ASSERT_TRUE(atomic_write_pretty_json(big_target, big));
  const std::string big_text = testing::read_file(big_target);
  // Confirms that the sample really exceeds 1 MiB, so the comparison below does cover a large
  // text.
  EXPECT_GT(big_text.size(), std::size_t{1} << 20);
  EXPECT_EQ(big_text, to_pretty(big) + "\n");
  fs::remove(big_target);

  const std::string io_error = std::make_error_code(std::errc::io_error).message();
  struct Case {
    const char* name;
    AtomicWriteStep failing;
    std::string expected;
  };
  // Both steps give the same text by default here, unlike atomic_write_file, whose default
  // messages differ by step.
  const std::vector<Case> cases = {
      {"temporary file", AtomicWriteStep::WriteTemp, "写入文件失败：" + io_error},
      {"commit", AtomicWriteStep::Commit, "写入文件失败：" + io_error},
  };
  for (const auto& c : cases) {
    fail_steps({c.failing});
    auto result = atomic_write_pretty_json(target, Json::object());
    set_atomic_write_fault_for_testing(nullptr);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(testing::read_file(target), "{\n  \"z\": 1,\n  \"a\": []\n}") << c.name;
  }

  // A file where a folder should be: the caller's folder text; no folder creation asked: the write text.
  testing::write_file(dir_.path() / "file", "x");
  PrettyJsonOptions own;
  own.messages.create_folder = "创建索引目录失败：{}";
  // The pattern is formatted twice, here and when the error is filled in. Escaping turns {x} into
  // {{x}} and {{}} becomes {}, so the second pass prints {x} literally and puts the system error
  // in the remaining {}.
  const std::string pattern =
      fmt::format("写入 JSON 失败：{}，{{}}", escape_format_braces(display_path(dir_.path() / "{x}")));
  own.messages.write = AtomicWriteMessages::all(pattern);
  auto folder = atomic_write_pretty_json(dir_.path() / "file" / "doc.json", Json::object(), own);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("创建索引目录失败：")) << folder.error();
  // With creation off, the missing folder is first noticed when the temporary file is opened, so
  // the write text is expected and not the folder text.
  own.create_folders = false;
  auto write = atomic_write_pretty_json(dir_.path() / "none" / "doc.json", Json::object(), own);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), fmt::format("写入 JSON 失败：{}，{}", display_path(dir_.path() / "{x}"),
                                       std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

}  // namespace
}  // namespace kanvo
