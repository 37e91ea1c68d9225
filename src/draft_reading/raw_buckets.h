// The material buckets the manifest carries raw (`raw_material_buckets`): every bucket not
// described elsewhere, with every path member dropped at any depth and the package paths of
// an object's packaged files added in their place.
#pragma once

#include <string>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading {

// Each non-empty array bucket of `materials` other than texts, text_templates, videos,
// images, audios and transitions, sanitised. `resources` is the packaged-resource list.
Json build_raw_buckets(const Json& materials, const Json& resources);

// The compact text of build_raw_buckets, written without the tree; `materials` as either kind
// of parsed value (Json or LeanValue).
template <class J>
std::string build_raw_buckets_text(const J& materials, const Json& resources);

// A copy of `value` without path members; objects with a non-empty text `id` that packaged
// resources reference get `_packaged_resources` (their package paths, in list order).
Json sanitize_raw_paths(const Json& value, const Json& resources);

}  // namespace kanvo::draft_reading
