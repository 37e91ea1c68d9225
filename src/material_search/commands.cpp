// Binds the material search operations to their command names and camelCase argument keys.
#include "material_search/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "material_search/embeddings.h"
#include "material_search/sucai_drag.h"
#include "material_search/sucai_thumbnails.h"

namespace kanvo::material_search {

// Each key list follows the order of its handler's front-end parameters, so a key and its
// parameter must be moved, added or removed together. Parameters such as app and workers have no
// key.
void register_material_search_commands(bridge::CommandRegistry& registry, MaterialSearchServices services) {
  register_sucai_drag_command(registry);
  // The only command here added with add_async. Its handler takes the arguments by value, so they
  // can be moved into the request instead of copied.
  registry.add_async("search_sucai_materials", "素材搜索任务中断：{}",
                     {"query", "libraryId", "mediaType", "queryEmbedding", "embeddingProvider", "embeddingModel",
                      "offset", "limit"},
                     [](const AppHandle& app, std::string query, std::optional<std::string> library_id,
                        std::optional<std::string> media_type, std::optional<std::vector<double>> query_embedding,
                        std::optional<std::string> provider, std::optional<std::string> model,
                        std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit) {
                       // A missing offset starts at the first result and a missing limit becomes
                       // kDefaultSearchLimit; the other optional arguments are passed on still
                       // empty, leaving their meaning to the search.
                       SucaiSearchRequest request{.query = std::move(query),
                                                  .library_id = std::move(library_id),
                                                  .media_type = std::move(media_type),
                                                  .query_embedding = std::move(query_embedding),
                                                  .embedding_provider = std::move(provider),
                                                  .embedding_model = std::move(model),
                                                  .offset = offset.value_or(0),
                                                  .limit = limit.value_or(kDefaultSearchLimit)};
                       return search_sucai_materials(app, request);
                     });
  // The handler takes over the shared pointer, so the port lives as long as the handler does, past
  // the end of this function. It is dereferenced without a check: a caller that passes its own
  // services must set reveal.
  registry.add("reveal_sucai_material", {"materialId"},
               [reveal = std::move(services.reveal)](const std::string& material_id) {
                 return reveal_sucai_material(material_id, *reveal);
               });
  registry.add("start_sucai_thumbnails", {"libraryId"},
               [](const std::optional<std::string>& library_id, bridge::BlockingPool& workers) {
                 return start_sucai_thumbnails(library_id, workers);
               });
  registry.add("stop_sucai_thumbnails", [] { return stop_sucai_thumbnails(); });
  registry.add("get_sucai_thumbnail_job", [] { return get_sucai_thumbnail_job(); });
  registry.add("get_sucai_thumbnails", {"materialIds"},
               [](const std::vector<std::string>& material_ids) { return get_sucai_thumbnails(material_ids); });
  // Without libraryId or collectionId the list is not narrowed by that field. A missing limit
  // means 100, and a given one is clamped to 1 through 500.
  registry.add("list_sucai_embedding_items", {"libraryId", "collectionId", "limit"},
               [](const std::optional<std::string>& library_id, const std::optional<std::string>& collection_id,
                  std::optional<std::int64_t> limit) {
                 return list_sucai_embedding_items(library_id, collection_id, limit);
               });
  // Each item must carry the source_hash that list_sucai_embedding_items returned with its text;
  // an item whose hash no longer matches the material's current text is skipped and not counted in
  // saved.
  registry.add("save_sucai_embeddings", {"provider", "model", "items"},
               [](const std::string& provider, const std::string& model,
                  const std::vector<SucaiEmbeddingSaveItem>& items) { return save_sucai_embeddings(provider, model, items); });
}

}  // namespace kanvo::material_search
