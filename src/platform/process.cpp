// Child processes on POSIX: posix_spawn into a new process group, both outputs drained through
// poll() so a child that floods one stream never stalls while the other one is read. The child gets
// standard input, output and error only; a descriptor the application opened elsewhere without
// close-on-exec (a socket, a locked file) must not leak into it.
#include "platform/process.h"

#include <algorithm>
#include <new>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "base/posix_io.h"

extern char** environ;

namespace kanvo::platform {
namespace {

constexpr int kPollIntervalMs = 20;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long the pipes are still read after the child itself has ended. A grandchild that keeps them
// open (a daemon, a forgotten background job) must not hold the caller until a time limit or forever.
constexpr std::chrono::milliseconds kAfterExitGrace{2000};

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

// The program a bare name stands for: the first executable regular file among the absolute PATH
// entries. Empty and relative entries are skipped: they name the working folder, which may hold
// anything. Returns an errno value when nothing fits.
std::expected<std::string, int> find_in_path(const std::string& name) {
  std::string search;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    search = path;
  } else {
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    search.assign(size, '\0');
    if (size > 0) ::confstr(_CS_PATH, search.data(), size);
    search.resize(std::strlen(search.c_str()));
  }
  int failure = ENOENT;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string_view entry(search.data() + start, end - start);
    start = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info{};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    failure = EACCES;
  }
  return std::unexpected(failure);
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

// Pages of its own, mapped for one piece of a large output and handed back to the system as
// soon as the piece has been copied out.
class MappedBlock {
 public:
  static constexpr std::size_t kSize = 1024 * 1024;

  MappedBlock() {
    void* pages = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(pages);
  }
  MappedBlock(MappedBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), used_(std::exchange(other.used_, 0)) {}
  MappedBlock& operator=(MappedBlock&&) = delete;
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  ~MappedBlock() { release(); }

  std::size_t room() const { return kSize - used_; }
  void append(const char* bytes, std::size_t size) {
    std::memcpy(data_ + used_, bytes, size);
    used_ += size;
  }
  std::string_view bytes() const { return {data_, used_}; }
  void release() {
    if (data_ != nullptr) ::munmap(data_, kSize);
    data_ = nullptr;
    used_ = 0;
  }

 private:
  char* data_ = nullptr;
  std::size_t used_ = 0;
};

// What one stream produced, kept in pieces while the child runs and joined once at its end
// into a string of the exact size. A string grown by doubling would hold its old and new
// buffers at once on every growth, so the largest outputs (decoded audio) would briefly need
// half as much again as they are. The join frees each piece as soon as it is copied, so the
// resident total stays near the output itself.
class OutputCollector {
 public:
  // Small outputs (most of them) stay in an ordinary string and are never copied again.
  static constexpr std::size_t kHeadSize = MappedBlock::kSize;

  void append(const char* bytes, std::size_t size) {
    size_ += size;
    const std::size_t into_head = std::min(size, kHeadSize - std::min(kHeadSize, head_.size()));
    head_.append(bytes, into_head);
    bytes += into_head;
    size -= into_head;
    while (size > 0) {
      if (blocks_.empty() || blocks_.back().room() == 0) blocks_.emplace_back();
      const std::size_t piece = std::min(size, blocks_.back().room());
      blocks_.back().append(bytes, piece);
      bytes += piece;
      size -= piece;
    }
  }
  std::size_t size() const { return size_; }

  std::string take() {
    if (blocks_.empty()) return std::exchange(head_, std::string());
    std::string joined;
    joined.reserve(size_);  // a fresh allocation: its pages count only once written
    joined.append(head_);
    head_ = std::string();
    for (MappedBlock& block : blocks_) {
      joined.append(block.bytes());
      block.release();
    }
    blocks_.clear();
    size_ = 0;
    return joined;
  }

 private:
  std::string head_;
  std::vector<MappedBlock> blocks_;
  std::size_t size_ = 0;
};

// One output stream being drained: keeps up to `limit` bytes and drops the rest.
struct Stream {
  Fd* fd;
  OutputCollector* sink;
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

// Takes what is already waiting in the pipes without waiting for more; bounded, since a writer
// outside the child's group could keep one filled.
void drain_ready(Stream (&streams)[2], char* buffer) {
  constexpr int kMaxReads = 256;
  for (auto& s : streams) {
    for (int i = 0; i < kMaxReads && s.open(); ++i) {
      pollfd fd{s.fd->get(), POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) break;
      s.read_some(buffer);
    }
  }
}

void record_status(ProcessOutcome& outcome, int status) {
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.exited = false;
    outcome.signal = WTERMSIG(status);
  }
}

// Stands for "the application's own descriptor" in configure_spawn.
constexpr int kInheritFd = -2;

// Points the child's `target` descriptor at `fd`: the null device for -1, left as the
// application's for kInheritFd.
void route_output(SpawnSetup& setup, int fd, int target) {
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
  } else if (fd == kInheritFd) {
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    posix_spawn_file_actions_addinherit_np(&setup.actions, target);
#endif
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
  }
}

// The child's descriptors and attributes: standard input from the null device, output and error
// into the given descriptors (the null device for -1, the application's own for kInheritFd),
// nothing else inherited, a process group of its own and default signal handling.
void configure_spawn(SpawnSetup& setup, int stdout_fd, int stderr_fd) {
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  route_output(setup, stdout_fd, STDOUT_FILENO);
  route_output(setup, stderr_fd, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
  // Its own process group, so a time limit can end grandchildren that hold the pipes too.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // macOS: only the descriptors named in the actions stay
#endif
  posix_spawnattr_setflags(&setup.attr, flags);
}

// Starts the configured child; the pid, or the error of the start.
std::expected<pid_t, ProcessError> spawn_configured(SpawnSetup& setup, const ProcessRequest& request) {
  std::vector<std::string> argv_text;
  argv_text.push_back(request.program.string());
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_text = child_environment(request);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);

  std::string program = argv_text[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path(program);
    if (!found) return std::unexpected(make_error(ProcessError::Stage::Start, found.error()));
    program = std::move(*found);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(make_error(ProcessError::Stage::Start, rc));
  return pid;
}

// A child whose outputs are the application's: only its end (or the time limit) is waited for.
std::expected<ProcessOutcome, ProcessError> run_with_inherited_outputs(const ProcessRequest& request) {
  SpawnSetup setup;
  configure_spawn(setup, kInheritFd, kInheritFd);
  auto spawned = spawn_configured(setup, request);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  const pid_t pid = *spawned;
  ProcessOutcome outcome;
  if (!request.time_limit) {
    record_status(outcome, wait_blocking(pid));
    return outcome;
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      record_status(outcome, status);
      return outcome;
    }
    if (r < 0 && errno != EINTR) {
      const int saved = errno;
      ::kill(-pid, SIGKILL);
      wait_blocking(pid);
      return std::unexpected(make_error(ProcessError::Stage::Wait, saved));
    }
    if (std::chrono::steady_clock::now() - started >= *request.time_limit) {
      ::kill(-pid, SIGKILL);
      record_status(outcome, wait_blocking(pid));
      outcome.timed_out = true;
      return outcome;
    }
    ::poll(nullptr, 0, kPollIntervalMs);
  }
}

}  // namespace

std::expected<ProcessOutcome, ProcessError> run_process(const ProcessRequest& request) {
  if (request.inherit_outputs) return run_with_inherited_outputs(request);
  Pipe out;
  Pipe err;
  if (auto e = open_pipe(out)) return std::unexpected(make_error(ProcessError::Stage::Start, *e));
  if (auto e = open_pipe(err)) return std::unexpected(make_error(ProcessError::Stage::Start, *e));

  SpawnSetup setup;
  configure_spawn(setup, out.write_end.get(), err.write_end.get());
  auto spawned = spawn_configured(setup, request);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  const pid_t pid = *spawned;
  out.write_end.reset();
  err.write_end.reset();

  ProcessOutcome outcome;
  OutputCollector collected[2];
  Stream streams[2] = {{&out.read_end, &collected[0], request.output_limit},
                       {&err.read_end, &collected[1], request.output_limit}};
  std::vector<char> buffer(kReadChunk);
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point reaped_at;
  bool reaped = false;

  while (true) {
    if (!reaped) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        reaped_at = std::chrono::steady_clock::now();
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
    if (reaped && std::chrono::steady_clock::now() - reaped_at >= kAfterExitGrace) {
      // Whatever still holds the pipes belongs to the child's group; the child's status stands.
      ::kill(-pid, SIGKILL);
      drain_ready(streams, buffer.data());
      break;
    }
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
        break;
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
    int ready = ::poll(fds, count, kPollIntervalMs);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) polled[i]->read_some(buffer.data());
    }
  }
  outcome.stdout_bytes = collected[0].take();
  outcome.stderr_bytes = collected[1].take();
  return outcome;
}

std::expected<StartedChild, ProcessError> StartedChild::start(const ProcessRequest& request) {
  SpawnSetup setup;
  configure_spawn(setup, -1, -1);
  auto spawned = spawn_configured(setup, request);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  // A descriptor that becomes readable when the child ends lets the owner sleep in poll() and
  // still see the exit at once. Without one (older kernels) the owner's waits only sleep.
  int pidfd = -1;
#if defined(SYS_pidfd_open)
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *spawned, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
#endif
  return StartedChild(*spawned, pidfd < 0 ? -1 : pidfd);
}

StartedChild::StartedChild(StartedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

StartedChild::~StartedChild() {
  kill_and_reap();
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::expected<std::optional<ProcessOutcome>, ProcessError> StartedChild::wait_for(std::chrono::milliseconds wait) {
  if (pid_ < 0) return std::unexpected(make_error(ProcessError::Stage::Wait, ECHILD));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      ProcessOutcome outcome;
      record_status(outcome, status);
      return outcome;
    }
    if (r < 0 && errno != EINTR) return std::unexpected(make_error(ProcessError::Stage::Wait, errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ProcessOutcome>();
    if (pidfd_ >= 0) {
      pollfd fd{pidfd_, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    } else {
      ::poll(nullptr, 0, static_cast<int>(left.count()));
    }
  }
}

void StartedChild::kill_and_reap() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  wait_blocking(pid_);
  pid_ = -1;
}

}  // namespace kanvo::platform
