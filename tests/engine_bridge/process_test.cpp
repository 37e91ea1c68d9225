// The child-process layer: argv without a shell, environment, empty input, both outputs,
// exit versus signal, and the time limit that ends a whole process group.
#include "platform/process.h"

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::platform {
namespace {

ProcessRequest shell(std::string script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(script)};
  return r;
}

struct OutcomeCase {
  std::string name;
  ProcessRequest request;
  bool exited;
  int code_or_signal;
  std::string out;
  std::string err;
};

TEST(RunProcess, ReportsOutputsAndHowTheChildEnded) {
  ProcessRequest with_env = shell("printf %s \"$KANVO_ADDED\"; printf %s \"$HOME\" >&2");
  with_env.added_env = {{"KANVO_ADDED", "a b"}, {"HOME", "/replaced"}};
  ProcessRequest limited = shell("printf 0123456789; printf abcdefghij >&2");
  limited.output_limit = 4;
  ProcessRequest argv;
  argv.program = "/bin/echo";
  argv.args = {"two words", "$HOME", "'q'"};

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
    EXPECT_EQ(c.exited ? outcome->exit_code : outcome->signal, c.code_or_signal);
    EXPECT_EQ(outcome->stdout_bytes, c.out);
    EXPECT_EQ(outcome->stderr_bytes, c.err);
    EXPECT_FALSE(outcome->timed_out);
  }
}

TEST(RunProcess, FailsToStartMissingPrograms) {
  kanvo::testing::TempDir empty_path;
  kanvo::testing::ScopedEnv path("PATH", empty_path.path().string());
  for (const char* program : {"/nonexistent/program", "kanvo-no-such-program"}) {
    SCOPED_TRACE(program);
    ProcessRequest r;
    r.program = program;
    auto outcome = run_process(r);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, ProcessError::Stage::Start);
    EXPECT_EQ(outcome.error().text, "No such file or directory");
  }
}

TEST(RunProcess, DrainsHundredMegabytesOnBothStreamsWithoutStalling) {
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
    EXPECT_EQ(outcome->stdout_bytes, "started");
    // A wait for the sleeps would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST(RunProcess, ChildThatEndsInTimeIsNotTimedOut) {
  ProcessRequest r = shell("printf quick");
  r.time_limit = std::chrono::seconds(30);
  auto outcome = run_process(r);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->stdout_bytes, "quick");
}

}  // namespace
}  // namespace kanvo::platform
