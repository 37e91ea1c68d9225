// The material plan of an exported request brought in step with the reviewed lines: items bound
// to lines and given their display windows, split items brought in at their word, per-line
// lists trimmed to the lines that remain, coverage of audio-only tasks checked and the gaps of
// a full-cover plan closed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "workbench_edit/display_timeline.h"

namespace kanvo::workbench_edit {

using LineMetaMap = std::map<std::string, VideoTemplateLineDisplayMeta>;
using WordTimeMap = std::map<std::int64_t, std::int64_t>;  // word index → target start ms

// Fills a missing or blank `layout_template_index_file` when the user's layout index exists.
void ensure_video_template_material_plan_layout_index(Json& plan);

// `line_layouts` and `line_subtitles` kept to entries whose line has a record, with its windows.
void retime_video_template_material_line_scopes(Json& plan, const LineMetaMap& metas);

// `scope` trimmed is exactly "full" or "full_cover".
bool video_template_material_plan_full_cover(const Json& plan);

// When a split item comes in: at its word (or, for a first segment without usable source video,
// at the window start), within the window [start, end).
void retime_video_template_material_appearance(Json& item, std::int64_t window_start, std::int64_t window_end,
                                               const WordTimeMap& word_times, bool source_video_usable);

// Each item lengthened to the next one's start; the first starts at 0 and the last ends at the
// clock's end when the clock has a length.
void video_template_close_full_cover_material_windows(Json& items, std::int64_t clock_ms);

enum class MaterialBinding {
  LineIdFirst,  // subtitles from the subtitle plan: the item's line id wins over its text
  TextFirst,    // subtitles built from the lines: the item's text wins over its line id
};

struct MaterialPlanContext {
  MaterialBinding binding = MaterialBinding::LineIdFirst;
  const LineMetaMap* metas = nullptr;
  const std::map<std::string, std::string>* text_keys = nullptr;           // text key → line id
  const std::map<std::string, std::string>* plan_subtitle_keys = nullptr;  // text-first only
  const std::set<std::string>* line_ids = nullptr;
  const std::set<std::string>* human_line_ids = nullptr;
  const WordTimeMap* word_times = nullptr;
  std::int64_t clock_ms = 0;
  bool source_video_usable = false;
  bool usable_a_roll = false;
};

// The whole step on the request's `material_plan` object; fails only when an audio-only task
// leaves lines without material.
Status retime_video_template_material_plan(Json& plan, const MaterialPlanContext& context);

}  // namespace kanvo::workbench_edit
