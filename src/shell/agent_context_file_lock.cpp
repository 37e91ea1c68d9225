/*
 * Hands every caller the same mutex, built on first use.
 */
#include "shell/agent_context_file_lock.h"

namespace kanvo::shell {

std::mutex& agent_context_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace kanvo::shell
