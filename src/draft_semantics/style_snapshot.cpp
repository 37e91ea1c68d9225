// Subtitle style snapshot and member.
#include "draft_semantics/style_snapshot.h"

#include <cstdint>

#include "draft_semantics/draft_values.h"

namespace kanvo::draft_semantics {

namespace {

// Words and style ranges differ from line to line of one look; everything else stays.
Json cleaned_content(const std::string& content) {
  auto parsed = parse_json(content);
  // Text that isn't JSON becomes an empty string, so two such lines match here whatever their raw
  // contents were.
  if (!parsed) return "";
  Json value = std::move(*parsed);
  if (!value.is_object()) return value;
  // Written even when the content had no `text`, so a line without words still matches one with
  // words.
  value["text"] = "";
  if (auto styles = value.find("styles"); styles != value.end() && styles->is_array()) {
    for (Json& style : *styles) {
      // Each range becomes [0, 0] but the entries stay, so a line with two style runs still
      // differs from a line with one.
      if (style.is_object()) style["range"] = Json::array({std::uint64_t{0}, std::uint64_t{0}});
    }
  }
  return value;
}

// Works on a copy, so the draft keeps its ids and words. The string `content` is replaced by its
// parsed value, which also makes differences in whitespace between its JSON tokens irrelevant.
template <class J>
Json cleaned_material(const J& material) {
  Json cleaned = to_json(material);
  if (!cleaned.is_object()) return cleaned;
  cleaned.erase("id");
  if (auto content = cleaned.find("content"); content != cleaned.end() && content->is_string()) {
    *content = cleaned_content(content->get_ref<const std::string&>());
  }
  return cleaned;
}

// The first variant with the role decides; without a list or a matching variant the language is
// null.
Json variant_language(const Json& group, std::string_view role) {
  const Json* variants = json_arr(group, "language_variants");
  if (variants == nullptr) return nullptr;
  for (const Json& variant : *variants) {
    const auto variant_role = json_str(variant, "subtitle_role");
    if (variant_role && *variant_role == role) return member_or_null(variant, "language");
  }
  return nullptr;
}

}  // namespace

template <class J>
Json subtitle_style_snapshot(const J& segment, const J& material) {
  Json snapshot = Json::object();
  snapshot["material"] = cleaned_material(material);
  snapshot["clip"] = member_or_null(segment, "clip");
  snapshot["extra_material_refs"] = member_or_null(segment, "extra_material_refs");
  snapshot["common_keyframes"] = member_or_null(segment, "common_keyframes");
  return snapshot;
}

Json subtitle_style_member(const Json& group, std::string_view role) {
  Json member = Json::object();
  member["style_ref"] = member_or_null(group, "style_ref");
  member["material_id"] = member_or_null(group, "material_id");
  member["subtitle_role"] = std::string(role);
  member["language"] = variant_language(group, role);
  member["sample_text"] = member_or_null(group, "sample_text");
  member["display_name"] = member_or_null(group, "display_name");
  member["min_chars"] = member_or_null(group, "recommended_min_chars");
  member["max_chars"] = member_or_null(group, "recommended_max_chars");
  member["has_animation"] = member_or_null(group, "has_animation");
  member["supports_keyword_highlight"] = member_or_null(group, "supports_keyword_highlight");
  member["keyword_highlight_colors"] = member_or_null(group, "keyword_highlight_colors");
  return member;
}

// The template's body is visible in this file alone, so other files can link to these two forms
// only; another kind of parsed draft needs its own line here.
template Json subtitle_style_snapshot(const Json&, const Json&);
template Json subtitle_style_snapshot(const LeanValue&, const LeanValue&);

}  // namespace kanvo::draft_semantics
