#include "support/sucai_fixture.h"

#include <fmt/format.h>

#include "base/json.h"

namespace kanvo::testing {

SucaiFixture& SucaiFixture::library(std::string_view id, std::string_view root_path) {
  // The id doubles as the name, and an empty root_path counts as not given.
  skill_.add_library({.id = std::string(id), .name = std::string(id),
                      .root_path = root_path.empty() ? fmt::format("/libraries/{}", id) : std::string(root_path)});
  return *this;
}

SucaiFixture& SucaiFixture::collection(std::string_view id, std::string_view library_id) {
  skill_.add_collection(id, library_id, id);
  return *this;
}

SucaiFixture& SucaiFixture::material(const FixtureMaterial& m) {
  // The path is built from library_id and id alone, whatever root_path library() was given.
  skill_.add_material({.id = m.id, .library_id = m.library_id, .collection_id = m.collection_id,
                       .path = fmt::format("/libraries/{}/{}.mp4", m.library_id, m.id),
                       .file_name = m.id + ".mp4", .type = m.type, .summary = m.summary,
                       .keywords_json = m.keywords_json, .analysis_status = m.analysis_status,
                       .embedding_status = m.embedding_status, .updated_at = m.updated_at});
  return *this;
}

SucaiFixture& SucaiFixture::vector(const FixtureVector& v) {
  // Taking dimension from the vector keeps it in step with the JSON: three values store 3.
  skill_.add_embedding({.id = v.id, .material_id = v.material_id, .segment_id = v.segment_id, .provider = v.provider,
                        .model = v.model, .source_text = v.source_text, .source_hash = v.source_hash,
                        .embedding_json = to_compact(Json(v.values)),
                        .dimension = static_cast<std::int64_t>(v.values.size()), .updated_at = v.updated_at});
  return *this;
}

}  // namespace kanvo::testing
