// Reading the members of a segment or material in one walk.
#include "video_template_analysis/draft_members.h"

#include <cstring>
#include <string_view>

#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {

namespace {

// Objects up to this size are walked for one member; larger ones are searched.
constexpr std::size_t kWalkedMembers = 16;
// Objects up to this size are walked for all the members draft_members finds (a walk costs
// less than its eighteen searches well beyond the size of an editor's segment or material);
// larger ones are searched, so that no read costs more than this many steps.
constexpr std::size_t kWalkedObject = 128;

// `key` is `name`, once their lengths are known to be equal: a comparison of known length is
// done inline.
template <std::size_t N>
[[gnu::always_inline]] inline bool same(std::string_view key, const char (&name)[N]) {
  return std::memcmp(key.data(), name, N - 1) == 0;
}

void take(DraftMembers& found, std::string_view key, const Json& member) {
  // By length first: most members of a segment or material match none.
  switch (key.size()) {
    case 1:
      if (same(key, "y")) found.y = &member;
      break;
    case 4:
      if (same(key, "clip")) {
        found.clip = &member;
      } else if (same(key, "type")) {
        found.type = &member;
      } else if (same(key, "name")) {
        found.name = &member;
      }
      break;
    case 5:
      if (same(key, "width")) found.width = &member;
      break;
    case 6:
      if (same(key, "height")) found.height = &member;
      break;
    case 7:
      if (same(key, "content")) {
        found.content = &member;
      } else if (same(key, "fixed_y")) {
        found.fixed_y = &member;
      }
      break;
    case 8:
      if (same(key, "position")) {
        found.position = &member;
      } else if (same(key, "offset_y")) {
        found.offset_y = &member;
      }
      break;
    case 9:
      if (same(key, "transform")) found.transform = &member;
      break;
    case 11:
      if (same(key, "material_id")) found.material_id = &member;
      break;
    case 12:
      if (same(key, "base_content")) found.base_content = &member;
      break;
    case 13:
      if (same(key, "material_name")) found.material_name = &member;
      break;
    case 15:
      if (same(key, "track_attribute")) found.track_attribute = &member;
      break;
    case 16:
      if (same(key, "target_timerange")) found.target_timerange = &member;
      break;
    case 19:
      if (same(key, "extra_material_refs")) found.extra_material_refs = &member;
      break;
    case 23:
      if (same(key, "translate_original_text")) found.translate_original_text = &member;
      break;
    default:
      break;
  }
}

}  // namespace

DraftMembers draft_members(const Json& value) {
  DraftMembers found;
  if (!value.is_object()) return found;
  if (value.size() > kWalkedObject) {
    found.material_id = json_get(value, "material_id");
    found.target_timerange = json_get(value, "target_timerange");
    found.track_attribute = json_get(value, "track_attribute");
    found.extra_material_refs = json_get(value, "extra_material_refs");
    found.content = json_get(value, "content");
    found.base_content = json_get(value, "base_content");
    found.type = json_get(value, "type");
    found.translate_original_text = json_get(value, "translate_original_text");
    found.name = json_get(value, "name");
    found.material_name = json_get(value, "material_name");
    found.width = json_get(value, "width");
    found.height = json_get(value, "height");
    found.clip = json_get(value, "clip");
    found.transform = json_get(value, "transform");
    found.position = json_get(value, "position");
    found.y = json_get(value, "y");
    found.offset_y = json_get(value, "offset_y");
    found.fixed_y = json_get(value, "fixed_y");
    return found;
  }
  for (const auto& [name, member] : *value.get_ptr<const Json::object_t*>()) take(found, name, member);
  return found;
}

const Json* draft_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  if (value.size() > kWalkedMembers) return json_get(value, key);
  for (const auto& [name, member] : *value.get_ptr<const Json::object_t*>()) {
    if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) return &member;
  }
  return nullptr;
}

TimeRangeMs time_range_ms(const Json* range) {
  if (range == nullptr) return {};
  if (!range->is_object() || range->size() > kWalkedMembers) {
    return {ms_member(*range, "start"), ms_member(*range, "duration")};
  }
  const Json* start = nullptr;
  const Json* duration = nullptr;
  for (const auto& [name, member] : *range->get_ptr<const Json::object_t*>()) {
    const std::string_view key = name;
    if (key.size() == 5 && same(key, "start")) {
      start = &member;
    } else if (key.size() == 8 && same(key, "duration")) {
      duration = &member;
    }
  }
  return {ms_from_micros(read_integer(start)), ms_from_micros(read_integer(duration))};
}

}  // namespace kanvo::video_template_analysis
