// The front-end commands of the cover and layout template libraries.
#pragma once

#include "bridge/bridge.h"
#include "cover_layout_templates/layout_package.h"

namespace kanvo::cover_layout_templates {

// What the commands reach outside this folder; the defaults are the production settings.
struct CoverLayoutTemplatesServices {
  LayoutPackageServices layout_package;
};

void register_cover_layout_templates_commands(bridge::CommandRegistry& registry,
                                              CoverLayoutTemplatesServices services = {});

}  // namespace kanvo::cover_layout_templates
