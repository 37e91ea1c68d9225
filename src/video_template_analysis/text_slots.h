// The analyzer's view of a preset's text: one record per text segment whose material carries
// text (timing, position, type, text, base and highlight styles) and the grouping of those
// records into tracks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kanvo::video_template_analysis {

struct VideoTemplateTextSlot {
  std::string material_id;  // trimmed, never empty
  std::size_t track_index = 0;
  std::size_t segment_index = 0;
  std::string draft_path;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::optional<double> y;
  std::string material_type;
  std::string text;  // untrimmed; never blank
  const Json* material = nullptr;  // the text material read, inside the analysed draft
  std::optional<Json> base_style;
  std::optional<Json> highlight_style;
};

struct VideoTemplateTextTrack {
  std::size_t track_index = 0;
  std::vector<VideoTemplateTextSlot> slots;  // ascending by (start_ms, segment_index)
};

// Appends the text slots of one draft (not of its nested drafts) in track then segment order.
// Tracks of type "text" (any ASCII case) take part; segments of a track or with a track
// attribute of 4 are skipped.
void collect_direct_video_template_text_slots(const Json& draft,
                                              std::vector<VideoTemplateTextSlot>& slots,
                                              std::string_view draft_path);

struct TextStyles {
  std::optional<Json> base;
  std::optional<Json> highlight;
};

// The base style (the entry covering the whole text, else the longest) and the entry that
// stands out most from it, from `content` or else `base_content`; both without `range`.
TextStyles text_material_base_and_highlight_styles(const Json& material, std::string_view text);
// The same over a `content` already parsed (nothing when it did not parse).
TextStyles text_material_base_and_highlight_styles(const Json& material,
                                                   const std::optional<Json>& parsed_content,
                                                   std::string_view text);

// fill.content.solid.color as (red, green, blue) when it is an array of at least three.
std::optional<std::array<double, 3>> text_style_color(const Json& style);

// A copy of a styles entry without its `range` member.
Json text_style_without_range(const Json& style);

// The members a slot shares in every JSON form of the analysis: identity, timing, texts,
// visible length, suggested length, `index` (position + 1) and `y` (null unless finite).
Json text_slot_json(std::size_t index, const VideoTemplateTextSlot& slot);

// Slots grouped by track_index, tracks ascending, slots stably ordered by
// (start_ms, segment_index).
std::vector<VideoTemplateTextTrack> video_template_text_tracks(std::vector<VideoTemplateTextSlot> slots);

}  // namespace kanvo::video_template_analysis
