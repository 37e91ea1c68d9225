/*
 * Wires the command groups of the program into one registry. Service settings are prepared first,
 * because the register calls further down move or copy them into the groups. Without override
 * origins these settings keep their defaults; with them, downloads, AI hosts and presets are
 * pointed at the first origin. The key store and the page event sink are handed on to the groups
 * that use them.
 */
#include "app/all_commands.h"

#include <memory>

#include "agent_api/commands.h"
#include "cover_layout_templates/commands.h"
#include "cover_layout_templates/layout_library.h"
#include "draft_template/commands.h"
#include "engine_bridge/commands.h"
#include "engine_bridge/install_guard.h"
#include "engine_bridge/resource_download.h"
#include "hot_template_library/commands.h"
#include "material_search/commands.h"
#include "material_store/commands.h"
#include "platform/folder_opener.h"
#include "platform/secret_store.h"
#include "preset_library/commands.h"
#include "resource_libraries/commands.h"
#include "shell/commands.h"
#include "template_packs/commands.h"
#include "video_template_library/commands.h"
#include "workbench_service/commands.h"

namespace kanvo {

namespace {

// Builds what the shell commands need from the platform layer and from two other subsystems,
// passed in as callables. A null key store selects the Secret Service one.
shell::ShellServices shell_services(std::shared_ptr<KeyStore> key_store) {
  shell::ShellServices services;
  services.key_store = key_store ? std::move(key_store) : platform::make_secret_service_key_store();
  services.opener = platform::make_system_folder_opener();
  // The guard is moved to the heap and its type hidden behind a void pointer, so the shell needs
  // no engine_bridge type. The shared pointer still runs the right destructor, and the guard lives
  // until the last copy is dropped. A failure to get the guard is passed on as the error.
  services.local_data.take_install_guard = []() -> Result<std::shared_ptr<void>> {
    auto guard = engine_bridge::resource_install_guard();
    if (!guard) return fail(guard.error());
    return std::shared_ptr<void>(std::make_shared<engine_bridge::ResourceInstallGuard>(std::move(*guard)));
  };
  services.local_data.clear_user_layout_template_package = &cover_layout_templates::clear_user_layout_template_package;
  return services;
}

}  // namespace

void register_all_commands(bridge::CommandRegistry& registry, std::shared_ptr<PageEventSink> pages,
                           CommandOverrides overrides) {
  // One stand-in origin serves the maker's service, its downloads and the outside AI services.
  const std::string maker_origin =
      overrides.service_origins.empty() ? std::string(KANVO_SERVICE_ORIGIN) : overrides.service_origins.front();
  engine_bridge::MakerDownloads downloads;
  agent_api::AgentApiCommandServices agent_services;
  preset_library::OnlinePresetServices online_presets;
  cover_layout_templates::CoverLayoutTemplatesServices cover_layout;
  if (!overrides.service_origins.empty()) {
    downloads = {.runtime_origin = maker_origin, .update_prefix = maker_origin + "/app/"};
    agent_services.ai_services.hosts = {.speech = maker_origin, .ark = maker_origin, .pexels = maker_origin};
    // Takes the whole list, whereas the hosts above use only the first entry.
    agent_services.loopback_api_origins = overrides.service_origins;
    online_presets.download_origin = maker_origin;
    // Has to come after downloads is filled in, as this is a copy.
    cover_layout.layout_package.sources = downloads;
  }

  shell::register_shell_commands(registry, shell_services(std::move(overrides.key_store)));
  draft_template::register_draft_template_commands(registry);
  material_store::register_material_store_commands(registry);
  material_search::register_material_search_commands(registry);
  workbench_service::register_workbench_service_commands(registry);

  engine_bridge::RuntimeServices runtime;
  runtime.opener = platform::make_system_folder_opener();
  // The last use of pages, which is empty after this move.
  runtime.pages = std::move(pages);
  runtime.sources = downloads;
  engine_bridge::register_runtime_commands(registry, std::move(runtime));
  video_template_library::register_video_template_library_commands(registry);
  hot_template_library::register_hot_template_library_commands(registry);
  agent_api::register_agent_api_commands(registry, std::move(agent_services));
  resource_libraries::register_resource_libraries_commands(registry);
  cover_layout_templates::register_cover_layout_templates_commands(registry, std::move(cover_layout));
  preset_library::register_preset_library_commands(registry, std::move(online_presets));
  // Needs no branch: maker_origin already holds either the built-in origin or the override.
  template_packs::register_template_packs_commands(registry, {.official_base_url = maker_origin});
}

}  // namespace kanvo
