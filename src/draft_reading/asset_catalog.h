// The asset catalog: one asset per reusable material of the main draft (text templates and
// free-standing text elements, audio, effects, stickers, masks, ...), each named by its
// `asset_ref` ("{kind}:{slug}:{material id}"), which the event timeline refers to.
//
// The readers of the draft take either kind of parsed value (Json or LeanValue); the records
// they make hold copies of what they keep, so they outlive the draft.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "draft_reading/material_index.h"
#include "draft_reading/text_elements.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_reading {

// The kind of a material by its bucket and, for `audios` and `effects`, its `type`.
template <class J>
std::string_view asset_kind(std::string_view bucket, const J& material);

// Resource references of each material id, in the order of the resources list.
using ResourceRefsByMaterial = std::unordered_map<std::string, std::vector<Json>>;

// From the packaged-resource records (an array; anything else gives an empty map).
ResourceRefsByMaterial resource_refs_by_material(const Json& resources);

// The asset of one material of `bucket`. Never fails.
template <class J>
Json build_material_asset(const ResourceRefsByMaterial& refs, std::string_view slug, std::string_view bucket,
                          const J& material);

// The catalog of the main draft: an object of twelve asset arrays. Fails when two different
// materials would share an `asset_ref`. Within `masks`, a `common_mask` material whose id a
// `masks` material also carries gives no asset of its own (the id resolves to the `masks`
// material everywhere else), so every `asset_ref` of the catalog is unique.
template <class J>
Result<Json> build_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                          const Json& resources, std::string_view slug);

// One asset before it is a tree: what it takes from its material and the draft, in a
// fraction of the tree's memory. Its resource references are looked up when the tree is made:
// its material's own and, for a text asset, those of its dependencies not already among them.
struct AssetRecord {
  enum Field : std::uint8_t {
    kAssetRef,
    kMaterialId,
    kName,
    kType,
    kResourceId,  // the first of the material's resource, effect and music ids
    kEffectId,
    kMusicId,
    kCategoryId,
    kMaterialResourceId,
    kFieldCount
  };
  // Text and capacity assets only.
  struct Extras {
    std::optional<TextClassification> classification;
    std::optional<TextDependencies> dependencies;
    std::optional<TextUsage> usage;
    // (position in dependency_ids, position in that material's resource references)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dependency_refs;
  };

  std::string_view field(Field f) const {
    const std::uint32_t begin = f == 0 ? 0 : ends[f - 1];
    return std::string_view(text).substr(begin, ends[f] - begin);
  }
  // The same material fields, reuse mode and classification: the conflict test, made before
  // dependencies and usage are added.
  bool operator==(const AssetRecord& other) const;

  std::string text;  // the fields one after the other
  std::array<std::uint32_t, kFieldCount> ends{};
  std::string_view kind;
  std::string_view bucket;
  std::string_view reuse_mode;  // text assets only
  std::uint64_t duration_us = 0;
  std::unique_ptr<Extras> extras;
};

// The catalog's groups by name, in a fraction of the tree's memory: a caller can make them
// while the draft is alive and the tree once it is gone.
using AssetRecords = std::vector<std::pair<std::string_view, std::vector<AssetRecord>>>;

// build_assets from look-ups the caller made (resource_refs_by_material of the resources, the
// classifier and material_placements of the main draft), as records.
template <class J>
Result<AssetRecords> collect_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                                    const ResourceRefsByMaterial& refs,
                                    const BasicTextElementClassifier<J>& classifier,
                                    const BasicMaterialPlacements<J>& placements, std::string_view slug);

// The same in two steps, for a caller that makes the records before the resources are packaged:
// the records without their text assets' references to the files of their dependencies, then
// those references.
template <class J>
Result<AssetRecords> collect_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                                    const BasicTextElementClassifier<J>& classifier,
                                    const BasicMaterialPlacements<J>& placements, std::string_view slug);
void attach_dependency_refs(AssetRecords& records, const ResourceRefsByMaterial& refs);

// The catalog's tree; `refs` are equal to those the records were collected with.
Json assets_json(const AssetRecords& records, const ResourceRefsByMaterial& refs);
// One asset of that tree.
Json asset_json(const AssetRecord& record, const ResourceRefsByMaterial& refs);

}  // namespace kanvo::draft_reading
