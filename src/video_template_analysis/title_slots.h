// The opening title of a template: title candidates among the non-subtitle text, the
// opening title group (one to three slots starting within the first half second and ending
// together), the title slot objects, and the fallback that promotes the texts of a nested
// compound clip playing at the very start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "video_template_analysis/template_slots.h"
#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis {

// The leading title candidate first, then every slot of the text tracks outside the
// subtitle track index set, tracks ascending, slots in track order.
std::vector<VideoTemplateTextSlot> video_template_title_candidates(
    const std::optional<VideoTemplateTextSlot>& leading_title_candidate,
    const std::vector<VideoTemplateTextTrack>& text_tracks,
    const std::set<std::size_t>& subtitle_track_indexes);
// The same candidates, referring into their holders instead of copying each slot.
std::vector<const VideoTemplateTextSlot*> video_template_title_candidate_refs(
    const std::optional<VideoTemplateTextSlot>& leading_title_candidate,
    const std::vector<VideoTemplateTextTrack>& text_tracks,
    const std::set<std::size_t>& subtitle_track_indexes);

// Start ascending; y (× 1,000,000, rounded, saturating, no y last) ascending; duration
// descending; track index; segment index.
struct TitleSortKey {
  std::uint64_t start_ms = 0;
  std::int64_t y_key = 0;
  std::uint64_t duration_ms = 0;
  std::size_t track_index = 0;
  std::size_t segment_index = 0;

  bool operator<(const TitleSortKey& other) const;
  bool operator==(const TitleSortKey& other) const = default;
};

TitleSortKey video_template_title_sort_key(const VideoTemplateTextSlot& slot);

// Sorts slots stably by the title sort key.
void sort_by_title_key(std::vector<VideoTemplateTextSlot>& slots);

// The best group of 1 to 3 candidates of one draft that start by 500 ms, last, and end within
// 100 ms of each other, in title-sort order; empty when there is none.
std::vector<VideoTemplateTextSlot> select_video_template_opening_title_group(
    std::span<const VideoTemplateTextSlot* const> candidates);
std::vector<VideoTemplateTextSlot> select_video_template_opening_title_group(
    const std::vector<VideoTemplateTextSlot>& candidates);

// The title slot object of the slot at `index` (from 0) of the group.
Json video_title_slot_json(std::size_t index, const VideoTemplateTextSlot& slot);

struct NestedDraftOccurrence {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const NestedDraftOccurrence&) const = default;
};

// The earliest placement of a nested draft (a segment naming its id in extra_material_refs)
// that starts by 500 ms and lasts at least 500 ms.
std::optional<NestedDraftOccurrence> nested_draft_opening_occurrence(const Json& main_draft,
                                                                     std::string_view nested_draft_id);

// When `title_slots` is empty and a nested compound clip opens the main draft with one to
// three texts ending together, moves those collector records from `text_slots` into
// `title_slots` on the main timeline, enabled and marked nested_compound_title.
void promote_opening_nested_title_slots(const Json& root_draft, const Json& main_draft,
                                        std::vector<Json>& title_slots, std::vector<Json>& text_slots);
// The same over the collector's findings: the promoted members leave `records.text` and come
// back, in slot order, marked as nested titles with their main-timeline timing.
std::vector<TextSlotRecord> promote_opening_nested_title_records(const Json& root_draft, const Json& main_draft,
                                                                 TemplateSlotRecords& records);

}  // namespace kanvo::video_template_analysis
