// Child processes: start a program from an argument list (never through a shell), feed it an
// empty standard input, capture both outputs at the same time and wait for its end, optionally
// under a time limit that kills the child's whole process group.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kanvo::platform {

struct ProcessRequest {
  // A path, or a bare name that is looked up in the application's PATH.
  std::filesystem::path program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Added to (or replacing in) the application's own environment.
  std::vector<std::pair<std::string, std::string>> added_env;
  // When set, the child's process group is killed once this much time has passed.
  std::optional<std::chrono::milliseconds> time_limit;
  // Bytes kept per output stream; the rest is read and dropped so the child never stalls.
  std::size_t output_limit = std::numeric_limits<std::size_t>::max();
  // The child writes to the application's own standard output and error; nothing is captured.
  bool inherit_outputs = false;
};

struct ProcessOutcome {
  bool exited = false;    // ended by exit(); otherwise by a signal
  int exit_code = 0;      // valid when exited
  int signal = 0;         // valid when !exited
  bool timed_out = false; // the time limit was reached and the group was killed
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool succeeded() const { return exited && exit_code == 0; }
};

struct ProcessError {
  enum class Stage { Start, Wait };
  Stage stage = Stage::Start;
  int error_number = 0;
  std::string text;  // the system's description of the error
};

// A child started without waiting for it: all three standard streams on the null device, no
// other descriptor inherited, a process group of its own. The owner polls it, may kill it, and
// always reaps it (the destructor kills and reaps a child still running).
class StartedChild {
 public:
  // `request.program`, `args` and `added_env` are used; the limits are the owner's business.
  static std::expected<StartedChild, ProcessError> start(const ProcessRequest& request);

  StartedChild(StartedChild&& other) noexcept;
  StartedChild& operator=(StartedChild&&) = delete;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild();

  // Waits at most `wait` for the child to end (0 only looks) and returns its outcome once it
  // ended (outputs empty), nothing while it still runs. An exit is seen at once, not at the end
  // of `wait`.
  std::expected<std::optional<ProcessOutcome>, ProcessError> wait_for(std::chrono::milliseconds wait);
  // Kills the child's process group and reaps the child; nothing when it was already reaped.
  void kill_and_reap();

 private:
  StartedChild(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  int pid_ = -1;    // -1 once reaped
  int pidfd_ = -1;  // -1 where the system has no process descriptors
};

// Runs the program to its end (captured outputs stay empty with `inherit_outputs`). Fails only when it cannot be started or waited for; a child that
// was waited for is always reaped, even after a kill.
std::expected<ProcessOutcome, ProcessError> run_process(const ProcessRequest& request);

}  // namespace kanvo::platform
