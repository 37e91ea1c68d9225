// agent-context.json holds the user's service keys and has three writers on different threads:
// the front end's save, the music and packaging index writers (which set one path in it) and
// the cache cleanup. Each holds this lock for its whole read, write or removal, so no writer
// loses another's change and the file is never removed under a writer.
#pragma once

#include <mutex>

namespace kanvo::shell {

std::mutex& agent_context_file_mutex();

}  // namespace kanvo::shell
