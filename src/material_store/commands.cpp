// Binds the material store's operations to their command names and camelCase argument keys.
#include "material_store/commands.h"

#include <optional>
#include <string>

#include "material_store/material_usage.h"
#include "material_store/sucai_status.h"

namespace kanvo::material_store {

void register_material_store_commands(bridge::CommandRegistry& registry) {
  registry.add("get_sucai_db_status", [] { return get_sucai_db_status(); });
  registry.add("get_sucai_usage_stats", {"libraryId"},
               [](const std::optional<std::string>& library_id) { return get_sucai_usage_stats(library_id); });
  registry.add("clear_sucai_usage_history", {"libraryId"},
               [](const std::optional<std::string>& library_id) { return clear_sucai_usage_history(library_id); });
}

}  // namespace kanvo::material_store
