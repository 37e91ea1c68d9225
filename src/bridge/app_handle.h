// What the running application tells helpers about itself. Tests and callers without a
// window pass none; the shell fills in more (window access) as it grows.
#pragma once

#include <filesystem>
#include <optional>

namespace kanvo {

struct AppHandle {
  // The folder the application's bundled resources are installed in, when known.
  std::optional<std::filesystem::path> resource_dir;
  // The running executable; when absent, helpers ask the system.
  std::optional<std::filesystem::path> executable_path;
};

// The agent skill kit shipped with the application, else the development copy (untested).
std::filesystem::path kanvo_agent_kit_dir(const AppHandle* app);

}  // namespace kanvo
