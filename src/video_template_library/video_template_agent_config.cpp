// The agent configuration of a video template; see video_template_agent_config.h.
#include "video_template_library/video_template_agent_config.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "base/text.h"
#include "video_template_analysis/analysis_document.h"
#include "video_template_analysis/title_occupancies.h"

namespace kanvo::video_template_library {

namespace {

// An analysis is reduced to a new object: entries that are switched off are dropped, the others
// keep a named set of members plus a sample text, and fixed values are added around them. Missing
// members become null or a default and not an error, so an incomplete analysis still gives the
// same top-level keys, apart from the manifest key that only a replica has. The builder keeps no
// state, which lets the saving code hand it over as a plain function.
constexpr std::string_view kSecondaryOnRule =
    "为每条主字幕生成一句简洁副字幕，语义对应主字幕，长度短于主字幕；不要在工作台展示。";
constexpr std::string_view kSecondaryOffRule = "当前模板未检测到副字幕层，不要输出 secondary_text。";
constexpr std::string_view kGeneratorHint =
    "Agent 只读取本文件进行标题和字幕创作；assembly_config_file 是相对本文件所在目录的组装参数文件名，"
    "由客户端/生成器读取。";

using video_template_analysis::analysis_entry_enabled;
using video_template_analysis::analysis_member_or;

// The original_text member stands in only when json_get finds no sample_text; the content of a
// sample_text that is found is not examined, so an empty string is passed on as it is.
Json sample_text_of(const Json& entry) {
  if (const Json* sample = json_get(entry, "sample_text")) return *sample;
  return analysis_member_or(entry, "original_text");
}

// The named members copied (null when absent) and the sample text with its fallback.
Json reduced_entry(const Json& entry, std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  for (std::string_view key : keys) out[std::string(key)] = analysis_member_or(entry, key);
  out["sample_text"] = sample_text_of(entry);
  return out;
}

Json default_highlight() {
  return Json{{"enabled", true},
              {"field", "highlight_terms"},
              {"range_field", "highlight_ranges"},
              {"style_levels", Json::array({"01"})}};
}

Json secondary_subtitle(const Json& analysis) {
  // This null value gives the reference below something to bind to when the member is missing, so
  // each lookup then falls to its default.
  const Json none;
  const Json* given = json_get(analysis, "secondary_subtitle");
  const Json& source = given ? *given : none;
  const bool enabled = json_bool(source, "enabled").value_or(false);
  Json out = Json::object();
  out["enabled"] = enabled;
  out["field"] = "secondary_text";
  out["language_hint"] = analysis_member_or(source, "language_hint", "en");
  out["language_name"] = analysis_member_or(source, "language_name", "英语");
  // The flag and the rule come from the same value, so the text cannot ask for secondary subtitles
  // while enabled is false.
  out["rule"] = enabled ? kSecondaryOnRule : kSecondaryOffRule;
  out["sample_texts"] = analysis_member_or(source, "sample_texts", Json::array());
  return out;
}

Json title_occupancies(const Json& analysis) {
  // A given member is passed on as it stands, even an empty list. Otherwise the complete slot list
  // is handed over, including the switched-off slots that the title_slots output leaves out.
  if (const Json* given = json_get(analysis, "title_occupancies")) return *given;
  std::vector<Json> slots;
  if (const Json* list = json_arr(analysis, "title_slots")) slots.assign(list->begin(), list->end());
  Json out = Json::array();
  for (Json& occupancy : video_template_analysis::video_template_title_occupancies(slots)) {
    out.push_back(std::move(occupancy));
  }
  return out;
}

}  // namespace

// The slot's own switch is not looked at here; video_template_agent_config filters before it
// calls.
Json video_template_agent_slot(const Json& slot) {
  return reduced_entry(slot, {"duration_ms", "index", "sample_chars", "start_ms", "suggest_chars"});
}

Json video_template_agent_style_group(const Json& group) {
  Json variants = Json::array();
  if (const Json* list = json_arr(group, "variants")) {
    for (const Json& variant : *list) {
      // Dropping a variant does not renumber the others: of variants carrying index 0, 1 and 2
      // with the second switched off, the agent sees 0 and 2.
      if (!analysis_entry_enabled(variant)) continue;
      variants.push_back(reduced_entry(variant, {"duration_ms", "index", "sample_chars", "suggest_chars", "variant"}));
    }
  }
  Json out = Json::object();
  out["name"] = analysis_member_or(group, "name");
  out["style_level"] = analysis_member_or(group, "style_level");
  out["variants"] = std::move(variants);
  return out;
}

// For example " Full_Length " gives "full_video", while "fullscreen" or a number gives "native".
// Both results map to themselves, so a mode that was normalised when the configuration was saved
// can pass through here again unchanged.
std::string normalize_title_template_duration_mode(const Json* value) {
  if (value != nullptr && value->is_string()) {
    const std::string mode = ascii_lower(trim_unicode(value->get_ref<const std::string&>()));
    if (mode == "full" || mode == "full_length" || mode == "full_video") return "full_video";
  }
  return "native";
}

Json video_template_agent_config(const Json& analysis, std::string_view assembly_config_file) {
  Json slots = Json::array();
  if (const Json* list = json_arr(analysis, "title_slots")) {
    for (const Json& slot : *list) {
      if (analysis_entry_enabled(slot)) slots.push_back(video_template_agent_slot(slot));
    }
  }
  Json groups = Json::array();
  if (const Json* list = json_arr(analysis, "subtitle_style_groups")) {
    for (const Json& group : *list) {
      if (!analysis_entry_enabled(group)) continue;
      Json reduced = video_template_agent_style_group(group);
      // A group whose variants are all switched off gives the agent nothing to write.
      if (!reduced["variants"].empty()) groups.push_back(std::move(reduced));
    }
  }
  const auto kind = json_str(analysis, "template_kind");
  // The comparison is exact, so a missing kind or any other text is treated as standard.
  const bool replica = kind && *kind == "replica";

  Json out = Json::object();
  out["assembly_config_file"] = std::string(assembly_config_file);
  if (replica) {
    out["draft_template_manifest_file"] =
        analysis_member_or(analysis, "draft_template_manifest_file", "draft_template_manifest.json");
  }
  out["duration_ms"] = analysis_member_or(analysis, "duration_ms");
  out["orientation"] = analysis_member_or(analysis, "orientation");
  out["runtime"] = Json{{"generator_hint", kGeneratorHint}, {"skill_name", "kanvo-video-template-skill"}};
  out["schema_version"] = 2;
  out["secondary_subtitle"] = secondary_subtitle(analysis);
  // A given highlight object replaces the default as a whole; the two are not merged, so a member
  // missing from the given one stays missing.
  out["subtitle_highlight"] = analysis_member_or(analysis, "subtitle_highlight", default_highlight());
  // The count has to be taken before the next line moves the list away. It covers only the groups
  // that kept at least one enabled variant.
  out["subtitle_style_count"] = static_cast<std::uint64_t>(groups.size());
  out["subtitle_style_groups"] = std::move(groups);
  out["template_kind"] = replica ? "replica" : "standard";
  out["template_name"] = analysis_member_or(analysis, "template_name");
  out["template_slug"] = analysis_member_or(analysis, "template_slug");
  out["template_type"] = "video_template";
  out["title_occupancies"] = title_occupancies(analysis);
  out["title_slots"] = std::move(slots);
  out["title_template_duration_mode"] =
      normalize_title_template_duration_mode(json_get(analysis, "title_template_duration_mode"));
  return out;
}

}  // namespace kanvo::video_template_library
