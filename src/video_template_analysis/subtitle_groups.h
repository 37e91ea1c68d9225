// The subtitle style groups of the analysis document (one per subtitle track, its cues as
// variants) and the secondary subtitle object.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/json.h"
#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis {

// The variant object of the slot at `index` (from 0) of a group of `total`: identity,
// timing, texts, lengths, styles and the label ("default", "short", "medium", "long",
// "variant_{n}").
Json subtitle_variant_slot_json(std::size_t index, std::size_t total, const VideoTemplateTextSlot& slot);

// The group of the main subtitle track ("普通字幕", "01"), each variant with its cue on the
// secondary tracks when there is one; empty without a main track.
std::vector<Json> build_main_subtitle_groups(const std::optional<VideoTemplateTextTrack>& main_track,
                                             const std::vector<VideoTemplateTextTrack>& secondary_tracks);
// The same from a main track the caller gives up: its styles move into the variants.
std::vector<Json> build_main_subtitle_groups(std::optional<VideoTemplateTextTrack>&& main_track,
                                             const std::vector<VideoTemplateTextTrack>& secondary_tracks);

// One disabled group per extra track, numbered on after the main groups.
std::vector<Json> build_extra_subtitle_groups(const std::vector<VideoTemplateTextTrack>& extra_tracks,
                                              std::size_t main_group_count);
std::vector<Json> build_extra_subtitle_groups(std::vector<VideoTemplateTextTrack>&& extra_tracks,
                                              std::size_t main_group_count);

// The `secondary_subtitle` object built from the secondary subtitle tracks.
Json video_template_secondary_subtitle_json(const std::vector<VideoTemplateTextTrack>& tracks);
Json video_template_secondary_subtitle_json(std::vector<VideoTemplateTextTrack>&& tracks);

}  // namespace kanvo::video_template_analysis
