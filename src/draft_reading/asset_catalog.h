// The asset catalog: one asset per reusable material of the main draft (text templates and
// free-standing text elements, audio, effects, stickers, masks, ...), each named by its
// `asset_ref` ("{kind}:{slug}:{material id}"), which the event timeline refers to.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "draft_reading/material_index.h"
#include "draft_reading/text_elements.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_reading {

// The kind of a material by its bucket and, for `audios` and `effects`, its `type`.
std::string_view asset_kind(std::string_view bucket, const Json& material);

// Resource references of each material id, in the order of the resources list.
using ResourceRefsByMaterial = std::unordered_map<std::string, std::vector<Json>>;

// From the packaged-resource records (an array; anything else gives an empty map).
ResourceRefsByMaterial resource_refs_by_material(const Json& resources);

// The asset of one material of `bucket`. Never fails.
Json build_material_asset(const ResourceRefsByMaterial& refs, std::string_view slug,
                          std::string_view bucket, const Json& material);

// The catalog of the main draft: an object of twelve asset arrays. Fails when two different
// materials would share an `asset_ref`. Within `masks`, a `common_mask` material whose id a
// `masks` material also carries gives no asset of its own (the id resolves to the `masks`
// material everywhere else), so every `asset_ref` of the catalog is unique.
Result<Json> build_assets(const Json& main_draft, const Json& materials, const MaterialIndex& index,
                          const Json& resources, std::string_view slug);

// The same from look-ups the caller made (resource_refs_by_material of the resources, the
// classifier of the main draft): they are dropped long before the catalog, so a caller can
// make them where the catalog's memory is not.
Result<Json> build_assets(const Json& main_draft, const Json& materials, const MaterialIndex& index,
                          const ResourceRefsByMaterial& refs, const TextElementClassifier& classifier,
                          std::string_view slug);

}  // namespace kanvo::draft_reading
