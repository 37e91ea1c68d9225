// The flat picture of a draft's timeline kept in the template manifest (`tracks`), and the
// rule that turns a segment's timing into a time range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "draft_reading/material_index.h"
#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading {

// One record per track with its segment records (keys in ascending order); every track and
// segment element gives a record, whatever its type. Never fails. The compact text of the list
// (as to_compact writes it): it is only written, and several times larger as a tree. Reads the
// draft as either kind of parsed value (Json or LeanValue).
template <class J>
std::string build_tracks_text(const J& main_draft, const BasicMaterialIndex<J>& index);

// Microseconds on the timeline, start <= end.
struct SegmentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SegmentRange&) const = default;
};

// The segment's `target_timerange` as a range; nothing without a duration above 0. The end
// saturates at the largest 64-bit value.
template <class J>
std::optional<SegmentRange> segment_range(const J& segment);

}  // namespace kanvo::draft_reading
