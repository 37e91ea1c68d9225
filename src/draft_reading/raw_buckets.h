// The material buckets the manifest carries raw (`raw_material_buckets`): every bucket not
// described elsewhere, with every path member dropped at any depth and the package paths of
// an object's packaged files added in their place.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The text of build_raw_buckets_text written before the resources are packaged, so that it can be
// written beside the packaging: the places where an object's package paths would go are noted.
// The gaps' ids point into `materials`, which must outlive it.
struct UnpackagedRawBuckets {
  struct Gap {
    std::size_t at = 0;   // where the package paths go
    std::size_t end = 0;  // past an existing `_packaged_resources` value they replace, else `at`
    std::string_view id;  // the object's id
  };
  std::string text;
  std::vector<Gap> gaps;  // in the text's order
};
// `room`: what to reserve for the text at once (the draft's size: in drafts with nested compound
// clips the raw buckets are nearly all of it), so that a large text is not copied as it grows.
template <class J>
UnpackagedRawBuckets write_raw_buckets_unpackaged(const J& materials, std::size_t room = 0);

// The text of build_raw_buckets_text as pieces: `written`'s text with the package paths of
// `resources` put in its gaps. Points into `written`, which must outlive it.
class RawBucketPieces {
 public:
  RawBucketPieces(const UnpackagedRawBuckets& written, const Json& resources);
  std::span<const std::string_view> pieces() const { return pieces_; }
  std::string joined() const;

 private:
  std::unordered_map<std::string_view, std::string> paths_;  // compact list by id
  std::vector<std::string_view> pieces_;
};

// A copy of `value` without path members; objects with a non-empty text `id` that packaged
// resources reference get `_packaged_resources` (their package paths, in list order).
Json sanitize_raw_paths(const Json& value, const Json& resources);

}  // namespace kanvo::draft_reading
