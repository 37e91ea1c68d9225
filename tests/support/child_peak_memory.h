// Peak memory and CPU time of a piece of work, measured in a child process of its own so
// that nothing the caller allocated before counts: benchmarks compare an analysis with a
// plain parse under the same conditions.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace kanvo::testing {

struct ChildRun {
  double peak_mb = 0;  // peak resident size
  double cpu_ms = 0;   // user and system time
};

// Runs `work` (returning true on success) in a forked child; nothing when the child failed.
template <class F>
std::optional<ChildRun> run_in_child(F work) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ChildRun{static_cast<double>(usage.ru_maxrss) / 1024.0, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

}  // namespace kanvo::testing
