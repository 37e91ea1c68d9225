// Material vectors: the text of a material that is turned into a vector, the list of
// materials whose vector is missing or belongs to an older text, and storing vectors that the
// maker's service computed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/bridge_args.h"

namespace kanvo::material_search {

// Materials listed when no limit is given, and the clamp of a given one.
inline constexpr std::int64_t kDefaultEmbeddingListLimit = 100;
inline constexpr std::int64_t kMaxEmbeddingListLimit = 500;

// The trimmed summary, then "。关键词：" and the non-blank keywords (as stored) joined with "、";
// the trimmed summary alone when keywords_json is not an array of texts or keeps none.
std::string material_embedding_source_text(std::string_view summary, std::string_view keywords_json);

// One vector to store, as the front end and the agent route send it.
struct SucaiEmbeddingSaveItem {
  std::string id;
  std::string source_hash;
  std::vector<double> embedding;
};

// {items: [{id, source_hash, text}]}, most recently updated first. "读取待向量化素材失败：{}".
Result<Json> list_sucai_embedding_items(const std::optional<std::string>& library_id,
                                        const std::optional<std::string>& collection_id,
                                        std::optional<std::int64_t> limit);

// {db_path, saved}. Every stored item is written in one transaction, or none.
Result<Json> save_sucai_embeddings(std::string_view provider, std::string_view model,
                                   const std::vector<SucaiEmbeddingSaveItem>& items);

}  // namespace kanvo::material_search

namespace kanvo::bridge {

struct SucaiEmbeddingSaveItemSpec {
  static constexpr std::string_view name = "SucaiEmbeddingSaveItem";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using I = material_search::SucaiEmbeddingSaveItem;
    return std::tuple{required_field("id", &I::id), required_field("source_hash", &I::source_hash),
                      required_field("embedding", &I::embedding)};
  }
};
template <>
struct ArgCodec<material_search::SucaiEmbeddingSaveItem>
    : RecordCodec<material_search::SucaiEmbeddingSaveItem, SucaiEmbeddingSaveItemSpec> {};

}  // namespace kanvo::bridge
