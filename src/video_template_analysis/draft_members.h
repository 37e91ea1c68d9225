// The members of a segment or material that the analysis reads, found together. A segment or a
// material has a handful of members: one walk over them, by key length first, costs less than a
// search per member. A large object is searched member by member instead, so an object read for
// many segments never costs its size each time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace kanvo::video_template_analysis {

struct DraftMembers {
  // of a segment
  const Json* material_id = nullptr;
  const Json* target_timerange = nullptr;
  const Json* track_attribute = nullptr;
  // of a material
  const Json* content = nullptr;
  const Json* base_content = nullptr;
  const Json* type = nullptr;
  const Json* translate_original_text = nullptr;
  const Json* name = nullptr;
  const Json* material_name = nullptr;
  const Json* width = nullptr;
  const Json* height = nullptr;
  // where video_template_slot_y looks
  const Json* clip = nullptr;
  const Json* transform = nullptr;
  const Json* position = nullptr;
  const Json* y = nullptr;
  const Json* offset_y = nullptr;
  const Json* fixed_y = nullptr;
};

// All null for anything but an object.
DraftMembers draft_members(const Json& value);

// json_get(value, key), walking a small object instead of searching it.
const Json* draft_member(const Json& value, std::string_view key);

struct TimeRangeMs {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
};

// `start` and `duration` of a target_timerange (microseconds) in milliseconds, as ms_member
// reads each; zeros for nullptr.
TimeRangeMs time_range_ms(const Json* range);

}  // namespace kanvo::video_template_analysis
