// Base draft locator: shipped candidates under the resource folder, then the agent kit.
#include "engine_bridge/ai_draft.h"

#include <system_error>

#include "base/paths.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {

fs::path resolve_base_draft_dir(const AppHandle* app) {
  if (app != nullptr && app->resource_dir) {
    const fs::path& r = *app->resource_dir;
    for (const fs::path& candidate : {r / "resources" / "KanvoDrafts", r / "KanvoDrafts",
                                      r / "kanvo-agent-kit" / "KanvoDrafts",
                                      r / "zod-iruvuvod-avuzavere" / "KanvoDrafts"}) {
      std::error_code ec;
      if (fs::exists(candidate, ec)) return candidate;
    }
  }
  return kanvo_agent_kit_dir(app) / "KanvoDrafts";
}

}  // namespace kanvo::engine_bridge
