// The material buckets the manifest carries raw (`raw_material_buckets`): every bucket not
// described elsewhere, with every path member dropped at any depth and the package paths of
// an object's packaged files added in their place.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
  std::string text;       // what was not handed on
  std::vector<Gap> gaps;  // in the text's order, at offsets in the whole text
  std::size_t handed = 0;  // bytes handed on
};
// `hand_on`, when given, takes the text a piece at a time as it is written (a piece once the
// text holds `hand_on_at` bytes or more, and the rest at the end), so that it is never held whole.
template <class J>
UnpackagedRawBuckets write_raw_buckets_unpackaged(const J& materials,
                                                  const std::function<void(std::string_view)>& hand_on = {},
                                                  std::size_t hand_on_at = std::size_t{1} << 20);

// The text of build_raw_buckets_text made from the unpackaged text, read in pieces in order: the
// package paths of `resources` put in the gaps, the whole handed to `sink` in pieces.
class RawBucketFill {
 public:
  RawBucketFill(std::span<const UnpackagedRawBuckets::Gap> gaps, const Json& resources,
                std::function<void(std::string_view)> sink);
  ~RawBucketFill();
  RawBucketFill(const RawBucketFill&) = delete;
  RawBucketFill& operator=(const RawBucketFill&) = delete;
  // The unpackaged text's next piece.
  void read(std::string_view piece);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A copy of `value` without path members; objects with a non-empty text `id` that packaged
// resources reference get `_packaged_resources` (their package paths, in list order).
Json sanitize_raw_paths(const Json& value, const Json& resources);

}  // namespace kanvo::draft_reading
