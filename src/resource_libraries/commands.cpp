#include "resource_libraries/commands.h"

#include <string>

#include "resource_libraries/bgm_library.h"

namespace kanvo::resource_libraries {

void register_resource_libraries_commands(bridge::CommandRegistry& registry) {
  registry.add("import_bgm_resource_preset", {"presetDir"},
               [](std::string preset_dir) { return bgm_library::import_bgm_resource_preset(preset_dir); });
}

}  // namespace kanvo::resource_libraries
