// The child-process layer: argv without a shell, environment, empty input, both outputs,
// exit versus signal, and the time limit that ends a whole process group.
#include "platform/process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/posix_io.h"
#include "support/temp_app_dir.h"

namespace kanvo::platform {
namespace {

// The script text is one argument after -c, so /bin/sh does the parsing and run_process itself
// sees no shell syntax. The other request fields keep their defaults.
ProcessRequest shell(std::string script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(script)};
  return r;
}

// One request and what it must yield. The field exited decides what code_or_signal means: an exit
// code when true, a signal number when false.
struct OutcomeCase {
  std::string name;
  ProcessRequest request;
  bool exited;
  int code_or_signal;
  std::string out;
  std::string err;
};

TEST(RunProcess, ReportsOutputsAndHowTheChildEnded) {
  // Each value goes to its own stream, and printf %s adds no newline, so the expected texts are
  // exact. HOME normally exists in the test's own environment, so seeing /replaced shows that an
  // added entry wins over an inherited one.
  ProcessRequest with_env = shell("printf %s \"$KANVO_ADDED\"; printf %s \"$HOME\" >&2");
  with_env.added_env = {{"KANVO_ADDED", "a b"}, {"HOME", "/replaced"}};
  ProcessRequest limited = shell("printf 0123456789; printf abcdefghij >&2");
  // The limit counts for each stream by itself: ten bytes are written to each, and "0123" and
  // "abcd" remain. The child must still end with 0, so the surplus may not block or kill it.
  limited.output_limit = 4;
  ProcessRequest argv;
  argv.program = "/bin/echo";
  // A shell would expand $HOME and drop the quotes. The echo program joins its arguments with
  // blanks and adds a newline, so the expected text shows each argument as the child received it.
  argv.args = {"two words", "$HOME", "'q'"};

  // In the signal case $$ is the shell's own pid, so the child kills itself after writing. In the
  // last case the shell ends at once while a background subshell writes 0.2 s later; "earlylate"
  // requires run_process to go on reading for a while after the child has ended. The test with a
  // 60 s background sleep sets the other bound: that wait must not last as long as the pipe stays
  // open.
  const std::vector<OutcomeCase> cases = {
      {"BothStreamsSeparately", shell("printf out; printf err >&2; exit 3"), true, 3, "out", "err"},
      {"KilledBySignal", shell("printf partial; kill -TERM $$"), false, SIGTERM, "partial", ""},
      {"EmptyStandardInput", shell("cat; printf done"), true, 0, "done", ""},
      {"AddedEnvironmentReplacesOwn", with_env, true, 0, "a b", "/replaced"},
      {"ArgumentsReachChildUnchanged", argv, true, 0, "two words $HOME 'q'\n", ""},
      {"KeepsOnlyTheLimitPerStream", limited, true, 0, "0123", "abcd"},
      {"WaitsForGrandchildOutputWithoutLimit", shell("(sleep 0.2; printf late) & printf early"), true, 0,
       "earlylate", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run_process(c.request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->exited, c.exited);
    // Only the field that fits the way the child ended is compared; the other one is left
    // unchecked.
    EXPECT_EQ(c.exited ? outcome->exit_code : outcome->signal, c.code_or_signal);
    EXPECT_EQ(outcome->stdout_bytes, c.out);
    EXPECT_EQ(outcome->stderr_bytes, c.err);
    EXPECT_FALSE(outcome->timed_out);
  }
}

TEST(RunProcess, FailsToStartMissingPrograms) {
  kanvo::testing::TempDir empty_path;
  // PATH names an empty folder, so the bare name cannot be found on any machine. The absolute path
  // does not depend on PATH, and both must give the same error.
  kanvo::testing::ScopedEnv path("PATH", empty_path.path().string());
  for (const char* program : {"/nonexistent/program", "kanvo-no-such-program"}) {
    SCOPED_TRACE(program);
    ProcessRequest r;
    r.program = program;
    auto outcome = run_process(r);
    ASSERT_FALSE(outcome.has_value());
    // The stage separates a program that never ran from one that ran and ended with a failure
    // code.
    EXPECT_EQ(outcome.error().stage, ProcessError::Stage::Start);
    EXPECT_EQ(outcome.error().text, "No such file or directory");
  }
}

TEST(RunProcess, DrainsHundredMegabytesOnBothStreamsWithoutStalling) {
  // Both amounts far exceed what a pipe holds, so a caller that waited for the exit before reading
  // would leave the child blocked in its write. 104857600 is 100 * 1024 * 1024 and 10485760 is a
  // tenth of it.
  auto outcome = run_process(shell("head -c 104857600 /dev/zero; head -c 10485760 /dev/zero >&2"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->stdout_bytes.size(), 104857600u);
  EXPECT_EQ(outcome->stderr_bytes.size(), 10485760u);
}

TEST(RunProcess, TimeLimitKillsTheWholeProcessGroup) {
  // The background sleeps inherit the pipes; only a group kill lets the call return.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ChildHangs", "printf started; exec sleep 60"},
      {"GrandchildHoldsPipe", "printf started; sleep 60 & sleep 60 & wait"},
  };
  // With exec the sleep takes the shell's place, so the child itself hangs. In the second case the
  // shell waits for two sleeps, and killing the shell alone would leave them running with the
  // pipes open.
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    ProcessRequest r = shell(script);
    r.time_limit = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_process(r);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_FALSE(outcome->exited);
    EXPECT_EQ(outcome->signal, SIGKILL);
    // Output that arrived before the kill is kept, not thrown away with the failed run.
    EXPECT_EQ(outcome->stdout_bytes, "started");
    // A wait for the sleeps would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST(RunProcess, ChildThatEndsInTimeIsNotTimedOut) {
  ProcessRequest r = shell("printf quick");
  // Setting a limit must not by itself mark the run as timed out; 30 s is far more than one printf
  // needs.
  r.time_limit = std::chrono::seconds(30);
  auto outcome = run_process(r);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->stdout_bytes, "quick");
}

// Each "N -> target" line of `ls -l /proc/self/fd`, by descriptor number.
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    // The "total" line that ls prints first has no arrow and is skipped.
    if (arrow == std::string::npos) continue;
    // The search starts one before the arrow's own leading blank, so it finds the blank in front
    // of the number. For "... 10:00 3 -> /dev/null" the text between the two blanks is "3" and the
    // target is "/dev/null".
    const auto space = line.rfind(' ', arrow - 1);
    fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
  }
  return fds;
}

TEST(RunProcess, ChildInheritsOnlyStandardDescriptors) {
  kanvo::testing::TempDir dir;
  const std::string file_path = (dir.path() / "held-open").string();
  // Opened the old way, without close-on-exec, as a library elsewhere in the application might.
  posix_io::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM, 0));
  posix_io::UniqueFd file_fd(::open(file_path.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_TRUE(socket_fd.valid());
  ASSERT_TRUE(file_fd.valid());

  ProcessRequest r;
  r.program = "/bin/ls";
  // /proc/self means whichever process looks it up, so ls lists its own descriptors and not those
  // of the test.
  r.args = {"-l", "/proc/self/fd/"};
  auto outcome = run_process(r);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->succeeded()) << outcome->stderr_bytes;
  const auto fds = listed_descriptors(outcome->stdout_bytes);
  std::set<int> inherited;
  for (const auto& [fd, target] : fds) {
    // ls's own handle on the listed folder is the one descriptor it opens itself.
    if (target.starts_with("/proc/")) continue;
    inherited.insert(fd);
  }
  // Comparing the whole set catches a leaked descriptor as well as a standard one that is missing
  // in the child.
  EXPECT_EQ(inherited, (std::set<int>{0, 1, 2})) << outcome->stdout_bytes;
  const std::vector<std::pair<std::string, int>> held = {{"Socket", socket_fd.get()},
                                                         {"File", file_fd.get()}};
  for (const auto& [name, fd] : held) {
    SCOPED_TRACE(name);
    // The child may reuse a held number for its own handle on the listed folder. A match is
    // therefore allowed, but only when it points into /proc/.
    auto it = fds.find(fd);
    if (it != fds.end()) {
      EXPECT_TRUE(it->second.starts_with("/proc/")) << it->second;
    }
  }
}

// Runs the test body in another working folder and comes back.
class WorkingFolder {
 public:
  // The old folder is stored in the initialiser, before the body changes it. The working folder
  // belongs to the whole process, so relative paths in every thread are affected while this object
  // lives.
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// The word in says goes unquoted into the script as printf's format, so it must be a single word
// without shell characters or percent signs.
void write_program(const std::filesystem::path& path, const std::string& says) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the script is completely
  // written before it is made executable.
  std::ofstream(path) << "#!/bin/sh\nprintf " << says << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(RunProcess, BareNameIsLookedUpInAbsolutePathEntriesOnly) {
  kanvo::testing::TempDir dir;
  const auto work = dir.path() / "work";
  const auto trusted = dir.path() / "trusted";
  // Each copy prints a different word, so the output tells which file was started and not merely
  // that one was.
  write_program(work / "kanvo-probe", "working-folder");
  write_program(work / "rel" / "kanvo-probe", "relative-entry");
  write_program(trusted / "kanvo-probe", "trusted");
  std::filesystem::create_directories(dir.path() / "not-executable");
  std::ofstream(dir.path() / "not-executable" / "kanvo-probe") << "#!/bin/sh\nprintf wrong\n";
  // Declared after dir, so it is destroyed first and the process has left the folder before dir
  // goes away.
  WorkingFolder in_work(work);

  struct Case {
    std::string name;
    std::string path;
    std::string expected;  // empty: the start fails
  };
  const std::string abs = trusted.string();
  // By POSIX custom an empty PATH entry means the working folder, which here holds a kanvo-probe
  // that prints "working-folder". With ":" + abs the empty entry comes first, so an ordinary
  // lookup would start that copy, while "trusted" is expected. The entry rel would likewise lead
  // to work/rel.
  const std::vector<Case> cases = {
      {"EmptyEntryFirst", ":" + abs, "trusted"},
      {"DotEntryFirst", ".:" + abs, "trusted"},
      {"RelativeEntryFirst", "rel:" + abs, "trusted"},
      {"TrailingEmptyEntry", abs + ":", "trusted"},
      {"NonExecutableSkipped", (dir.path() / "not-executable").string() + ":" + abs, "trusted"},
      {"OnlyEmptyEntries", "::", ""},
      {"OnlyRelativeEntries", ".:rel", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kanvo::testing::ScopedEnv path("PATH", c.path);
    ProcessRequest r;
    r.program = "kanvo-probe";
    auto outcome = run_process(r);
    if (c.expected.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().stage, ProcessError::Stage::Start);
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
      EXPECT_EQ(outcome->stdout_bytes, c.expected);
    }
  }
}

bool process_gone(const std::string& pid) {
  // Killed orphans may linger as zombies where the container's first process does not reap them.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads like "1234 (sleep) Z 1 ...". The name in brackets may itself contain brackets,
  // so the last one counts, and the state letter stands two characters after it. An empty text
  // means the entry no longer exists.
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotHoldTheCaller) {
  // The child ends at once; its background sleep keeps both pipes open for a minute.
  const std::vector<std::pair<std::string, std::optional<std::chrono::milliseconds>>> cases = {
      {"NoTimeLimit", std::nullopt},
      {"LongTimeLimit", std::chrono::milliseconds(60000)},
  };
  for (const auto& [name, limit] : cases) {
    SCOPED_TRACE(name);
    // $! is the pid of the background sleep; printing it on standard output lets the test look for
    // that process afterwards.
    ProcessRequest r = shell("sleep 60 & printf '%s' $!; printf problem >&2; exit 4");
    r.time_limit = limit;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_process(r);
    ASSERT_TRUE(outcome.has_value());
    // Thirty seconds is less than both the sleep and the long limit, so neither of them can be
    // what ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->exit_code, 4);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->stderr_bytes, "problem");
    const std::string grandchild = outcome->stdout_bytes;
    ASSERT_FALSE(grandchild.empty());
    bool gone = false;
    // A killed process may take a moment to disappear, so this polls up to 250 times at 20 ms,
    // about 5 s, and stops at the first success.
    for (int i = 0; i < 250 && !gone; ++i) {
      gone = process_gone(grandchild);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " still runs";
  }
}

}  // namespace
}  // namespace kanvo::platform
