// Binds the material search operations to their command names and camelCase argument keys.
#include "material_search/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "material_search/embeddings.h"

namespace kanvo::material_search {

void register_material_search_commands(bridge::CommandRegistry& registry) {
  registry.add("list_sucai_embedding_items", {"libraryId", "collectionId", "limit"},
               [](const std::optional<std::string>& library_id, const std::optional<std::string>& collection_id,
                  std::optional<std::int64_t> limit) {
                 return list_sucai_embedding_items(library_id, collection_id, limit);
               });
  registry.add("save_sucai_embeddings", {"provider", "model", "items"},
               [](const std::string& provider, const std::string& model,
                  const std::vector<SucaiEmbeddingSaveItem>& items) { return save_sucai_embeddings(provider, model, items); });
}

}  // namespace kanvo::material_search
