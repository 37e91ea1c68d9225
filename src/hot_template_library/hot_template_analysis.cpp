// The hot-template analysis.
#include "hot_template_library/hot_template_analysis.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/path_name.h"
#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/preset_folder.h"
#include "hot_template_library/hot_template_slots.h"
#include "hot_template_library/template_music.h"
#include "hot_template_library/text_groups.h"
#include "video_template_analysis/analysis_document.h"
#include "video_template_analysis/preset_draft.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/template_slots.h"

namespace kanvo::hot_template_library {

namespace vta = video_template_analysis;

namespace {

constexpr std::string_view kReadMessage = "读取模板 draft_content.json 失败：{}";
constexpr std::string_view kParseMessage = "解析模板 draft_content.json 失败：{}";
constexpr std::string_view kGeneratorHint = "由 Agent 按 Skill SOP 检查 Python 环境并调用本地工具包完成模板替换。";

// Counts by running the real collector into throwaway lists, so the choice of a content draft
// follows the same rules as the later extraction.
std::size_t direct_slot_count(const Json& draft, std::string_view path) {
  std::vector<Json> texts;
  std::vector<Json> media;
  collect_direct_hot_template_slots(draft, texts, media, path);
  return texts.size() + media.size();
}

using vta::sort_by_slot_key;

// The largest start plus duration over both lists, or 0 when both are empty. Slots 0+3000 and
// 2500+1200 give 3700. The addition saturates, so a huge value can't wrap round to a small end.
std::uint64_t latest_end(const std::vector<Json>& a, const std::vector<Json>& b) {
  std::uint64_t end = 0;
  for (const auto* list : {&a, &b}) {
    for (const Json& slot : *list) {
      end = std::max(end, vta::saturating_add(vta::read_integer_member(slot, "start_ms"),
                                              vta::read_integer_member(slot, "duration_ms")));
    }
  }
  return end;
}

}  // namespace

// Picks the draft whose slots are used, in three steps: the root if it has direct slots, then the
// first nested draft that the root refers to, then the nested draft with the most slots. The
// result holds one entry at most, and its pointer leads into `draft`, which must outlive it.
std::vector<ContentDraft> find_hot_template_content_drafts(const Json& draft) {
  if (direct_slot_count(draft, "root") > 0) return {{&draft, "root"}};
  const Json* materials = json_get(draft, "materials");
  if (materials == nullptr) return {};
  const Json* drafts = json_arr(*materials, "drafts");
  if (drafts == nullptr) return {};

  draft_reading::MaterialIdSet candidates;
  for (const Json& entry : *drafts) {
    const std::string_view id = trim_unicode(draft_reading::string_field(entry, "id"));
    // Blank ids are left out, so an entry without an id can be chosen only by slot count.
    if (!id.empty()) candidates.emplace(id);
  }
  const auto referenced = draft_reading::collect_direct_draft_reference_ids(draft, candidates);
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const Json* nested = json_get((*drafts)[i], "draft");
    if (nested == nullptr) continue;
    const std::string_view id = trim_unicode(draft_reading::string_field((*drafts)[i], "id"));
    // List order decides between several referenced drafts, and the slot count isn't looked at
    // here. The number in the path is the position in `materials.drafts`, counting entries that
    // were skipped.
    if (!id.empty() && referenced.contains(id)) return {{nested, fmt::format("root.drafts[{}]", i)}};
  }

  std::optional<ContentDraft> busiest;
  std::size_t most = 0;
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const Json* nested = json_get((*drafts)[i], "draft");
    if (nested == nullptr) continue;
    const std::string path = fmt::format("root.drafts[{}]", i);
    const std::size_t count = direct_slot_count(*nested, path);
    // ">=": on equal counts the last entry wins.
    if (count > 0 && count >= most) {
      most = count;
      busiest = ContentDraft{nested, path};
    }
  }
  if (busiest) return {*busiest};
  return {};
}

Result<Json> analyze_local_hot_template(const std::filesystem::path& preset_dir, std::string_view template_slug,
                                        std::string_view template_name) {
  auto parsed = vta::read_preset_draft(preset_dir, {kHotMissingDraftMessage, kReadMessage, kParseMessage});
  if (!parsed) return fail(parsed.error());
  const Json& draft = *parsed;
  // The folder's own name is preferred, with the slug for a path that has no final name.
  const std::string manifest_name = path_final_name(preset_dir).value_or(std::string(template_slug));
  const Json manifest = draft_reading::read_manifest_value(preset_dir, manifest_name);

  std::vector<std::string> resources;
  // Taken from the whole draft, not just from the content draft chosen below.
  draft_reading::collect_resource_refs(draft, resources);
  std::stable_sort(resources.begin(), resources.end());

  std::vector<Json> text_slots;
  std::vector<Json> media_slots;
  for (const ContentDraft& content : find_hot_template_content_drafts(draft)) {
    collect_direct_hot_template_slots(*content.draft, text_slots, media_slots, content.draft_path);
  }
  sort_by_slot_key(text_slots);
  sort_by_slot_key(media_slots);

  // The keys of the chosen slots are gathered before the whole draft is walked, so that the walk
  // can tell them from the slots to list as excluded.
  vta::SlotKeySet kept;
  for (const auto* list : {&text_slots, &media_slots}) {
    for (const Json& slot : *list) kept.insert(vta::slot_key_value(slot));
  }
  std::vector<Json> excluded_text;
  std::vector<Json> excluded_media;
  vta::collect_all_template_slots(draft, excluded_text, excluded_media, "root", kept, "rule_excluded");
  sort_by_slot_key(excluded_text);
  sort_by_slot_key(excluded_media);

  vta::mark_slot_list(text_slots, true);
  vta::mark_slot_list(media_slots, true);
  vta::mark_slot_list(excluded_text, false);
  vta::mark_slot_list(excluded_media, false);

  const Json* rough = json_get(manifest, "rough_cut_duration");
  const auto rough_ms = rough ? json_value_u64(*rough) : std::nullopt;
  // A readable manifest duration wins even when it is 0. Otherwise the end of the last chosen slot
  // counts; excluded slots have no influence.
  const std::uint64_t duration_ms = rough_ms ? *rough_ms : latest_end(text_slots, media_slots);

  // Hints are derived from the sorted and marked text slots, and the summary from the hints. Both
  // must be ready before the lists are moved into the analysis below.
  std::vector<Json> hints = hot_template_text_group_hints(text_slots);
  std::vector<Json> summary = hot_template_text_group_summary(hints);

  Json runtime = Json::object();
  runtime["skill_name"] = "kanvo-hot-template-skill";
  runtime["generator_hint"] = kGeneratorHint;

  Json analysis = Json::object();
  analysis["schema_version"] = 1;
  analysis["template_slug"] = std::string(template_slug);
  analysis["template_name"] = std::string(template_name);
  analysis["orientation"] = draft_reading::detect_orientation_from_manifest(manifest);
  analysis["duration_ms"] = duration_ms;
  analysis["text_grouping_policy"] = hot_template_text_grouping_policy();
  analysis["text_group_hints"] = std::move(hints);
  analysis["text_group_summary"] = std::move(summary);
  analysis["text_slots"] = std::move(text_slots);
  analysis["media_slots"] = std::move(media_slots);
  analysis["excluded_text_slots"] = std::move(excluded_text);
  analysis["excluded_media_slots"] = std::move(excluded_media);
  analysis["template_bgm"] = hot_template_bgm(draft);
  analysis["resources"] = std::move(resources);
  analysis["runtime"] = std::move(runtime);
  return analysis;
}

}  // namespace kanvo::hot_template_library
