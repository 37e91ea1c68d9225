// Child processes on POSIX: posix_spawn into a new process group, both outputs drained through
// poll() so a child that floods one stream never stalls while the other one is read.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "base/posix_io.h"

extern char** environ;

namespace kanvo::platform {
namespace {

constexpr int kPollIntervalMs = 20;
constexpr std::size_t kReadChunk = 64 * 1024;

ProcessError make_error(ProcessError::Stage stage, int error_number) {
  return ProcessError{stage, error_number, posix_io::errno_text(error_number)};
}

using Fd = posix_io::UniqueFd;

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::optional<int> open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return std::nullopt;
}

// The application's environment with the added variables replacing any of the same name.
std::vector<std::string> child_environment(const ProcessRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [added_name, value] : request.added_env) {
      if (added_name == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : request.added_env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// One output stream being drained: keeps up to `limit` bytes and drops the rest.
struct Stream {
  Fd* fd;
  std::string* sink;
  std::size_t limit;

  bool open() const { return fd->get() >= 0; }
  void read_some(char* buffer) {
    ssize_t n = ::read(fd->get(), buffer, kReadChunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd->reset();
      return;
    }
    std::size_t room = limit - std::min(limit, sink->size());
    sink->append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
};

void record_status(ProcessOutcome& outcome, int status) {
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.exited = false;
    outcome.signal = WTERMSIG(status);
  }
}

}  // namespace

std::expected<ProcessOutcome, ProcessError> run_process(const ProcessRequest& request) {
  Pipe out;
  Pipe err;
  if (auto e = open_pipe(out)) return std::unexpected(make_error(ProcessError::Stage::Start, *e));
  if (auto e = open_pipe(err)) return std::unexpected(make_error(ProcessError::Stage::Start, *e));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), STDERR_FILENO);
  // Its own process group, so a time limit can end grandchildren that hold the pipes too.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(request.program.string());
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_text = child_environment(request);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);

  pid_t pid = -1;
  const bool bare_name = argv_text[0].find('/') == std::string::npos;
  int rc = bare_name ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data())
                     : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(make_error(ProcessError::Stage::Start, rc));
  out.write_end.reset();
  err.write_end.reset();

  ProcessOutcome outcome;
  Stream streams[2] = {{&out.read_end, &outcome.stdout_bytes, request.output_limit},
                       {&err.read_end, &outcome.stderr_bytes, request.output_limit}};
  std::vector<char> buffer(kReadChunk);
  const auto started = std::chrono::steady_clock::now();
  bool reaped = false;

  while (true) {
    if (!reaped) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        record_status(outcome, status);
      } else if (r < 0 && errno != EINTR) {
        int saved = errno;
        ::kill(-pid, SIGKILL);
        wait_blocking(pid);
        return std::unexpected(make_error(ProcessError::Stage::Wait, saved));
      }
    }
    const bool any_open = streams[0].open() || streams[1].open();
    if (reaped && !any_open) break;
    if (request.time_limit && std::chrono::steady_clock::now() - started >= *request.time_limit) {
      ::kill(-pid, SIGKILL);
      if (!reaped) {
        record_status(outcome, wait_blocking(pid));
        outcome.timed_out = true;
      }
      break;
    }
    if (!any_open) {
      // Only the exit is left to see; without a limit nothing else can happen meanwhile.
      if (!request.time_limit) {
        record_status(outcome, wait_blocking(pid));
        reaped = true;
      } else {
        ::poll(nullptr, 0, kPollIntervalMs);
      }
      continue;
    }
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& s : streams) {
      if (!s.open()) continue;
      fds[count] = pollfd{s.fd->get(), POLLIN, 0};
      polled[count++] = &s;
    }
    // Once the child is reaped and no limit applies, block until the pipes close.
    int timeout = (reaped && !request.time_limit) ? -1 : kPollIntervalMs;
    int ready = ::poll(fds, count, timeout);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) polled[i]->read_some(buffer.data());
    }
  }
  return outcome;
}

}  // namespace kanvo::platform
