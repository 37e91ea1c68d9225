// The shared draft readers of template analysis and the template slot collector.
#include "video_template_analysis/template_slots.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/text_material.h"

namespace kanvo::video_template_analysis {

using draft_reading::array_member;
using draft_reading::string_field;

MaterialMap material_map(const Json* materials) {
  MaterialMap map;
  if (materials == nullptr || !materials->is_array()) return map;
  map.reserve(materials->size());
  for (const Json& material : *materials) {
    const auto id = json_str(material, "id");
    if (!id || trim_unicode(*id).empty()) continue;
    map.insert_or_assign(*id, &material);
  }
  return map;
}

TextMaterialReading read_text_material(const Json& material) {
  TextMaterialReading reading;
  if (const auto content = json_str(material, "content")) {
    auto parsed = parse_json(*content);
    if (parsed) {
      if (const auto text = json_str(*parsed, "text")) {
        reading.text = std::string(*text);
      } else {
        reading.text = std::string(*content);
      }
      reading.content = std::move(*parsed);
    } else if (trim_unicode(*content).starts_with('<')) {
      // Older editors saved the words inside font, colour and size tags.
      reading.text = draft_reading::strip_markup(*content);
    } else {
      reading.text = std::string(*content);
    }
    return reading;
  }
  const Json* chosen = json_get(material, "translate_original_text");
  if (chosen == nullptr) chosen = json_get(material, "name");
  if (chosen != nullptr && chosen->is_string()) {
    reading.text = std::string(trim_unicode(chosen->get_ref<const std::string&>()));
  }
  return reading;
}

std::string text_material_value(const Json& material) { return read_text_material(material).text; }

namespace {

// The member at the end of a path of object keys, or nullptr.
const Json* member_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (const std::string_view key : keys) {
    current = json_get(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

}  // namespace

std::optional<double> video_template_slot_y(const Json& value) {
  const Json* found = member_path(value, {"clip", "transform", "y"});
  if (found == nullptr) found = member_path(value, {"transform", "y"});
  if (found == nullptr) found = member_path(value, {"transform", "position", "y"});
  if (found == nullptr) found = member_path(value, {"position", "y"});
  if (found == nullptr) found = json_get(value, "y");
  if (found == nullptr) found = json_get(value, "offset_y");
  if (found == nullptr) found = json_get(value, "fixed_y");
  if (found == nullptr) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) return parse_position_text(found->get_ref<const std::string&>());
  return std::nullopt;
}

std::uint64_t visible_char_count(std::string_view text) {
  std::uint64_t weight = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c)) continue;
    weight += c < 0x80 ? 1 : 2;
  }
  if (weight == 0) return 0;
  return std::max<std::uint64_t>(weight / 2, 1);
}

std::string suggest_chars(std::string_view text) {
  const std::uint64_t n = visible_char_count(text);
  if (n == 0) return "8-12字";
  const std::uint64_t lower =
      std::max<std::uint64_t>(saturating_u64(std::floor(0.9 * static_cast<double>(n))), 1);
  return fmt::format("{}-{}字", lower, n);
}

std::string slot_key_value(const Json& record) {
  const auto path = json_str(record, "draft_path");
  const auto index_text = [&](std::string_view key) {
    const Json* v = json_get(record, key);
    const auto n = v ? json_value_u64(*v) : std::nullopt;
    return n ? fmt::format("{}", *n) : std::string();
  };
  const auto material_id = json_str(record, "material_id");
  return fmt::format("{}|{}|{}|{}", path.value_or("root"), index_text("track_index"),
                     index_text("segment_index"), material_id.value_or(""));
}

SlotSortKey slot_sort_key(const Json& record) {
  return {read_integer_member(record, "start_ms"), read_integer_member(record, "track_index"),
          read_integer_member(record, "segment_index")};
}

void sort_by_slot_key(std::vector<Json>& records) {
  std::vector<std::pair<SlotSortKey, std::size_t>> keyed;
  keyed.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) keyed.emplace_back(slot_sort_key(records[i]), i);
  // The position breaks ties, so the order is the stable one.
  std::sort(keyed.begin(), keyed.end());
  std::vector<Json> sorted;
  sorted.reserve(records.size());
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

namespace {

struct PendingDraft {
  const Json* draft;
  std::string path;
  std::string_view reason;
};

constexpr std::string_view kNestedReason = "nested_compound";

Json y_json(const std::optional<double>& y) {
  if (!y || !std::isfinite(*y)) return nullptr;
  return *y;
}

// Where a segment sits: the members every slot record starts with.
struct SlotPlace {
  std::string_view material_id;
  std::size_t track_index;
  std::size_t segment_index;
  std::uint64_t start_ms;
  std::uint64_t duration_ms;
};

// Members are added in ascending key order, each at the end of the map without a search: a
// draft can hold tens of thousands of these records.
void put(Json::object_t& record, std::string_view key, Json value) {
  record.emplace_hint(record.end(), key, std::move(value));
}

Json text_slot_record(const Json& segment, const Json& material, std::string text,
                      const SlotPlace& place, const PendingDraft& at) {
  auto y = video_template_slot_y(segment);
  if (!y) y = video_template_slot_y(material);
  const auto type = json_str(material, "type");
  Json::object_t record;
  put(record, "draft_path", at.path);
  put(record, "duration_ms", place.duration_ms);
  put(record, "enabled", false);
  put(record, "exclude_reason", std::string(at.reason));
  put(record, "material_id", std::string(place.material_id));
  put(record, "material_type", type ? ascii_lower(*type) : std::string("text"));
  const std::uint64_t sample_chars = visible_char_count(text);
  std::string suggested = suggest_chars(text);
  put(record, "original_text", text);
  put(record, "sample_chars", sample_chars);
  put(record, "sample_text", std::move(text));
  put(record, "segment_index", place.segment_index);
  put(record, "start_ms", place.start_ms);
  put(record, "suggest_chars", std::move(suggested));
  put(record, "track_index", place.track_index);
  put(record, "y", y_json(y));
  return Json(std::move(record));
}

Json media_slot_record(const Json& material, const SlotPlace& place, const PendingDraft& at) {
  const auto type = json_str(material, "type");
  const Json* name = json_get(material, "material_name");
  if (name == nullptr) name = json_get(material, "name");
  const std::uint64_t width = read_integer_member(material, "width");
  const std::uint64_t height = read_integer_member(material, "height");
  Json::object_t record;
  put(record, "draft_path", at.path);
  put(record, "duration_ms", place.duration_ms);
  put(record, "enabled", false);
  put(record, "exclude_reason", std::string(at.reason));
  put(record, "height", height);
  put(record, "material_id", std::string(place.material_id));
  put(record, "material_name", (name != nullptr && name->is_string()) ? name->get<std::string>() : std::string());
  put(record, "material_type", type ? std::string(*type) : std::string("video"));
  put(record, "min_duration_ms", place.duration_ms);
  put(record, "orientation", (width > height && height > 0) ? "landscape" : "portrait");
  put(record, "segment_index", place.segment_index);
  put(record, "start_ms", place.start_ms);
  put(record, "track_index", place.track_index);
  put(record, "width", width);
  return Json(std::move(record));
}

const Json* lookup(const MaterialMap& map, std::string_view id) {
  if (map.empty()) return nullptr;
  const auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// The slots of one draft alone, in track then segment order.
void collect_own_slots(const PendingDraft& at, const Json& materials, std::vector<Json>& text_slots,
                       std::vector<Json>& media_slots, const SlotKeySet& kept_keys,
                       const KnownMaterialTexts& known_texts) {
  const MaterialMap texts = material_map(json_get(materials, "texts"));
  MaterialMap media = material_map(json_get(materials, "videos"));
  for (const auto& [id, material] : material_map(json_get(materials, "images"))) {
    media.insert_or_assign(id, material);
  }

  const Json::array_t& tracks = draft_reading::draft_tracks(*at.draft);
  for (std::size_t track_index = 0; track_index < tracks.size(); ++track_index) {
    const Json& track = tracks[track_index];
    const auto type = json_str(track, "type");
    const std::string kind = type ? ascii_lower(*type) : std::string();
    const bool is_video = kind == "video";
    const bool is_text = kind == "text";
    if (!is_video && !is_text) continue;
    const Json::array_t& segments = array_member(track, "segments");
    for (std::size_t segment_index = 0; segment_index < segments.size(); ++segment_index) {
      const Json& segment = segments[segment_index];
      const std::string_view material_id = trim_unicode(string_field(segment, "material_id"));
      if (material_id.empty()) continue;
      std::uint64_t start_ms = 0;
      std::uint64_t duration_ms = 0;
      if (const Json* range = json_get(segment, "target_timerange")) {
        start_ms = ms_member(*range, "start");
        duration_ms = ms_member(*range, "duration");
      }
      const Json* material = lookup(is_video ? media : texts, material_id);
      if (material == nullptr) continue;
      // The key is known before the record: kept slots cost no text parse and no record.
      if (!kept_keys.empty() &&
          kept_keys.contains(fmt::format("{}|{}|{}|{}", at.path, track_index, segment_index, material_id))) {
        continue;
      }
      const SlotPlace place{material_id, track_index, segment_index, start_ms, duration_ms};
      if (is_video) {
        media_slots.push_back(media_slot_record(*material, place, at));
        continue;
      }
      const auto known = known_texts.find(material);
      std::string text = known != known_texts.end() ? known->second : text_material_value(*material);
      if (trim_unicode(text).empty()) continue;
      text_slots.push_back(text_slot_record(segment, *material, std::move(text), place, at));
    }
  }
}

}  // namespace

void collect_all_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                std::vector<Json>& media_slots, std::string_view draft_path,
                                const SlotKeySet& kept_keys, std::string_view exclude_reason,
                                const KnownMaterialTexts& known_texts) {
  // Depth first with an explicit stack: a draft's own slots, then each nested draft's subtree
  // in bucket order.
  std::vector<PendingDraft> pending;
  pending.push_back({&draft, std::string(draft_path), exclude_reason});
  while (!pending.empty()) {
    PendingDraft at = std::move(pending.back());
    pending.pop_back();
    const Json* materials = json_get(*at.draft, "materials");
    if (materials == nullptr) continue;
    collect_own_slots(at, *materials, text_slots, media_slots, kept_keys, known_texts);

    const Json* drafts = json_get(*materials, "drafts");
    if (drafts == nullptr || !drafts->is_array()) continue;
    for (std::size_t i = drafts->size(); i-- > 0;) {
      const Json* nested = json_get((*drafts)[i], "draft");
      if (nested == nullptr) continue;
      pending.push_back({nested, fmt::format("{}.drafts[{}]", at.path, i), kNestedReason});
    }
  }
}

}  // namespace kanvo::video_template_analysis
