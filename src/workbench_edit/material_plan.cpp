/*
 * Refits a material plan to the edited lines. Items are bound to a surviving line, given its times
 * and text, and sorted by start, and the coverage the task needs is then checked. Full-cover plans
 * also have the gaps between items closed, which relies on that sorted order. The plan is edited
 * in place, but its items are replaced only after the checks pass.
 */
#include "workbench_edit/material_plan.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_paths.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

std::optional<std::int64_t> material_integer(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value != nullptr ? json_value_i64(*value) : std::nullopt;
}

// Blank text counts as absent, so callers need a single test for both.
std::optional<std::string> material_trimmed_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A missing start counts as 0 and a missing end as one past the start. The result is at least 1,
// even when the end lies before the start.
void material_set_duration(Json& item) {
  const std::int64_t start = material_integer(item, "target_start_ms").value_or(0);
  const auto end = material_integer(item, "target_end_ms");
  const std::int64_t e = end ? *end : saturating_add(start, 1);
  item["target_duration_ms"] = std::max<std::int64_t>(1, saturating_sub(e, start));
}

// Keeps the millisecond ends and the `end` in seconds in step: 2500 gives 2.5. The duration is
// left alone, so callers run `material_set_duration` afterwards.
void material_set_end(Json& item, std::int64_t end) {
  item["target_end_ms"] = end;
  item["display_end_ms"] = end;
  item["layout_end_ms"] = end;
  item["end"] = static_cast<double>(end) / 1000.0;
}

// Finds the surviving line an item belongs to. With `LineIdFirst` the id decides and the text is
// the fallback; otherwise the text decides and the id is the last resort. No result means the item
// is dropped.
std::optional<std::string> material_bind(const Json& item, const MaterialPlanContext& c) {
  const Json* raw_id = json_get(item, "line_id");
  const std::string line_id(raw_id != nullptr && raw_id->is_string() ? trim_unicode(raw_id->get_ref<const std::string&>())
                                                                      : std::string_view());
  const auto text = json_str(item, "subtitle_text");
  if (c.binding == MaterialBinding::LineIdFirst) {
    if (c.metas->contains(line_id)) return line_id;
    if (!text) return std::nullopt;
    const auto found = c.text_keys->find(video_template_text_key(*text));
    if (found == c.text_keys->end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> key;
  if (text) {
    std::string own = video_template_text_key(*text);
    if (!own.empty()) key = std::move(own);
  }
  // An item without usable text borrows the text its id had among the current subtitles. If L3 had
  // key K there and K now belongs to L4, the item binds to L4.
  if (!key && c.plan_subtitle_keys != nullptr) {
    if (const auto found = c.plan_subtitle_keys->find(line_id); found != c.plan_subtitle_keys->end()) key = found->second;
  }
  if (key) {
    if (const auto found = c.text_keys->find(*key); found != c.text_keys->end()) return found->second;
  }
  if (c.line_ids->contains(line_id)) return line_id;
  return std::nullopt;
}

}  // namespace

// Keeps a path the plan already names. The `error_code` overload makes a failed file check leave
// the plan as it is instead of throwing.
void ensure_video_template_material_plan_layout_index(Json& plan) {
  if (material_trimmed_text(json_get(plan, "layout_template_index_file"))) return;
  const fs::path index = cover_layout_templates::user_layout_template_index_path();
  std::error_code ec;
  if (fs::is_regular_file(index, ec)) plan["layout_template_index_file"] = display_path(index);
}

void retime_video_template_material_line_scopes(Json& plan, const LineMetaMap& metas) {
  for (const std::string_view key : {std::string_view("line_layouts"), std::string_view("line_subtitles")}) {
    const auto it = plan.find(key);
    if (it == plan.end() || !it->is_array()) continue;
    const bool subtitles = key == "line_subtitles";
    Json kept = Json::array();
    for (Json& entry : *it) {
      if (!entry.is_object()) continue;
      const Json* raw = json_get(entry, "source_line_id");
      // Falls back to `line_id` only when `source_line_id` is absent; one that is present but
      // blank drops the entry.
      if (raw == nullptr) raw = json_get(entry, "line_id");
      const auto id = material_trimmed_text(raw);
      if (!id) continue;
      const auto meta = metas.find(*id);
      if (meta == metas.end()) continue;
      entry["line_id"] = *id;
      if (subtitles) {
        entry["source_line_id"] = *id;
        entry["source_text"] = meta->second.text;
      }
      apply_video_template_line_display_meta(entry, meta->second);
      kept.push_back(std::move(entry));
    }
    *it = std::move(kept);
  }
}

bool video_template_material_plan_full_cover(const Json& plan) {
  const auto scope = json_str(plan, "scope");
  if (!scope) return false;
  const std::string_view trimmed = trim_unicode(*scope);
  return trimmed == "full" || trimmed == "full_cover";
}

// Sets when one segment of a multi-segment item appears within its line's window. Items with fewer
// than two segments are left untouched.
void retime_video_template_material_appearance(Json& item, std::int64_t window_start, std::int64_t window_end,
                                               const WordTimeMap& word_times, bool source_video_usable) {
  const auto segments = material_integer(item, "segment_count");
  if (!segments || *segments < 2) return;
  const auto index = material_integer(item, "segment_index");
  const bool first_segment = !index || *index < 2;
  std::optional<std::int64_t> start;
  // Without usable source video the first segment opens the window. Every other case needs the
  // time of the segment's first word.
  if (first_segment && !source_video_usable) {
    start = window_start;
  } else if (const auto word = material_integer(item, "source_word_start_idx")) {
    if (const auto found = word_times.find(*word); found != word_times.end()) start = found->second;
  }
  // With no known word time, old appearance times would be stale, so they are removed and the item
  // is marked for realignment.
  if (!start) {
    item.erase("appearance_start_ms");
    item.erase("appearance_end_ms");
    item["timing_source"] = "workbench_realign_required";
    return;
  }
  // Keeps the start at least 1 ms before the window's end, but never before its start, so the
  // clamp bounds stay ordered. In a window of 1000 to 3000, a word at 3400 appears at 2999.
  const std::int64_t last = std::max(window_start, saturating_sub(window_end, 1));
  item["appearance_start_ms"] = std::clamp(*start, window_start, last);
  item["appearance_end_ms"] = window_end;
  item["timing_source"] = "word_alignment";
}

// Expects items sorted by start. It pulls the first one back to 0, extends each to the start of
// the next and the last to the clock.
void video_template_close_full_cover_material_windows(Json& items, std::int64_t clock_ms) {
  if (!items.is_array() || items.empty()) return;
  Json& first = items.front();
  if (first.is_object()) {
    if (const auto start = material_integer(first, "target_start_ms"); start && *start > 0) {
      first["target_start_ms"] = 0;
      first["display_start_ms"] = 0;
      first["layout_start_ms"] = 0;
      first["start"] = 0.0;
    }
  }
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const std::int64_t next = material_integer(items[i + 1], "target_start_ms").value_or(0);
    Json& item = items[i];
    if (!item.is_object()) continue;
    // Ends only grow: an item ending at 1800 before one starting at 2000 now ends at 2000, while
    // overlaps stay as they are.
    if (next > material_integer(item, "target_end_ms").value_or(0)) material_set_end(item, next);
    // Needed even when the end did not move, since the first item's start may have.
    material_set_duration(item);
  }
  Json& last = items.back();
  // A clock of 0 leaves the last item's end alone.
  if (clock_ms != 0 && last.is_object()) {
    const auto end = material_integer(last, "target_end_ms");
    if (!end || *end < clock_ms) material_set_end(last, clock_ms);
    material_set_duration(last);
  }
}

// The context's pointers are used unchecked, except `plan_subtitle_keys`, which may be null.
Status retime_video_template_material_plan(Json& plan, const MaterialPlanContext& c) {
  if (!plan.is_object()) return ok();
  ensure_video_template_material_plan_layout_index(plan);
  retime_video_template_material_line_scopes(plan, *c.metas);
  const bool full_cover = video_template_material_plan_full_cover(plan);

  std::set<std::string> covered;
  std::vector<Json> items;
  if (const Json* old = json_arr(plan, "items")) {
    for (const Json& element : *old) {
      if (!element.is_object()) continue;
      const auto line = material_bind(element, c);
      if (!line) continue;
      // Works on a copy, so a failure further down leaves the plan's items as they were, though
      // its line scopes are already rewritten.
      Json item = element;
      covered.insert(*line);
      item["line_id"] = *line;
      if (const auto meta = c.metas->find(*line); meta != c.metas->end()) {
        apply_video_template_line_display_meta(item, meta->second);
        item["subtitle_text"] = meta->second.text;
        retime_video_template_material_appearance(item, meta->second.target_start_ms, meta->second.target_end_ms,
                                                  *c.word_times, c.source_video_usable);
      }
      items.push_back(std::move(item));
    }
  }
  std::vector<std::int64_t> keys;
  keys.reserve(items.size());
  // Start times are read after the line meta was applied. A missing one sorts as 0, and the stable
  // sort keeps plan order among equal starts.
  for (const Json& item : items) keys.push_back(material_integer(item, "target_start_ms").value_or(0));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  Json sorted = Json::array();
  for (const std::size_t i : order) sorted.push_back(std::move(items[i]));

  const bool no_human = c.human_line_ids->empty();
  if (c.usable_a_roll) {
    const bool all_covered = std::all_of(c.line_ids->begin(), c.line_ids->end(),
                                         [&](const std::string& id) { return covered.contains(id); });
    // With a usable A-roll, uncovered lines are no error; they only prevent the closing of gaps.
    if (no_human && full_cover && all_covered) video_template_close_full_cover_material_windows(sorted, c.clock_ms);
  } else {
    std::size_t missing = 0;
    for (const std::string& id : *c.line_ids) {
      if (!c.human_line_ids->contains(id) && !covered.contains(id)) ++missing;
    }
    // Here each line outside `human_line_ids` needs an item. With no human lines the plan must
    // also be full cover, so this can fail with a count of 0.
    if (missing > 0 || (no_human && !full_cover)) {
      return fail(fmt::format("纯音频/TTS 任务必须全量匹配素材，当前缺少 {} 条有效长句", missing));
    }
    // Full cover needs no test here, as the check above has already ensured it when there are no
    // human lines.
    if (no_human) video_template_close_full_cover_material_windows(sorted, c.clock_ms);
  }
  plan["items"] = std::move(sorted);
  return ok();
}

}  // namespace kanvo::workbench_edit
