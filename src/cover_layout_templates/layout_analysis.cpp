/*
 * Turns a layout template folder into a record by reading its draft, its layout.json and its
 * manifest. Marked materials become A-roll or B-roll slots first, because the A-roll material ids
 * then select the segments whose positions are measured; text materials are measured the same way.
 * Settings from layout.json are then laid over these findings, with the manifest or a default
 * filling some of the gaps. The finished record can be saved as the new layout.json, so values
 * written in one run become settings of the next.
 */
#include "cover_layout_templates/layout_analysis.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_values.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// Both markers must stay upper case, since they are searched for in text that `marked_roll` has
// converted to upper case.
constexpr std::string_view kArollMarker = "KANVO_AROLL";
constexpr std::string_view kBrollMarker = "KANVO_BROLL";
// A-roll scaled to this or more fills the frame and occupies no position.
constexpr double kFullFrameScale = 0.85;
constexpr double kEdgeOffset = 0.18;

// Walks recurse once per nesting level; parse_json bounds that at kMaxJsonDepth.

void append_walk_step(std::string& path, std::string_view step) {
  // The walk path is one buffer shared by the whole recursion; the caller notes its length first
  // and cuts it back after the visit.
  path.push_back('.');
  path.append(step);
}

std::string text_member(const Json& object, std::string_view key) {
  const auto text = json_str(object, key);
  return text ? std::string(*text) : std::string();
}

// A present `material_name` decides alone: if it is not text the result is empty, and `name` is
// not consulted.
std::string slot_material_name(const Json& object) {
  if (json_get(object, "material_name") != nullptr) return text_member(object, "material_name");
  return text_member(object, "name");
}

// The path of the draft holding a material: its walk path cut before the first bucket of
// videos, else of images; "root" when it lies in neither.
std::string slot_draft_path(const std::string& material_path) {
  // For "root.materials.drafts.0.draft.materials.videos.2" the result is
  // "root.materials.drafts.0.draft", so a slot in a nested draft is tied to that draft. The
  // leading dots keep the bucket from matching in the middle of a key.
  for (const std::string_view bucket : {".materials.videos.", ".materials.images."}) {
    const std::size_t at = material_path.find(bucket);
    if (at != std::string::npos) return material_path.substr(0, at);
  }
  return "root";
}

enum class Roll { None, A, B };

// The members are joined with a space, which neither marker contains, so a marker cannot arise
// from the end of one and the start of the next. If both markers occur, A-roll wins.
Roll marked_roll(const Json& object) {
  std::string marker;
  bool first = true;
  for (const std::string_view key : {"material_name", "name", "path", "media_path"}) {
    const auto text = json_str(object, key);
    if (!text) continue;
    if (!first) marker.push_back(' ');
    first = false;
    marker.append(*text);
  }
  marker = ascii_upper(marker);
  if (marker.find(kArollMarker) != std::string::npos) return Roll::A;
  if (marker.find(kBrollMarker) != std::string::npos) return Roll::B;
  return Roll::None;
}

// An object is recorded before its members are visited, so slots are listed parents first, in the
// iteration order of the JSON. A marked object is still searched further, and so is one without a
// text `id`, which gives no slot itself.
void collect_slots(const Json& value, std::string& path, std::vector<LayoutTemplateSlot>& aroll,
                   std::vector<LayoutTemplateSlot>& broll) {
  if (value.is_array()) {
    std::size_t index = 0;
    for (const Json& item : value) {
      const std::size_t length = path.size();
      append_walk_step(path, std::to_string(index++));
      collect_slots(item, path, aroll, broll);
      path.resize(length);
    }
    return;
  }
  if (!value.is_object()) return;

  const Roll roll = marked_roll(value);
  const auto id = json_str(value, "id");
  if (roll != Roll::None && id) {
    auto& list = roll == Roll::A ? aroll : broll;
    LayoutTemplateSlot slot;
    // Numbered per list from its current size: the first A-roll slot is aroll_001, and the first
    // B-roll slot is broll_001 whatever the A-roll count.
    slot.slot_id = fmt::format("{}_{:03}", roll == Roll::A ? "aroll" : "broll", list.size() + 1);
    slot.material_id = std::string(*id);
    slot.material_name = slot_material_name(value);
    slot.material_type = text_member(value, "type");
    slot.draft_path = slot_draft_path(path);
    slot.material_path = path;
    list.push_back(std::move(slot));
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::size_t length = path.size();
    append_walk_step(path, it.key());
    collect_slots(it.value(), path, aroll, broll);
    path.resize(length);
  }
}

// |x| of the number at object[a][b], when there is one.
std::optional<double> abs_number_at(const Json& object, std::string_view a, std::string_view b) {
  // The sign is dropped because a negative scale covers as much of the frame as the positive one.
  const Json* outer = json_obj(object, a);
  if (outer == nullptr) return std::nullopt;
  const auto number = json_f64(*outer, b);
  if (!number) return std::nullopt;
  return std::fabs(*number);
}

std::string position_of_offset(std::optional<double> y) {
  if (!y) return "middle";
  if (*y >= kEdgeOffset) return "top";
  if (*y <= -kEdgeOffset) return "bottom";
  return "middle";
}

// The position a matching segment occupies, or nothing when it does not count.
std::optional<std::string> segment_position(const Json& segment, bool aroll) {
  // Without a clip the scale is 1.0 and there is no offset, so A-roll occupies nothing and text
  // counts as middle.
  static const Json kEmpty;
  const Json* clip = json_get(segment, "clip");
  const Json& c = clip != nullptr ? *clip : kEmpty;
  // The smaller axis decides whether A-roll fills the frame: x 0.9 with y 0.5 gives 0.5, which is
  // below 0.85 and therefore occupies a position. A missing axis does not lower the result, as x
  // defaults to 1.0.
  double scale = abs_number_at(c, "scale", "x").value_or(1.0);
  if (const auto y = abs_number_at(c, "scale", "y")) scale = std::min(scale, *y);
  if (aroll && scale >= kFullFrameScale) return std::nullopt;
  std::optional<double> offset;
  if (const Json* transform = json_obj(c, "transform")) offset = json_f64(*transform, "y");
  return position_of_offset(offset);
}

// A member that is text and not blank after trimming, as written.
std::optional<std::string> untrimmed_text(const Json& object, std::string_view key) {
  // Trimming serves only the blank test; surrounding spaces remain in the returned text.
  const auto text = json_str(object, key);
  if (!text || trim_unicode(*text).empty()) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string> optional_path_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

// Reads a metadata file; anything but an object reads as an empty object.
Json metadata_object(const fs::path& path) {
  // A missing file and an invalid one look the same to the caller and add no warning, so the
  // analysis goes on with defaults.
  auto value = read_json_value_if_exists(path);
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

template <class J>
J positions_json(const std::vector<std::string>& words) {
  J out = J::array();
  for (const auto& word : words) out.push_back(word);
  return out;
}

// Null and an empty array differ here: null says that no override is set, an empty array that one
// is set and names no position.
template <class J>
J optional_positions_json(const std::optional<std::vector<std::string>>& words) {
  return words ? positions_json<J>(*words) : J();
}

template <class J>
J optional_text_json(const std::optional<std::string>& text) {
  return text ? J(*text) : J();
}

template <class J>
J slot_json(const LayoutTemplateSlot& slot) {
  J out = J::object();
  out["slot_id"] = slot.slot_id;
  out["material_id"] = slot.material_id;
  out["material_name"] = slot.material_name;
  out["material_type"] = slot.material_type;
  out["draft_path"] = slot.draft_path;
  out["material_path"] = slot.material_path;
  return out;
}

template <class J>
J slots_json(const LayoutTemplateSlots& slots) {
  J out = J::object();
  for (const auto& [key, list] : {std::pair{"aroll", &slots.aroll}, std::pair{"broll", &slots.broll}}) {
    J items = J::array();
    for (const auto& slot : *list) items.push_back(slot_json<J>(slot));
    out[key] = std::move(items);
  }
  return out;
}

// Both forms hold the same members; only the key order of the JSON kind differs.
template <class J>
J record_json(const LayoutTemplateRecord& r) {
  // `layout_config_json` starts from this object, so a member added here also reaches layout.json
  // unless it is erased there.
  J out = J::object();
  out["layout_id"] = r.layout_id;
  out["name"] = r.name;
  out["enabled"] = r.enabled;
  out["ai_auto_use"] = r.ai_auto_use;
  out["ai_usage_priority"] = r.ai_usage_priority;
  out["material_fit_note"] = r.material_fit_note;
  out["material_orientation_requirement"] = r.material_orientation_requirement;
  out["template_mode"] = r.template_mode;
  out["standard_subtitle_mode"] = r.standard_subtitle_mode;
  out["scene_type"] = r.scene_type;
  out["orientation"] = r.orientation;
  out["layout_kind"] = r.layout_kind;
  out["slot_count"] = r.slot_count;
  out["is_default"] = r.is_default;
  out["ai_description"] = r.ai_description;
  out["cover_path"] = optional_text_json<J>(r.cover_path);
  out["preview_path"] = optional_text_json<J>(r.preview_path);
  out["template_dir"] = r.template_dir;
  out["layout_config_file"] = r.layout_config_file;
  out["recommended_subtitle_position"] = r.recommended_subtitle_position;
  out["fallback_subtitle_position"] = r.fallback_subtitle_position;
  out["detected_aroll_occupied_positions"] = positions_json<J>(r.detected_aroll_occupied_positions);
  out["detected_layout_text_occupied_positions"] = positions_json<J>(r.detected_layout_text_occupied_positions);
  out["aroll_occupied_positions"] = positions_json<J>(r.aroll_occupied_positions);
  out["layout_text_occupied_positions"] = positions_json<J>(r.layout_text_occupied_positions);
  out["aroll_occupied_positions_override"] = optional_positions_json<J>(r.aroll_occupied_positions_override);
  out["layout_text_occupied_positions_override"] =
      optional_positions_json<J>(r.layout_text_occupied_positions_override);
  out["slots"] = slots_json<J>(r.slots);
  out["aroll_slot_count"] = r.aroll_slot_count;
  out["broll_slot_count"] = r.broll_slot_count;
  out["updated_at"] = r.updated_at;
  return out;
}

// The whole of a written-back layout.json: the record's members that the next analysis reads
// back or that describe the draft, the override lists only where set; nothing else of the
// old file survives.
Json layout_config_json(const LayoutTemplateRecord& r, const fs::path& draft_file) {
  // Detected and effective positions are written for information; the next analysis measures the
  // draft again and reads only the override lists. A written `slot_count`, by contrast, is read
  // back and then takes precedence over the number of B-roll slots found.
  Json out = record_json<Json>(r);
  for (const char* key : {"layout_config_file", "aroll_slot_count", "broll_slot_count"}) out.erase(key);
  for (const char* key : {"aroll_occupied_positions_override", "layout_text_occupied_positions_override"}) {
    if (out.at(key).is_null()) out.erase(key);
  }
  out["schema_version"] = 2;
  out["draft_content_file"] = path_text(draft_file);
  return out;
}

}  // namespace

OrderedJson to_answer_json(const LayoutTemplateRecord& record) { return record_json<OrderedJson>(record); }
Json to_json(const LayoutTemplateRecord& record) { return record_json<Json>(record); }
Json to_json(const LayoutTemplateSlot& slot) { return slot_json<Json>(slot); }

// Returns nothing without a warning when the folder has no name or no draft file, which simply
// means it is not a template. An existing draft that cannot be used adds a warning as well. A
// failed write of layout.json only adds a warning, and the record is still returned.
std::optional<LayoutTemplateRecord> analyze_layout_template_dir(const fs::path& folder,
                                                                std::vector<std::string>& warnings,
                                                                bool write_layout_configs) {
  const auto name_part = last_path_component(folder);
  // `stem` refers to the text inside `name_part`, which therefore has to live as long as `stem` is
  // used.
  if (!name_part) return std::nullopt;
  // Files are found by the folder's own bytes; the record carries them as text.
  const std::string& stem = name_part->native();
  const std::string name = path_text(*name_part);

  const fs::path draft_file = folder / "preset_draft" / "draft_content.json";
  std::error_code ec;
  if (!fs::is_regular_file(draft_file, ec)) return std::nullopt;

  // The manifest carries the folder's own name: folder "split-a" has split-a/split-a.json.
  const Json manifest = metadata_object(folder / (stem + ".json"));
  const fs::path config_file = folder / "layout.json";
  const Json config = metadata_object(config_file);

  // A draft nested deeper than parse_json allows fails here like any invalid draft, so the
  // walks below never recurse past that bound.
  std::optional<Json> draft;
  // A read failure and a parse failure both leave `draft` empty and end in the same warning.
  if (auto bytes = read_regular_file(draft_file)) {
    if (auto parsed = parse_json(*bytes)) draft = std::move(*parsed);
  }
  if (!draft) {
    warnings.push_back(fmt::format("布局模板 draft_content.json 解析失败：{}", display_path(draft_file)));
    return std::nullopt;
  }

  LayoutTemplateRecord r;
  collect_layout_template_slots(*draft, "root", r.slots.aroll, r.slots.broll);

  // Slots must be collected by now: without their ids no A-roll segment would match and the
  // detected list would stay empty.
  std::unordered_set<std::string> aroll_ids;
  for (const auto& slot : r.slots.aroll) aroll_ids.insert(slot.material_id);
  std::unordered_set<std::string> text_ids;
  layout_material_ids(*draft, text_ids);
  layout_segment_positions(*draft, aroll_ids, true, r.detected_aroll_occupied_positions);
  layout_segment_positions(*draft, text_ids, false, r.detected_layout_text_occupied_positions);

  const Json* aroll_override = json_get(config, "aroll_occupied_positions_override");
  const Json* text_override = json_get(config, "layout_text_occupied_positions_override");
  // Only an array counts as an override; any other type leaves the member unset, and it is then
  // left out of a written layout.json.
  if (aroll_override != nullptr && aroll_override->is_array()) {
    r.aroll_occupied_positions_override = normalized_layout_positions(*aroll_override);
  }
  if (text_override != nullptr && text_override->is_array()) {
    r.layout_text_occupied_positions_override = normalized_layout_positions(*text_override);
  }
  r.aroll_occupied_positions = configured_layout_positions(aroll_override, r.detected_aroll_occupied_positions);
  r.layout_text_occupied_positions =
      configured_layout_positions(text_override, r.detected_layout_text_occupied_positions);

  // A configured id is taken as written, hyphens included. Only the fallback is converted, so
  // folder "split-a" gives split_a.
  if (auto configured = untrimmed_text(config, "layout_id")) {
    r.layout_id = std::move(*configured);
  } else {
    r.layout_id = name;
    std::replace(r.layout_id.begin(), r.layout_id.end(), '-', '_');
  }
  // The name is taken from layout.json, then the manifest, then the folder.
  if (auto configured = untrimmed_text(config, "name")) {
    r.name = std::move(*configured);
  } else {
    r.name = nonblank_json_string(manifest, "name").value_or(name);
  }
  r.enabled = json_bool(config, "enabled").value_or(true);
  // A present `ai_auto_use` decides alone, even when it is not a boolean.
  const std::string_view auto_use_key = json_get(config, "ai_auto_use") != nullptr ? "ai_auto_use" : "ai_editing_ready";
  r.ai_auto_use = json_bool(config, auto_use_key).value_or(false);
  r.ai_usage_priority = layout_ai_usage_priority_value(json_get(config, "ai_usage_priority"));
  r.material_fit_note = nonblank_json_string(config, "material_fit_note")
                            .or_else([&] { return nonblank_json_string(manifest, "material_fit_note"); })
                            .value_or("");
  r.material_orientation_requirement =
      material_orientation_requirement_value(json_get(config, "material_orientation_requirement"));
  r.template_mode = layout_template_mode_value(json_get(config, "template_mode"));
  // In any mode other than visual_with_text the configured subtitle mode is ignored and "keep" is
  // stored, which a later write then puts into layout.json.
  r.standard_subtitle_mode = r.template_mode == "visual_with_text"
                                 ? standard_subtitle_mode_value(json_get(config, "standard_subtitle_mode"))
                                 : std::string("keep");
  r.scene_type =
      layout_scene_type_value(json_get(config, "scene_type"), r.slots.aroll.empty() ? "broll_only" : "with_aroll");
  // A present `orientation` in layout.json hides the manifest's, whatever its type.
  const Json* orientation = json_get(config, "orientation");
  r.orientation = layout_orientation_value(orientation != nullptr ? orientation : json_get(manifest, "orientation"));
  // Three B-roll slots give 3, but a configured 5 replaces that; either is capped at
  // `kMaxSlotCount`. `layout_kind` follows from the final number, so it has to be set afterwards.
  r.slot_count = std::min<std::uint64_t>(r.slots.broll.size(), kMaxSlotCount);
  if (const auto configured = json_u64(config, "slot_count")) r.slot_count = std::min(*configured, kMaxSlotCount);
  r.layout_kind = layout_kind_for_slot_count(r.slot_count);
  r.is_default = json_bool(config, "is_default").value_or(false);
  // The manifest's `ai_description` comes before the `description` of layout.json, which is the
  // last resort.
  r.ai_description = nonblank_json_string(config, "ai_description")
                         .or_else([&] { return nonblank_json_string(manifest, "ai_description"); })
                         .or_else([&] { return nonblank_json_string(config, "description"); })
                         .value_or("");
  r.cover_path = optional_path_text(first_existing_file(folder, stem, {"jpeg", "jpg", "png"}));
  r.preview_path = optional_path_text(first_existing_file(folder, stem, {"mp4", "mov"}));
  r.template_dir = path_text(folder);
  r.layout_config_file = path_text(config_file);
  r.recommended_subtitle_position = layout_position_value(json_get(config, "recommended_subtitle_position"), "top");
  r.fallback_subtitle_position = layout_position_value(json_get(config, "fallback_subtitle_position"), "middle");
  // These are the numbers actually found in the draft, neither capped nor configurable, so they
  // can differ from `slot_count`.
  r.aroll_slot_count = r.slots.aroll.size();
  r.broll_slot_count = r.slots.broll.size();
  r.updated_at = current_unix_time().seconds;

  // Comes last because the whole record is saved, including the values that fell back to the
  // manifest or to defaults.
  if (write_layout_configs) {
    if (auto written = write_pretty_json(config_file, layout_config_json(r, draft_file)); !written) {
      warnings.push_back(std::move(written.error()));
    }
  }
  return r;
}

// `walk_path` is taken by value because the walk uses it as its working buffer; the text passed
// becomes the first part of each `material_path`.
void collect_layout_template_slots(const Json& value, std::string walk_path, std::vector<LayoutTemplateSlot>& aroll,
                                   std::vector<LayoutTemplateSlot>& broll) {
  collect_slots(value, walk_path, aroll, broll);
}

// Gathers ids only from entries of arrays named `texts`, but looks for such arrays at every depth,
// so the texts of nested drafts are included.
void layout_material_ids(const Json& value, std::unordered_set<std::string>& ids) {
  if (value.is_array()) {
    for (const Json& item : value) layout_material_ids(item, ids);
    return;
  }
  if (!value.is_object()) return;
  if (const Json* texts = json_arr(value, "texts")) {
    for (const Json& text : *texts) {
      if (const auto id = json_str(text, "id")) ids.emplace(*id);
    }
  }
  for (const Json& member : value) layout_material_ids(member, ids);
}

// Appends each position once, in the order it is first met, and keeps what the list already holds.
// With `aroll` true, full-frame segments are passed over; the members of a matching segment are
// searched too.
void layout_segment_positions(const Json& value, const std::unordered_set<std::string>& ids, bool aroll,
                              std::vector<std::string>& positions) {
  if (value.is_array()) {
    for (const Json& item : value) layout_segment_positions(item, ids, aroll, positions);
    return;
  }
  if (!value.is_object()) return;
  // Only an object that names a material is a segment: an object without `material_id` never
  // matches, even when some material's id is the empty text.
  const auto id = json_str(value, "material_id");
  if (id && ids.contains(std::string(*id))) {
    if (auto position = segment_position(value, aroll)) {
      if (std::find(positions.begin(), positions.end(), *position) == positions.end()) {
        positions.push_back(std::move(*position));
      }
    }
  }
  for (const Json& member : value) layout_segment_positions(member, ids, aroll, positions);
}

// Nothing is returned alike for a file that is missing, unreadable, not UTF-8 or not JSON. Leading
// byte order marks are removed, even several in a row, before the text reaches the parser.
std::optional<Json> read_json_value_if_exists(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view text = *bytes;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Status write_pretty_json(const fs::path& path, const Json& value) {
  // The text is formatted twice: here the path goes in and "{{}}" turns into "{}", which later
  // takes the error message. Braces in the path are escaped so that the second pass does not read
  // them as placeholders.
  const std::string write_pattern = fmt::format("写入 JSON 失败：{}，{{}}", escape_format_braces(path_text(path)));
  PrettyJsonOptions options;
  options.messages.create_folder = "创建目录失败：{}";
  options.messages.serialise = "生成 JSON 失败：{}";
  options.messages.write = AtomicWriteMessages::all(write_pattern);
  return atomic_write_pretty_json(path, value, options);
}

}  // namespace kanvo::cover_layout_templates
