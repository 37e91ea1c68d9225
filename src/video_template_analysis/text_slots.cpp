// Text slots of one draft, the choice of a text's base and highlight styles, and the
// grouping of slots into tracks.
#include "video_template_analysis/text_slots.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "video_template_analysis/draft_members.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/template_slots.h"
#include "video_template_analysis/text_checks.h"
#include "video_template_analysis/text_material.h"

namespace kanvo::video_template_analysis {

using draft_reading::array_member;
using draft_reading::string_field;

namespace {

constexpr std::uint64_t kSkippedTrackAttribute = 4;

std::uint64_t clip_length(std::uint64_t start, std::uint64_t clipped_end) {
  return clipped_end < start ? 0 : clipped_end - start;
}

struct StyleCandidate {
  std::size_t position;  // in `styles`
  std::uint64_t start;
  std::uint64_t length;
  bool covers_text;
};

double style_size(const Json& style) {
  if (const Json* size = draft_member(style, "size")) return read_number(size);
  return read_number(draft_member(style, "font_size"));
}

std::vector<StyleCandidate> style_candidates(const Json::array_t& styles, std::uint64_t n) {
  std::vector<StyleCandidate> out;
  for (std::size_t p = 0; p < styles.size(); ++p) {
    const Json* range = draft_member(styles[p], "range");
    if (range == nullptr || !range->is_array() || range->size() < 2) continue;
    const std::uint64_t s = read_integer(&(*range)[0]);
    const std::uint64_t e = read_integer(&(*range)[1]);
    if (e <= s) continue;
    out.push_back({p, s, clip_length(s, std::min(e, n)), s == 0 && e >= n});
  }
  return out;
}

// The styles array of a source that is a string holding JSON with an array `styles`.
const Json::array_t* source_styles(const std::optional<Json>& parsed) {
  if (!parsed) return nullptr;
  const Json* styles = json_arr(*parsed, "styles");
  return styles ? &styles->get_ref<const Json::array_t&>() : nullptr;
}

// The positions in `styles` of the base entry and of the one that stands out most from it.
struct StylePick {
  std::size_t base;
  std::optional<std::size_t> highlight;
};

std::optional<StylePick> pick_styles(const Json::array_t& styles, std::uint64_t n) {
  const std::vector<StyleCandidate> candidates = style_candidates(styles, n);
  if (candidates.empty()) return std::nullopt;

  const StyleCandidate* base = &candidates.front();
  for (const StyleCandidate& c : candidates) {
    // Strictly better only, so the earliest entry wins among equals.
    if (std::pair(c.covers_text, c.length) > std::pair(base->covers_text, base->length)) base = &c;
  }
  const Json& base_entry = styles[base->position];
  const double base_size = style_size(base_entry);
  const auto base_color = text_style_color(base_entry);

  const StyleCandidate* best = nullptr;
  double best_score = 0.0;
  for (const StyleCandidate& c : candidates) {
    if (&c == base) continue;
    const Json& entry = styles[c.position];
    const double size_term = 10.0 * (style_size(entry) - base_size);
    double color_term = 0.0;
    if (const auto color = text_style_color(entry); color && base_color) {
      color_term = 5.0 *
                   (std::abs((*color)[0] - (*base_color)[0]) + std::abs((*color)[1] - (*base_color)[1]) +
                    std::abs((*color)[2] - (*base_color)[2])) /
                   3.0;
    }
    const std::uint64_t effective = std::max<std::uint64_t>(c.length, 1);
    const double shortness = effective < base->length ? 1.0 : 0.0;
    const double score = size_term + color_term + shortness;
    if (best == nullptr) {
      best = &c;
      best_score = score;
      continue;
    }
    // Later entries come last, so on a full tie the later one replaces the holder.
    const std::uint64_t best_effective = std::max<std::uint64_t>(best->length, 1);
    bool wins = score > best_score;
    if (score == best_score) {
      wins = effective < best_effective || (effective == best_effective && c.start >= best->start);
    }
    if (wins) {
      best = &c;
      best_score = score;
    }
  }

  StylePick pick{base->position, std::nullopt};
  if (best != nullptr) pick.highlight = best->position;
  return pick;
}

// The picked entries without `range`, copied from entries the caller keeps or moved out of
// entries it gives up.
TextStyles picked_styles(const Json::array_t& styles, const StylePick& pick) {
  TextStyles result;
  result.base = text_style_without_range(styles[pick.base]);
  if (pick.highlight) result.highlight = text_style_without_range(styles[*pick.highlight]);
  return result;
}

Json without_range(Json&& style) {
  if (style.is_object()) style.erase("range");
  return std::move(style);
}

TextStyles picked_styles(Json::array_t&& styles, const StylePick& pick) {
  TextStyles result;
  result.base = without_range(std::move(styles[pick.base]));
  if (pick.highlight) result.highlight = without_range(std::move(styles[*pick.highlight]));
  return result;
}

// The styles array of a source that is a string holding JSON with an array `styles`.
Json::array_t* source_styles(std::optional<Json>& parsed) {
  if (!parsed || !parsed->is_object()) return nullptr;
  const auto it = parsed->find("styles");
  if (it == parsed->end() || !it->is_array()) return nullptr;
  return &it->get_ref<Json::array_t&>();
}

// text_material_base_and_highlight_styles over a content the caller gives up; the visible
// length of the text is counted only when some entry is there to be measured against it.
TextStyles owned_text_styles(const Json* base_content, std::optional<Json>&& parsed_content, std::string_view text) {
  std::optional<std::uint64_t> n;
  const auto pick_from = [&](Json::array_t& styles) -> std::optional<TextStyles> {
    if (!n) n = count_scalars(text);
    if (*n == 0) return std::nullopt;
    const auto pick = pick_styles(styles, *n);
    if (!pick) return std::nullopt;
    return picked_styles(std::move(styles), *pick);
  };
  if (Json::array_t* styles = source_styles(parsed_content)) {
    if (auto found = pick_from(*styles)) return std::move(*found);
  }
  if (base_content != nullptr && base_content->is_string()) {
    auto parsed = parse_json(base_content->get_ref<const std::string&>());
    std::optional<Json> source = parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
    if (Json::array_t* styles = source_styles(source)) {
      if (auto found = pick_from(*styles)) return std::move(*found);
    }
  }
  return {};
}

}  // namespace

TextStyles text_material_base_and_highlight_styles(const Json& material,
                                                   const std::optional<Json>& parsed_content,
                                                   std::string_view text) {
  const std::uint64_t n = count_scalars(text);
  if (n == 0) return {};
  if (const Json::array_t* styles = source_styles(parsed_content)) {
    if (const auto pick = pick_styles(*styles, n)) return picked_styles(*styles, *pick);
  }
  if (const auto base_content = json_str(material, "base_content")) {
    auto parsed = parse_json(*base_content);
    std::optional<Json> source = parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
    if (Json::array_t* styles = source_styles(source)) {
      if (const auto pick = pick_styles(*styles, n)) return picked_styles(std::move(*styles), *pick);
    }
  }
  return {};
}

TextStyles text_material_base_and_highlight_styles(const Json& material, std::string_view text) {
  std::optional<Json> parsed_content;
  if (const auto content = json_str(material, "content")) {
    if (auto parsed = parse_json(*content)) parsed_content = std::move(*parsed);
  }
  return text_material_base_and_highlight_styles(material, parsed_content, text);
}

std::optional<std::array<double, 3>> text_style_color(const Json& style) {
  const Json* v = &style;
  for (const std::string_view key : {"fill", "content", "solid", "color"}) {
    v = draft_member(*v, key);
    if (v == nullptr) return std::nullopt;
  }
  if (!v->is_array() || v->size() < 3) return std::nullopt;
  return std::array<double, 3>{read_number(&(*v)[0]), read_number(&(*v)[1]), read_number(&(*v)[2])};
}

Json text_style_without_range(const Json& style) {
  Json copy = style;
  if (copy.is_object()) copy.erase("range");
  return copy;
}

void collect_direct_video_template_text_slots(const Json& draft,
                                              std::vector<VideoTemplateTextSlot>& slots,
                                              std::string_view draft_path) {
  const Json* materials = json_get(draft, "materials");
  if (materials == nullptr) return;
  const Json* bucket = json_get(*materials, "texts");
  const MaterialIndex texts{bucket};
  if (texts.empty()) return;
  const Json::array_t& text_materials = bucket->get_ref<const Json::array_t&>();

  const auto tracks = draft_reading::draft_tracks(draft);
  const auto is_text_track = [](const Json& track) {
    const auto type = json_str(track, "type");
    return type && ascii_lower(*type) == "text";
  };
  // Room for every text segment up front: a slot is large, and regrowing moves them all.
  std::size_t text_segments = 0;
  for (const Json& track : tracks) {
    if (is_text_track(track)) text_segments += array_member(track, "segments").size();
  }
  slots.reserve(slots.size() + text_segments);
  const std::size_t first = slots.size();
  // The segments first, in order, each slot made in place with its material found.
  for (std::size_t track_index = 0; track_index < tracks.size(); ++track_index) {
    const Json& track = tracks[track_index];
    if (!is_text_track(track)) continue;
    if (read_integer_member(track, "attribute") == kSkippedTrackAttribute) continue;
    const auto segments = array_member(track, "segments");
    for (std::size_t segment_index = 0; segment_index < segments.size(); ++segment_index) {
      const DraftMembers members = draft_members(segments[segment_index]);
      if (read_integer(members.track_attribute) == kSkippedTrackAttribute) continue;
      const std::string* id = text_of(members.material_id);
      const std::string_view material_id = trimmed(id != nullptr ? std::string_view(*id) : std::string_view());
      if (material_id.empty()) continue;
      const Json* material = texts.find(material_id);
      if (material == nullptr) continue;
      VideoTemplateTextSlot& slot = slots.emplace_back();
      slot.material_id.assign(material_id);
      slot.track_index = track_index;
      slot.segment_index = segment_index;
      slot.draft_path.assign(draft_path);
      const TimeRangeMs range = time_range_ms(members.target_timerange);
      slot.start_ms = range.start_ms;
      slot.duration_ms = range.duration_ms;
      slot.y = video_template_slot_y(members);
      slot.material = material;
    }
  }

  // Then the materials, in the order they stand in the draft (the order their memory was
  // filled in) rather than the segments': tens of thousands of materials read out of order
  // cost more in waiting on memory than in reading. Slots of one material are read in turn.
  const std::size_t made = slots.size() - first;
  const auto position = [&](std::size_t k) {
    return static_cast<std::size_t>(slots[first + k].material - text_materials.data());
  };
  std::vector<std::size_t> starts(text_materials.size() + 1, 0);
  for (std::size_t k = 0; k < made; ++k) ++starts[position(k) + 1];
  for (std::size_t m = 1; m < starts.size(); ++m) starts[m] += starts[m - 1];
  std::vector<std::size_t> by_material(made);
  for (std::size_t k = 0; k < made; ++k) by_material[starts[position(k)]++] = k;
  bool blank = false;
  for (const std::size_t k : by_material) {
    VideoTemplateTextSlot& slot = slots[first + k];
    const DraftMembers material_members = draft_members(*slot.material);
    TextMaterialReading reading = read_text_material(material_members);
    if (is_blank(reading.text)) {
      slot.material = nullptr;  // no slot: taken out below
      blank = true;
      continue;
    }
    TextStyles styles = owned_text_styles(material_members.base_content, std::move(reading.content), reading.text);
    if (!slot.y) slot.y = video_template_slot_y(material_members);
    const std::string* material_type = text_of(material_members.type);
    slot.material_type.assign(material_type != nullptr ? std::string_view(*material_type) : std::string_view("text"));
    for (char& ch : slot.material_type) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');  // ascii_lower, in place
    }
    slot.text = std::move(reading.text);
    slot.base_style = std::move(styles.base);
    slot.highlight_style = std::move(styles.highlight);
  }
  if (blank) {
    slots.erase(std::remove_if(slots.begin() + static_cast<std::ptrdiff_t>(first), slots.end(),
                               [](const VideoTemplateTextSlot& slot) { return slot.material == nullptr; }),
                slots.end());
  }
}

Json text_slot_json(std::size_t index, const VideoTemplateTextSlot& slot) {
  // Members in ascending key order, each added at the end of the map without a search.
  Json::object_t out;
  const auto add = [&](std::string_view key, Json value) { out.emplace_hint(out.end(), key, std::move(value)); };
  const std::uint64_t visible = visible_char_count(slot.text);
  add("draft_path", slot.draft_path);
  add("duration_ms", slot.duration_ms);
  add("index", index + 1);
  add("material_id", slot.material_id);
  add("original_text", slot.text);
  add("sample_chars", visible);
  add("sample_text", slot.text);
  add("segment_index", slot.segment_index);
  add("start_ms", slot.start_ms);
  add("suggest_chars", suggest_chars_for_length(visible));
  add("track_index", slot.track_index);
  add("y", (slot.y && std::isfinite(*slot.y)) ? Json(*slot.y) : Json());
  return Json(std::move(out));
}

std::vector<VideoTemplateTextTrack> video_template_text_tracks(std::vector<VideoTemplateTextSlot> slots) {
  const auto by_index = [](const VideoTemplateTextSlot& a, const VideoTemplateTextSlot& b) {
    return a.track_index < b.track_index;
  };
  std::vector<VideoTemplateTextTrack> tracks;
  if (std::is_sorted(slots.begin(), slots.end(), by_index)) {
    // Slots read track by track: each track is a run of them.
    for (auto run = slots.begin(); run != slots.end();) {
      const auto end = std::upper_bound(run, slots.end(), *run, by_index);
      VideoTemplateTextTrack& track = tracks.emplace_back();
      track.track_index = run->track_index;
      track.slots.assign(std::make_move_iterator(run), std::make_move_iterator(end));
      run = end;
    }
  } else {
    std::map<std::size_t, std::vector<VideoTemplateTextSlot>> by_track;
    // Each track's list sized once: a slot is large, and regrowing moves them all.
    std::map<std::size_t, std::size_t> counts;
    for (const VideoTemplateTextSlot& slot : slots) ++counts[slot.track_index];
    for (const auto& [track_index, count] : counts) by_track[track_index].reserve(count);
    for (VideoTemplateTextSlot& slot : slots) by_track[slot.track_index].push_back(std::move(slot));
    tracks.reserve(by_track.size());
    for (auto& [track_index, track_slots] : by_track) tracks.push_back({track_index, std::move(track_slots)});
  }
  const auto earlier = [](const VideoTemplateTextSlot& a, const VideoTemplateTextSlot& b) {
    return std::pair(a.start_ms, a.segment_index) < std::pair(b.start_ms, b.segment_index);
  };
  for (VideoTemplateTextTrack& track : tracks) {
    // Segments are usually stored in time order already; sorting them anyway moves every slot
    // many times.
    if (!std::is_sorted(track.slots.begin(), track.slots.end(), earlier)) {
      std::stable_sort(track.slots.begin(), track.slots.end(), earlier);
    }
  }
  return tracks;
}

}  // namespace kanvo::video_template_analysis
