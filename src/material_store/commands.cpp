// Binds the material store's operations to their command names and camelCase argument keys.
#include "material_store/commands.h"

#include "material_store/sucai_status.h"

namespace kanvo::material_store {

void register_material_store_commands(bridge::CommandRegistry& registry) {
  registry.add("get_sucai_db_status", [] { return get_sucai_db_status(); });
}

}  // namespace kanvo::material_store
