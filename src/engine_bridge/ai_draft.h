// The base draft folder `KanvoDrafts` that ships with the application and seeds every new draft.
#pragma once

#include <filesystem>

#include "bridge/app_handle.h"

namespace kanvo::engine_bridge {

// The first shipped candidate that exists, else KanvoDrafts in the agent kit (maybe missing).
std::filesystem::path resolve_base_draft_dir(const AppHandle* app);

}  // namespace kanvo::engine_bridge
