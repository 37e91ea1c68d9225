// The material search subsystem's front-end commands, bound to the bridge's registry.
#pragma once

#include <memory>

#include "bridge/bridge.h"
#include "material_search/sucai_search.h"

namespace kanvo::material_search {

// What the commands reach outside the process through; tests hand in recording stand-ins.
struct MaterialSearchServices {
  std::shared_ptr<MaterialRevealPort> reveal = make_file_browser_reveal();
};

void register_material_search_commands(bridge::CommandRegistry& registry,
                                       MaterialSearchServices services = MaterialSearchServices());

}  // namespace kanvo::material_search
