// Peak memory of a piece of work, measured in a child process of its own so that nothing
// the caller allocated before counts: benchmarks compare an analysis with a plain parse.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kanvo::testing {

// Runs `work` (returning true on success) in a forked child; its peak resident size in MB,
// or -1 when the child failed.
template <class F>
double child_peak_resident_mb(F work) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace kanvo::testing
