// The shared handle of the front end's agent state, as the bridge injects it into commands.
// The state itself belongs to the shell (shell/agent_context.h); the bridge only carries it.
#pragma once

#include <memory>

namespace kanvo {

namespace shell {
struct AgentApiRuntimeContext;
}  // namespace shell

template <class T>
class Guarded;

using AgentContextHandle = std::shared_ptr<Guarded<shell::AgentApiRuntimeContext>>;

}  // namespace kanvo
