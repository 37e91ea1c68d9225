// The video-template analyzer: reads the preset, runs the analysis steps in order and
// assembles the document.
#include "video_template_analysis/video_template_analyzer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/own_heap.h"
#include "base/path_name.h"
#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/preset_folder.h"
#include "video_template_analysis/analysis_document.h"
#include "video_template_analysis/preset_draft.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/subtitle_groups.h"
#include "video_template_analysis/subtitle_tracks.h"
#include "video_template_analysis/template_slots.h"
#include "video_template_analysis/text_slots.h"
#include "video_template_analysis/title_occupancies.h"
#include "video_template_analysis/title_slots.h"

namespace kanvo::video_template_analysis {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadMessage = "读取视频模板 draft_content.json 失败：{}";
constexpr std::string_view kParseMessage = "解析视频模板 draft_content.json 失败：{}";
constexpr std::string_view kHighlightRule =
    "Agent 可以为主字幕输出 1-3 个原文连续重点词；如果实际素材不支持局部样式，生成器会自动跳过。";
constexpr std::string_view kGeneratorHint =
    "由 Agent 按 Skill SOP 分析 MP4/SRT 和字幕预设索引，并请求墨岚 Kanvo 客户端完成最终草稿生成。";

struct ChosenDraft {
  MainDraft main;
  std::vector<VideoTemplateTextSlot> slots;  // its direct text slots
};

ChosenDraft choose_main_draft(const Json& root_draft) {
  std::vector<VideoTemplateTextSlot> root_slots;
  collect_direct_video_template_text_slots(root_draft, root_slots, "root");
  if (!root_slots.empty()) return {{&root_draft, "root"}, std::move(root_slots)};
  const Json* drafts = draft_reading::draft_bucket(root_draft, "drafts");
  if (drafts == nullptr || drafts->empty()) return {{&root_draft, "root"}, {}};

  draft_reading::MaterialIdSet ids;
  for (const Json& entry : *drafts) {
    const std::string_view id = trim_unicode(draft_reading::string_field(entry, "id"));
    if (!id.empty()) ids.emplace(id);
  }
  const auto referenced = draft_reading::collect_direct_draft_reference_ids(root_draft, ids);
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const Json& entry = (*drafts)[i];
    const Json* nested = json_get(entry, "draft");
    if (nested == nullptr) continue;
    const std::string_view id = trim_unicode(draft_reading::string_field(entry, "id"));
    if (id.empty() || !referenced.contains(id)) continue;
    const std::string path = fmt::format("root.drafts[{}]", i);
    std::vector<VideoTemplateTextSlot> slots;
    collect_direct_video_template_text_slots(*nested, slots, path);
    return {{nested, path}, std::move(slots)};
  }

  std::optional<ChosenDraft> busiest;
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const Json* nested = json_get((*drafts)[i], "draft");
    if (nested == nullptr) continue;
    const std::string path = fmt::format("root.drafts[{}]", i);
    std::vector<VideoTemplateTextSlot> slots;
    collect_direct_video_template_text_slots(*nested, slots, path);
    // ">=": on equal counts the later entry wins.
    if (!busiest || slots.size() >= busiest->slots.size()) busiest = ChosenDraft{{nested, path}, std::move(slots)};
  }
  if (busiest) return std::move(*busiest);
  return {{&root_draft, "root"}, {}};
}

// The outputs read from the main draft's text. The text tracks stay: the fixed slots of the
// main draft take their readings over instead of reading the segments again.
struct TextOutputs {
  std::vector<Json> title_slots;
  std::vector<Json> style_groups;
  std::vector<Json> excluded_groups;
  Json secondary;
  std::vector<VideoTemplateTextTrack> tracks;  // ascending by track index
};

TextOutputs text_outputs(std::vector<VideoTemplateTextSlot> main_slots) {
  TextOutputs out;
  out.tracks = video_template_text_tracks(std::move(main_slots));
  const std::vector<VideoTemplateTextTrack>& text_tracks = out.tracks;
  SubtitleTrackSelection subtitles = classify_video_template_subtitle_tracks(text_tracks);

  const std::vector<const VideoTemplateTextSlot*> candidates = video_template_title_candidate_refs(
      subtitles.leading_title_candidate, text_tracks, subtitles.subtitle_track_indexes);
  std::vector<VideoTemplateTextSlot> group = select_video_template_opening_title_group(candidates);
  sort_by_title_key(group);
  for (std::size_t i = 0; i < group.size(); ++i) out.title_slots.push_back(video_title_slot_json(i, group[i]));
  // The selection's tracks are copies of its own: each is given up at its last use, so that its
  // styles move into the document instead of being copied.
  out.style_groups = build_main_subtitle_groups(std::move(subtitles.main_track), subtitles.secondary_tracks);
  out.excluded_groups = build_extra_subtitle_groups(std::move(subtitles.extra_tracks), out.style_groups.size());
  out.secondary = video_template_secondary_subtitle_json(std::move(subtitles.secondary_tracks));
  // The styles are written; what the fixed slots need stays.
  for (VideoTemplateTextTrack& track : out.tracks) {
    for (VideoTemplateTextSlot& slot : track.slots) {
      slot.base_style.reset();
      slot.highlight_style.reset();
    }
  }
  return out;
}

// The records of `list` in slot order, numbered from 1, each held as its text: nothing reads
// them again, and tens of thousands of map-based records would outweigh the draft. The list is
// used up.
template <class Record>
Json slot_list_json(std::vector<Record>& list, const TemplateSlotRecords& records, bool enabled) {
  Json::array_t out;
  out.reserve(list.size());
  std::string text;
  const std::vector<std::size_t> order = slot_record_order(list);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if constexpr (std::is_same_v<Record, TextSlotRecord>) {
      // A record's words were allocated when its material was read, in the materials' order:
      // asked for a few records early, they are at hand when written.
      constexpr std::size_t kAhead = 8;
      if (k + kAhead < order.size()) __builtin_prefetch(list[order[k + kAhead]].text.data());
    }
    text.clear();
    append_slot_record_text(text, list[order[k]], records, {.index = out.size() + 1, .enabled = enabled});
    out.push_back(prewritten_json(text));
  }
  list.clear();
  return Json(std::move(out));
}

void add_variant_keys(const Json& holder, SlotKeySet& keys) {
  const Json* variants = json_arr(holder, "variants");
  if (variants == nullptr) return;
  for (const Json& variant : *variants) keys.insert(slot_key_value(variant));
}

Json subtitle_highlight() {
  Json out = Json::object();
  out["enabled"] = true;
  out["field"] = "highlight_terms";
  out["range_field"] = "highlight_ranges";
  out["rule"] = kHighlightRule;
  out["style_levels"] = Json::array({"01"});
  return out;
}

Json runtime_block() {
  Json out = Json::object();
  out["generator_hint"] = kGeneratorHint;
  out["skill_name"] = "kanvo-video-template-skill";
  return out;
}

}  // namespace

MainDraft select_video_template_main_draft(const Json& root_draft) {
  return choose_main_draft(root_draft).main;
}

Result<Json> analyze_local_video_template(const fs::path& preset_dir, std::string_view template_slug,
                                          std::string_view template_name) {
  // The draft's tree alone in its heap, so that the pages it leaves when it is dropped below
  // are empty and go back, instead of staying resident among the records.
  OwnHeap draft_heap;
  auto root = draft_heap.run(
      [&] { return read_preset_draft(preset_dir, {kMissingDraftMessage, kReadMessage, kParseMessage}); });
  if (!root) return fail(root.error());
  const Json& root_draft = *root;

  const std::string manifest_name = path_final_name(preset_dir).value_or(std::string(template_slug));
  const Json manifest = draft_reading::read_manifest_value(preset_dir, manifest_name);

  std::vector<std::string> resources;
  draft_reading::collect_resource_refs(root_draft, resources);
  std::stable_sort(resources.begin(), resources.end());

  ChosenDraft chosen = choose_main_draft(root_draft);
  const Json& main_draft = *chosen.main.draft;
  TextOutputs text = text_outputs(std::move(chosen.slots));
  std::vector<Json>& title_slots = text.title_slots;
  std::vector<Json>& style_groups = text.style_groups;
  std::vector<Json>& excluded_groups = text.excluded_groups;
  Json& secondary = text.secondary;

  SlotKeySet used_keys;
  for (const Json& entry : title_slots) used_keys.insert(slot_key_value(entry));
  for (const Json& g : style_groups) add_variant_keys(g, used_keys);
  for (const Json& g : excluded_groups) add_variant_keys(g, used_keys);
  add_variant_keys(secondary, used_keys);

  TemplateSlotRecords records = collect_template_slot_records(root_draft, "root", used_keys, "fixed_content",
                                                              {chosen.main.draft, &text.tracks});
  if (title_slots.empty()) {
    for (TextSlotRecord& record : promote_opening_nested_title_records(root_draft, main_draft, records)) {
      title_slots.push_back(
          slot_record_json(std::move(record), records, {.index = title_slots.size() + 1, .enabled = true}));
    }
  } else {
    mark_slot_list(title_slots, true);
  }
  text.tracks.clear();
  // Media records point into the draft; text records own their strings, so the draft is freed
  // before they are written and its memory serves them.
  Json media_records = slot_list_json(records.media, records, false);
  *root = Json();
  Json text_records = slot_list_json(records.text, records, false);

  std::vector<Json> occupancies = video_template_title_occupancies(title_slots);
  enable_subtitle_style_groups(style_groups);
  const std::uint64_t duration_ms = video_template_duration_ms(title_slots, style_groups, manifest);

  Json document = Json::object();
  document["schema_version"] = 1;
  document["template_type"] = "video_template";
  document["template_slug"] = std::string(template_slug);
  document["template_name"] = std::string(template_name);
  document["orientation"] = draft_reading::detect_orientation_from_manifest(manifest);
  document["duration_ms"] = duration_ms;
  document["title_template_duration_mode"] = "native";
  document["subtitle_style_count"] = style_groups.size();
  document["title_slots"] = std::move(title_slots);
  document["title_occupancies"] = std::move(occupancies);
  document["subtitle_style_groups"] = std::move(style_groups);
  document["excluded_subtitle_style_groups"] = std::move(excluded_groups);
  document["subtitle_highlight"] = subtitle_highlight();
  document["secondary_subtitle"] = std::move(secondary);
  document["excluded_title_slots"] = std::move(text_records);
  document["excluded_media_slots"] = std::move(media_records);
  document["resources"] = std::move(resources);
  document["runtime"] = runtime_block();
  return document;
}

}  // namespace kanvo::video_template_analysis
