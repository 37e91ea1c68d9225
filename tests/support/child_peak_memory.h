// Peak memory and CPU time of a piece of work, measured in a child process of its own so
// that nothing the caller allocated before counts: benchmarks compare an analysis with a
// plain parse under the same conditions.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kanvo::testing {

struct ChildRun {
  double peak_mb = 0;    // peak resident size
  double cpu_ms = 0;     // user and system time
  double growth_mb = 0;  // peak resident size above the child's size when it started
};

// A "VmRSS:"-style line of /proc/self/status in KiB; 0 when missing.
inline long status_kib(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, key, length) == 0) {
      kib = std::strtol(line + length, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// Runs `work` (returning true on success) in a forked child; nothing when the child failed.
template <class F>
std::optional<ChildRun> run_in_child(F work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const long start = status_kib("VmRSS:");
    const bool done = work();
    const long growth = status_kib("VmHWM:") - start;
    const bool sent = ::write(pipe_fds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    std::_Exit(done && sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  long growth = 0;
  const bool received = ::read(pipe_fds[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !received) {
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ChildRun{static_cast<double>(usage.ru_maxrss) / 1024.0, ms(usage.ru_utime) + ms(usage.ru_stime),
                  static_cast<double>(growth) / 1024.0};
}

}  // namespace kanvo::testing
