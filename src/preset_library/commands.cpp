// Binds the preset library's operations to their command names; all run on the command lane.
#include "preset_library/commands.h"

#include <optional>
#include <string>

#include "bridge/app_handle.h"
#include "preset_library/builtin_presets.h"
#include "preset_library/preset_scan.h"

namespace kanvo::preset_library {

void register_preset_library_commands(bridge::CommandRegistry& registry) {
  registry.add("scan_local_presets", {"customDir"},
               [](const std::optional<std::string>& custom_dir) { return scan_local_presets(custom_dir); });
  registry.add("scan_builtin_presets", [](AppHandle& app) { return scan_builtin_presets(&app); });
  registry.add("install_builtin_preset", {"folderName", "customDir"},
               [](AppHandle& app, const std::string& folder_name, const std::optional<std::string>& custom_dir) {
                 return install_builtin_preset(&app, folder_name, custom_dir);
               });
}

}  // namespace kanvo::preset_library
