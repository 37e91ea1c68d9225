/*
 * Looks for the agent kit folder under the handle's resource folder, then beside the running
 * executable, and falls back to a fixed development path, so a null handle simply skips the first
 * place.
 */
#include "bridge/app_handle.h"
#include "base/paths.h"

#include <system_error>

namespace kanvo {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> first_kit_in(const fs::path& base) {
  const fs::path candidates[] = {
      base / "resources" / "kanvo-agent-kit",
      base / "kanvo-agent-kit",
      base / "resources" / "zod-iruvuvod-avuzavere",
      base / "zod-iruvuvod-avuzavere",
  };
  for (const auto& candidate : candidates) {
    if (exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> running_executable(const AppHandle* app) {
  if (app != nullptr && app->executable_path) return app->executable_path;
  // The error code overload turns a failed read, as on a system without /proc, into an empty
  // result instead of an exception.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

fs::path kanvo_agent_kit_dir(const AppHandle* app) {
  if (app != nullptr && app->resource_dir) {
    if (auto kit = first_kit_in(*app->resource_dir)) return *kit;
  }
  if (auto exe = running_executable(app); exe && exe->has_parent_path()) {
    if (auto kit = first_kit_in(exe->parent_path())) return *kit;
  }
  // Returned without an existence check, so callers may receive a folder that is not there.
  return fs::path(KANVO_DEV_AGENT_KIT_DIR);
}
}  // namespace kanvo
