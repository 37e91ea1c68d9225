// Which text tracks of a preset's main draft carry its subtitles: the main subtitle track,
// the translated tracks that accompany it, the caption tracks left over, and whether the
// first cue of the main track is really an opening title.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis {

// The tracks holding at least one "subtitle" slot, ranked (primary script first, more slots,
// earlier first slot, lower track index) and cut to the best one.
std::vector<VideoTemplateTextTrack> select_video_template_subtitle_tracks(
    const std::vector<VideoTemplateTextTrack>& tracks);

struct SubtitleTrackSelection {
  // Views into the classified text tracks, which must outlive the selection.
  std::vector<const VideoTemplateTextTrack*> candidates;
  std::optional<VideoTemplateTextTrack> main_track;  // without the leading title candidate
  std::optional<VideoTemplateTextSlot> leading_title_candidate;
  std::vector<VideoTemplateTextTrack> secondary_tracks;
  std::vector<VideoTemplateTextTrack> extra_tracks;
  std::set<std::size_t> subtitle_track_indexes;  // of every candidate
};

// Classifies the text tracks of the main draft once per analysis; `text_tracks` (ascending
// track index, slots in order) stays unchanged. The other lists hold their own copies.
SubtitleTrackSelection classify_video_template_subtitle_tracks(
    const std::vector<VideoTemplateTextTrack>& text_tracks);

// The largest duration difference at which a secondary cue still pairs with a main cue of
// `main_duration_ms`: 0.35 of it, rounded, at least 500.
std::uint64_t secondary_pairing_tolerance_ms(std::uint64_t main_duration_ms);

}  // namespace kanvo::video_template_analysis
