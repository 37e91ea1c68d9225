// The members of a segment or material that the analysis reads, found together: one walk over
// an object's members, by key length first, costs less than a search per member. A very large
// object is searched member by member instead, so that an object read for many segments never
// costs more than a bounded number of steps each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kanvo::video_template_analysis {

struct DraftMembers {
  // of a segment
  const Json* material_id = nullptr;
  const Json* target_timerange = nullptr;
  const Json* track_attribute = nullptr;
  const Json* extra_material_refs = nullptr;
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

// The text of a member that is a string, else nullptr (also for nullptr). No checked access:
// the readers run for every segment, and the checked one is a call each time.
inline const std::string* text_of(const Json* value) {
  return value != nullptr ? value->get_ptr<const std::string*>() : nullptr;
}

// json_get(value, key), walking a small object instead of searching it.
const Json* draft_member(const Json& value, std::string_view key);

// The hash of an id (a material id, a reference) for the analysis's own tables, a word at a
// time: ids are short, and hashing them byte by byte costs more than the look-up around it.
inline std::size_t id_hash(std::string_view id) {
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, id.data() + at, sizeof w);
    return w;
  };
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 31);
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ id.size();
  const std::size_t n = id.size();
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) h = mix(h, word(at));
  if (at < n) {
    std::uint64_t tail = 0;
    if (n >= 8) {
      tail = word(n - 8);  // the last eight bytes, overlapping the words before
    } else {
      for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(id[i])} << (8 * i);
    }
    h = mix(h, tail);
  }
  h *= 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Whether two ids are equal, compared a word at a time.
inline bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  if (n < 8) return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
  const auto differ = [&](std::size_t at) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    return x != y;
  };
  for (std::size_t at = 0; at + 8 < n; at += 8) {
    if (differ(at)) return false;
  }
  return !differ(n - 8);  // the last eight bytes, overlapping the words before
}

struct TimeRangeMs {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
};

// `start` and `duration` of a target_timerange (microseconds) in milliseconds, as ms_member
// reads each; zeros for nullptr.
TimeRangeMs time_range_ms(const Json* range);

}  // namespace kanvo::video_template_analysis
