// The agent configuration of a hot template; see hot_template_agent_config.h.
#include "hot_template_library/hot_template_agent_config.h"

#include <initializer_list>
#include <string>

#include "video_template_analysis/analysis_document.h"

namespace kanvo::hot_template_library {

namespace {

// Written into the output as the generator hint, so this text is part of the file's content and
// not a message to the user.
constexpr std::string_view kAgentConfigHint =
    "Agent 只读取本文件进行文案和素材计划；assembly_config_file 是相对本文件所在目录的组装参数文件名，"
    "由客户端/生成器读取。";

using video_template_analysis::analysis_entry_enabled;
using video_template_analysis::analysis_member_or;

// Copies just the named keys and puts null where the slot lacks one, so the result has the same
// keys for any slot. A media slot with only index 3 keeps that index and gets null for the other
// four.
Json reduced(const Json& slot, std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  for (std::string_view key : keys) out[std::string(key)] = analysis_member_or(slot, key, nullptr);
  return out;
}

// Keeps the order of the source list and drops disabled slots before reducing them. A missing list
// gives an empty array, so readers needn't handle an absent key.
Json enabled_slots(const Json& analysis, std::string_view key, Json (*reduce)(const Json&)) {
  Json out = Json::array();
  if (const Json* list = json_arr(analysis, key)) {
    for (const Json& slot : *list) {
      if (analysis_entry_enabled(slot)) out.push_back(reduce(slot));
    }
  }
  return out;
}

}  // namespace

Json hot_template_agent_text_slot(const Json& slot) {
  return reduced(slot, {"duration_ms", "index", "original_text", "start_ms", "suggest_chars"});
}

Json hot_template_agent_media_slot(const Json& slot) {
  return reduced(slot, {"duration_ms", "index", "material_type", "min_duration_ms", "orientation"});
}

Json hot_template_agent_config(const Json& analysis, std::string_view assembly_config_file) {
  // Stands in when the analysis has no music entry; the reads below then fall back to false and 0.
  // It has to live as long as the reference `music`.
  const Json none;
  const Json* bgm = json_get(analysis, "template_bgm");
  const Json& music = bgm ? *bgm : none;

  Json out = Json::object();
  out["assembly_config_file"] = std::string(assembly_config_file);
  out["duration_ms"] = analysis_member_or(analysis, "duration_ms", nullptr);
  out["has_template_bgm"] = analysis_member_or(music, "has_bgm", false);
  out["media_slots"] = enabled_slots(analysis, "media_slots", hot_template_agent_media_slot);
  out["orientation"] = analysis_member_or(analysis, "orientation", nullptr);
  out["runtime"] = Json{{"generator_hint", kAgentConfigHint}, {"skill_name", "kanvo-hot-template-skill"}};
  out["schema_version"] = 1;
  out["template_bgm_count"] = analysis_member_or(music, "count", 0);
  out["template_name"] = analysis_member_or(analysis, "template_name", nullptr);
  out["template_slug"] = analysis_member_or(analysis, "template_slug", nullptr);
  out["template_type"] = "hot_template";
  // The two group lists default to empty arrays, while the policy defaults to null.
  out["text_group_hints"] = analysis_member_or(analysis, "text_group_hints", Json::array());
  out["text_group_summary"] = analysis_member_or(analysis, "text_group_summary", Json::array());
  out["text_grouping_policy"] = analysis_member_or(analysis, "text_grouping_policy", nullptr);
  out["text_slots"] = enabled_slots(analysis, "text_slots", hot_template_agent_text_slot);
  return out;
}

}  // namespace kanvo::hot_template_library
