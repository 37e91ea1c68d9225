// Slot builder: one slot per replaceable segment and one style group per subtitle look.
#include "draft_semantics/slots.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"
#include "draft_semantics/draft_values.h"
#include "draft_semantics/style_snapshot.h"
#include "base/hashing.h"
#include "base/json_kept.h"

namespace kanvo::draft_semantics {

using draft_reading::BasicMaterialIndex;
using draft_reading::BasicMaterialRef;

namespace {

// The role is part of the style signature, so a primary and a secondary line with the same look
// fall into different groups.
constexpr std::string_view kPrimary = "primary";
constexpr std::string_view kSecondary = "secondary";

// What one subtitle line contributes to its group.
template <class J>
struct SubtitleLine {
  // References into the draft, valid while it lives; build_slots makes one such line per segment
  // and drops it at the end of the loop turn.
  const J& segment;
  const J& material;
  std::string material_id;
  std::string segment_id;
  std::string text;
  double count = 0.0;
  std::vector<std::string> colors;
  std::string language;
  std::string role;
};

// Whether the top-level "styles" of the content holds two or more elements. Only the list is
// built, its elements as empty placeholders; the rest of the text is checked, not built.
bool has_several_styles(std::string_view content) {
  // The roles mark depth: the root, its "styles" list and the list's elements. Members of a style
  // are skipped because their parent is not the root, so a nested "styles" key is not mistaken for
  // the top-level one.
  constexpr JsonKeepRules::Role kRoot = 2;
  constexpr JsonKeepRules::Role kStyles = 3;
  constexpr JsonKeepRules::Role kStyle = 4;
  // Built on the first call and shared by later ones, since the rules do not depend on the
  // content.
  static const JsonKeepRules rules = [] {
    JsonKeepRules r;
    r.root = kRoot;
    r.member = [](JsonKeepRules::Role parent, std::string_view key) {
      return parent == kRoot && key == "styles" ? kStyles : JsonKeepRules::kSkip;
    };
    r.element = [](JsonKeepRules::Role parent) { return parent == kStyles ? kStyle : JsonKeepRules::kSkip; };
    return r;
  }();
  // Content that does not parse, or has no "styles" array, counts as not having several styles.
  const auto parsed = parse_json_kept(content, rules);
  const Json* styles = parsed ? json_arr(*parsed, "styles") : nullptr;
  return styles != nullptr && styles->size() >= 2;
}

// Gives at most one colour, the material's `text_color`, and only when the content has two or more
// styles. The colour is tested first, so that the content is not parsed for a material that has
// none.
template <class J>
std::vector<std::string> keyword_colors(const J& material) {
  const auto color = json_str(material, "text_color");
  if (!color || color->empty()) return {};
  const auto content = json_str(material, "content");
  if (!content || !has_several_styles(*content)) return {};
  return {std::string(*color)};
}

// A stated language makes the line secondary whatever its `sub_type`. Without one, only a
// `sub_type` of 5 does; a missing or mistyped `sub_type` leaves it primary.
template <class J>
std::string subtitle_role(const J& material, const std::string& language) {
  if (!language.empty()) return std::string(kSecondary);
  const auto sub_type = json_i64(material, "sub_type");
  return sub_type && *sub_type == 5 ? std::string(kSecondary) : std::string(kPrimary);
}

// The animations of the segment's animation materials, each with its entry's compact text
// ({"name","resource_id","type"} texts), sorted by that text.
template <class J>
std::vector<std::pair<std::string, const J*>> sorted_animations(const J& segment,
                                                                const BasicMaterialIndex<J>& index) {
  // The pointers lead into the draft's animations, so the list must not outlive the draft.
  std::vector<std::pair<std::string, const J*>> entries;
  if (const J* refs = json_arr(segment, "extra_material_refs")) {
    for (const J& ref : json_elements(*refs)) {
      if (!ref.is_string()) continue;
      const BasicMaterialRef<J>* found = find_material(index, json_text(ref));
      // A segment's references name materials of other kinds too; an unknown id or another bucket
      // is passed over.
      if (found == nullptr || found->bucket != "material_animations") continue;
      const J* animations = json_arr(*found->material, "animations");
      if (animations == nullptr) continue;
      for (const J& animation : json_elements(*animations)) {
        // The keys are in ascending order, since append_animation_list puts this text unchanged
        // into the signature text, where it has to equal the compact form of the entry built by
        // animation_list.
        std::string entry = R"({"name":)";
        append_json_string(entry, draft_reading::string_field(animation, "name"));
        entry += R"(,"resource_id":)";
        append_json_string(entry, draft_reading::string_field(animation, "resource_id"));
        entry += R"(,"type":)";
        append_json_string(entry, draft_reading::string_field(animation, "type"));
        entry += '}';
        entries.emplace_back(std::move(entry), &animation);
      }
    }
  }
  // Sorting takes the order of the references out of the signature: two lines naming the same
  // animations as A, B and B, A share one style group. Animations with equal text keep their draft
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// The tree form of the list, for the signature stored in the group. Its entries need the same
// three members and the same order as append_animation_list, because the group's reference is
// hashed from the text form.
template <class J>
Json animation_list(const J& segment, const BasicMaterialIndex<J>& index) {
  Json list = Json::array();
  for (const auto& [text, animation] : sorted_animations(segment, index)) {
    Json entry = Json::object();
    entry["type"] = string_or_empty(*animation, "type");
    entry["name"] = string_or_empty(*animation, "name");
    entry["resource_id"] = string_or_empty(*animation, "resource_id");
    list.push_back(std::move(entry));
  }
  return list;
}

// The compact text of animation_list(segment, index).
template <class J>
void append_animation_list(std::string& out, const J& segment, const BasicMaterialIndex<J>& index) {
  out += '[';
  bool first = true;
  for (const auto& [text, animation] : sorted_animations(segment, index)) {
    if (!first) out += ',';
    first = false;
    out += text;
  }
  out += ']';
}

// The member's compact text, or null.
template <class J>
void append_member_or_null(std::string& out, const J* object, std::string_view key) {
  // A null object reads like a missing member. It stands for a segment without a `clip`, whose
  // transform, scale and rotation are all written as null.
  const J* value = object == nullptr ? nullptr : json_get(*object, key);
  if (value == nullptr) {
    out += "null";
  } else {
    draft_reading::append_value(out, *value);
  }
}

// Records the line that first brought a role and language into the group, with the snapshot of its
// style.
template <class J>
Json language_variant(const SubtitleLine<J>& line) {
  Json variant = Json::object();
  variant["subtitle_role"] = line.role;
  variant["language"] = line.language;
  variant["material_id"] = line.material_id;
  variant["segment_id"] = line.segment_id;
  variant["style_snapshot"] = subtitle_style_snapshot(line.segment, line.material);
  return variant;
}

// Builds a group from its first line, which supplies the name, sample text, identity, dependencies
// and style snapshot for good. update_group later changes only the count, the character limits,
// the language variants and the keyword colours.
template <class J>
Json new_group(const SubtitleLine<J>& line, const std::string& style_ref, Json signature) {
  // Read here because `signature` is moved into the group further down.
  const bool has_animation = !signature["animations"].empty();
  Json group = Json::object();
  group["asset_ref"] = style_ref;
  group["kind"] = "subtitle_style";
  group["style_ref"] = style_ref;
  group["display_name"] = line.text.empty() ? std::string("未命名字幕") : line.text;
  group["sample_text"] = line.text;
  // The three limits start out equal and spread as lines join: a first line of 4 and a second of
  // 6.5 give a minimum of 4 and a maximum of 6.5.
  group["recommended_min_chars"] = line.count;
  group["recommended_max_chars"] = line.count;
  group["max_chars"] = line.count;
  group["has_animation"] = has_animation;
  group["animation_label"] = has_animation ? "带动画" : "无动画";
  group["material_id"] = line.material_id;
  group["identity"] = Json{{"bucket", "texts"},
                           {"material_id", line.material_id},
                           {"segment_id", line.segment_id}};
  group["editable_text_material_ids"] = Json::array({line.material_id});
  const J* dependencies = json_get(line.segment, "extra_material_refs");
  group["dependency_ids"] = dependencies != nullptr ? to_json(*dependencies) : Json::array();
  group["style_snapshot"] = subtitle_style_snapshot(line.segment, line.material);
  group["style_signature"] = std::move(signature);
  Json colors = Json::array();
  for (const std::string& color : line.colors) colors.push_back(color);
  // Asked before the next line moves `colors` away.
  group["supports_keyword_highlight"] = !colors.empty();
  group["keyword_highlight_colors"] = std::move(colors);
  group["sample_count"] = std::uint64_t{1};
  group["language_variants"] = Json::array({language_variant(line)});
  group["clone_strategy"] = "clone_text_style";
  return group;
}

template <class J>
void update_group(Json& group, const SubtitleLine<J>& line) {
  // Each joining line is counted, also one without text. An unreadable count restarts at 1.
  const auto count = json_u64(group, "sample_count");
  group["sample_count"] = count ? *count + 1 : std::uint64_t{1};

  // A line without visible characters has a count of 0 and would pull the minimum down to 0, so it
  // leaves the limits alone.
  if (line.count > 0.0) {
    // Where a bound cannot be read, this line's own count stands in for it.
    const double low = std::min(json_f64(group, "recommended_min_chars").value_or(line.count),
                                line.count);
    const double high = std::max(json_f64(group, "recommended_max_chars").value_or(line.count),
                                 line.count);
    group["recommended_min_chars"] = low;
    group["recommended_max_chars"] = high;
    group["max_chars"] = high;
  }

  if (auto variants = group.find("language_variants");
      variants != group.end() && variants->is_array()) {
    // One variant is kept for each pair of role and language. The role is part of the signature,
    // so within a group it is the language that tells variants apart; later lines in a known
    // language add nothing.
    const bool known = std::any_of(variants->begin(), variants->end(), [&](const Json& v) {
      const auto role = json_str(v, "subtitle_role");
      const auto language = json_str(v, "language");
      return role && *role == line.role && language && *language == line.language;
    });
    if (!known) variants->push_back(language_variant(line));
  }

  auto colors = group.find("keyword_highlight_colors");
  const bool colors_array = colors != group.end() && colors->is_array();
  if (colors_array) {
    for (const std::string& color : line.colors) {
      // Keeps each colour once, in the order the lines brought them.
      if (std::find(colors->begin(), colors->end(), Json(color)) == colors->end()) {
        colors->push_back(color);
      }
    }
  }
  // Derived from the colour list again on each update, so that the flag and the list agree.
  group["supports_keyword_highlight"] = colors_array && !colors->empty();
}

// The part common to all slot kinds; build_slots adds the style reference, language and role to
// subtitle slots afterwards.
template <class J>
Json slot_record(std::size_t track_index, std::size_t segment_index, const J& segment,
                 const std::string& material_id) {
  Json slot = Json::object();
  // The two indices keep the id unique when several segments place the same material: material "m"
  // as the first segment of the third track gives "slot:2:0:m".
  slot["slot_id"] = fmt::format("slot:{}:{}:{}", track_index, segment_index, material_id);
  slot["track_index"] = static_cast<std::uint64_t>(track_index);
  slot["segment_index"] = static_cast<std::uint64_t>(segment_index);
  slot["segment_id"] = string_or_empty(segment, "id");
  slot["material_id"] = material_id;
  slot["target_timerange"] = member_or_null(segment, "target_timerange");
  slot["replaceable"] = true;
  return slot;
}

}  // namespace

// The look of a subtitle line as a tree, stored in its group. It has to hold the same members with
// the same values as subtitle_style_group_signature_text: the group's reference is hashed from
// that text, so a member added to one form belongs in the other too.
template <class J>
Json subtitle_style_group_signature(const J& segment, const J& material, std::string_view role,
                                    const BasicMaterialIndex<J>& index) {
  const J* clip = json_obj(segment, "clip");
  // Stands in for a missing `clip`, so that the three members read from it below need no separate
  // case.
  const J no_clip{};
  const J& clip_value = clip != nullptr ? *clip : no_clip;

  std::string font = string_or_empty(material, "font_resource_id");
  // Fonts without a resource id are told apart by `font_id`. The text form makes the same choice.
  if (font.empty()) font = string_or_empty(material, "font_id");

  Json signature = Json::object();
  signature["subtitle_role"] = std::string(role);
  signature["font_resource_id"] = font;
  signature["font_title"] = string_or_empty(material, "font_title");
  signature["font_size"] = member_or_null(material, "font_size");
  signature["line_max_width"] = member_or_null(material, "line_max_width");
  signature["transform"] = member_or_null(clip_value, "transform");
  signature["scale"] = member_or_null(clip_value, "scale");
  signature["rotation"] = member_or_null(clip_value, "rotation");
  signature["background_color"] = string_or_empty(material, "background_color");
  signature["background_style"] = member_or_null(material, "background_style");
  signature["border_color"] = string_or_empty(material, "border_color");
  signature["border_width"] = member_or_null(material, "border_width");
  signature["animations"] = animation_list(segment, index);
  return signature;
}

// Writes the compact text of the signature directly, without building the tree, since build_slots
// needs it for each subtitle line but needs the tree only for new groups.
template <class J>
std::string subtitle_style_group_signature_text(const J& segment, const J& material, std::string_view role,
                                                const BasicMaterialIndex<J>& index) {
  const J* clip = json_obj(segment, "clip");
  // Views into the draft are enough here, as the text is finished before the function returns.
  std::string_view font = draft_reading::string_field(material, "font_resource_id");
  if (font.empty()) font = draft_reading::string_field(material, "font_id");
  const auto text = [&](std::string& out, std::string_view key) {
    append_json_string(out, draft_reading::string_field(material, key));
  };
  // From here to the closing brace the keys run in ascending order, "animations" to "transform".
  // The hash depends on each byte, so a swapped key or a changed fallback would give every group a
  // new reference.
  std::string out = R"({"animations":)";
  append_animation_list(out, segment, index);
  out += R"(,"background_color":)";
  text(out, "background_color");
  out += R"(,"background_style":)";
  append_member_or_null(out, &material, "background_style");
  out += R"(,"border_color":)";
  text(out, "border_color");
  out += R"(,"border_width":)";
  append_member_or_null(out, &material, "border_width");
  out += R"(,"font_resource_id":)";
  append_json_string(out, font);
  out += R"(,"font_size":)";
  append_member_or_null(out, &material, "font_size");
  out += R"(,"font_title":)";
  text(out, "font_title");
  out += R"(,"line_max_width":)";
  append_member_or_null(out, &material, "line_max_width");
  out += R"(,"rotation":)";
  append_member_or_null(out, clip, "rotation");
  out += R"(,"scale":)";
  append_member_or_null(out, clip, "scale");
  out += R"(,"subtitle_role":)";
  append_json_string(out, role);
  out += R"(,"transform":)";
  append_member_or_null(out, clip, "transform");
  out += '}';
  return out;
}

// The first 16 hex digits are 64 bits of the hash. Equal signature texts give equal references, so
// the reference also serves as the grouping key in build_slots.
std::string style_ref_of_text(std::string_view signature_text) {
  return "subtitle_style:" + sha256_hex(signature_text).substr(0, 16);
}

// Gives the same reference as hashing the text form, as long as both forms of the signature agree.
std::string style_ref_of(const Json& signature) { return style_ref_of_text(to_compact(signature)); }

// Walks the tracks once and sorts each segment into one of four slot lists by its material's
// bucket. Subtitle lines also open or extend a style group.
template <class J>
BuiltSlots build_slots(const J& draft, const BasicMaterialIndex<J>& index) {
  Json video = Json::array();
  Json title = Json::array();
  Json subtitle = Json::array();
  Json voiceover = Json::array();
  // Ordered by reference, so the finished list needs no further sort.
  std::map<std::string, Json> groups;

  const auto& tracks = draft_reading::draft_tracks(draft);
  for (std::size_t track_index = 0; track_index < tracks.size(); ++track_index) {
    const J& track = tracks[track_index];
    const auto& segments = draft_reading::track_segments(track);
    // Empty tracks give no slots but still count in `track_index`, which remains the position in
    // the draft.
    if (segments.empty()) continue;
    // Decided once for the whole track: its `texts` segments all become subtitles or all become
    // titles.
    const bool standard = draft_reading::is_standard_subtitle_track(track, index);
    for (std::size_t segment_index = 0; segment_index < segments.size(); ++segment_index) {
      const J& segment = segments[segment_index];
      const std::string material_id = string_or_empty(segment, "material_id");
      const BasicMaterialRef<J>* found = find_material(index, material_id);
      // A segment whose material id does not resolve gives no slot, and the later segments keep
      // their indices.
      if (found == nullptr) continue;
      const J& material = *found->material;
      const std::string_view bucket = found->bucket;
      Json slot = slot_record(track_index, segment_index, segment, material_id);

      if (bucket == "videos" || bucket == "images") {
        video.push_back(std::move(slot));
      } else if (bucket == "audios") {
        const auto type = json_str(material, "type");
        // Background music and sound effects are no voiceover. Audio with a missing or any other
        // type is taken as one.
        if (type && (*type == "music" || *type == "sound")) continue;
        voiceover.push_back(std::move(slot));
      } else if (bucket == "text_templates" || (bucket == "texts" && !standard)) {
        // Text templates end up here even on a standard subtitle track; plain texts only on other
        // tracks.
        title.push_back(std::move(slot));
      } else if (bucket == "texts") {
        SubtitleLine<J> line{segment, material};
        line.material_id = material_id;
        // slot_record wrote this member as a string, "" at the least, so the conversion holds.
        line.segment_id = slot["segment_id"].get<std::string>();
        line.text = draft_reading::material_text(material, index);
        line.count = draft_reading::subtitle_char_count(line.text);
        line.colors = keyword_colors(material);
        line.language = string_or_empty(material, "language");
        // Needs the language set just above, and has to be known before the signature below
        // includes it.
        line.role = subtitle_role(material, line.language);

        // The signature as a tree only for the first line of a group: most lines share one.
        const std::string style_ref =
            style_ref_of_text(subtitle_style_group_signature_text(segment, material, line.role, index));
        // A line whose look is already known only updates its group; the signature tree and the
        // snapshot of a new group are built in the other branch.
        if (auto it = groups.find(style_ref); it != groups.end()) {
          update_group(it->second, line);
        } else {
          groups.emplace(style_ref, new_group(line, style_ref,
                                              subtitle_style_group_signature(segment, material, line.role, index)));
        }
        // Ties the slot to its group, which carries the same value as `style_ref`.
        slot["style_ref"] = style_ref;
        slot["language"] = line.language;
        slot["subtitle_role"] = line.role;
        subtitle.push_back(std::move(slot));
      }
    }
  }

  BuiltSlots built;
  built.slots = Json::object();
  built.slots["video"] = std::move(video);
  built.slots["title"] = std::move(title);
  built.slots["subtitle"] = std::move(subtitle);
  built.slots["voiceover"] = std::move(voiceover);
  built.subtitle_style_groups = Json::array();
  // The map hands the groups out in ascending order of reference, so their order in the result
  // does not depend on where the lines stand on the timeline.
  for (auto& [style_ref, group] : groups) {
    group["subtitle_usage_type"] = "normal";
    built.subtitle_style_groups.push_back(std::move(group));
  }
  return built;
}

// The functions declared as templates for other files, instantiated for one value type; the
// helpers above are used in this file alone and need no entry.
#define KANVO_SLOTS_FOR(J)                                                                                  \
  template BuiltSlots build_slots(const J&, const BasicMaterialIndex<J>&);                                 \
  template Json subtitle_style_group_signature(const J&, const J&, std::string_view,                       \
                                               const BasicMaterialIndex<J>&);                               \
  template std::string subtitle_style_group_signature_text(const J&, const J&, std::string_view,           \
                                                           const BasicMaterialIndex<J>&);

KANVO_SLOTS_FOR(Json)
KANVO_SLOTS_FOR(LeanValue)
#undef KANVO_SLOTS_FOR

}  // namespace kanvo::draft_semantics
