// Binds the preset library's operations to their command names; all run on the command lane.
#include "preset_library/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/app_handle.h"
#include "preset_library/ai_presets.h"
#include "preset_library/builtin_presets.h"
#include "preset_library/preset_import.h"
#include "preset_library/preset_scan.h"
#include "shell/ai_preset_index.h"

namespace kanvo::preset_library {

// Ties each front-end command name to a lambda that passes its arguments on to one library
// function and returns that function's answer unchanged. The keys listed beside a name are matched
// to the lambda's parameters by position, so both lists must be reordered together. Only the
// online installation goes through add_async and carries its own message for an interrupted task.
// It also needs the download services, which are moved into shared ownership here because its
// lambda runs after this function has returned.
void register_preset_library_commands(bridge::CommandRegistry& registry, OnlinePresetServices online) {
  registry.add("scan_local_presets", {"customDir"},
               [](const std::optional<std::string>& custom_dir) { return scan_local_presets(custom_dir); });
  registry.add("scan_builtin_presets", [](AppHandle& app) { return scan_builtin_presets(&app); });
  registry.add("install_builtin_preset", {"folderName", "customDir"},
               [](AppHandle& app, const std::string& folder_name, const std::optional<std::string>& custom_dir) {
                 return install_builtin_preset(&app, folder_name, custom_dir);
               });
  registry.add("install_imported_presets", {"paths", "customDir"},
               [](const std::vector<std::string>& paths, const std::optional<std::string>& custom_dir) {
                 return install_imported_presets(paths, custom_dir);
               });
  registry.add("cache_local_preset_as_ai_preset", {"presetDir", "presetName"},
               [](const std::string& preset_dir, const std::optional<std::string>& preset_name) {
                 return cache_local_preset_as_ai_preset(preset_dir, preset_name);
               });
  registry.add("analyze_ai_preset_from_dir", {"presetDir", "presetName"},
               [](const std::string& preset_dir, const std::optional<std::string>& preset_name) {
                 return analyze_ai_preset_from_dir(preset_dir, preset_name);
               });
  registry.add("load_local_ai_preset_index", [] { return shell::read_local_ai_preset_index(); });
  registry.add("save_local_ai_preset_index", {"index"},
               [](const Json& index) { return save_local_ai_preset_index(index); });
  registry.add("load_local_favorite_preset_index", [] { return load_local_favorite_preset_index(); });

  // One shared, constant copy serves the stored lambda however often it is copied or run. A
  // reference to the parameter would dangle once registration returns, and `online` itself is
  // moved from after this line.
  auto services = std::make_shared<const OnlinePresetServices>(std::move(online));
  registry.add_async("install_online_preset", "在线预设安装任务中断：{}",
                     {"downloadUrl", "sha256", "folderName", "customDir", "syncToJianying", "installKind"},
                     [services](PageEventSink& pages, const std::string& download_url,
                                const std::optional<std::string>& sha256, const std::optional<std::string>& folder_name,
                                const std::optional<std::string>& custom_dir, const std::optional<bool>& sync,
                                const std::optional<std::string>& install_kind) {
                       // Aggregate initialisation goes by the member order of OnlinePresetRequest.
                       // Four of the six values are optional strings, so swapping two of them
                       // would still compile. The strings are copied into the request, and an
                       // absent sync stays empty, which counts as a yes.
                       const OnlinePresetRequest request{download_url, sha256,  folder_name,
                                                         custom_dir,   sync,    install_kind};
                       return install_online_preset(request, *services, pages);
                     });
  registry.add("scan_online_preset_cache", [] { return scan_online_preset_cache(); });
}

}  // namespace kanvo::preset_library
