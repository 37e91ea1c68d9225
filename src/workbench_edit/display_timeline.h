// Speech and display windows on the exported draft's clock: subtitles tile the clock from 0 to
// its end, lines keep their own speech, and a run that one light-IP segment covers snaps to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "workbench_edit/light_ip_plan.h"

namespace kanvo::workbench_edit {

struct VideoTemplateLineDisplayMeta {
  std::string line_id;
  std::string text;
  std::int64_t target_start_ms = 0;
  std::int64_t speech_start_ms = 0;
  std::int64_t speech_end_ms = 0;
  std::int64_t target_end_ms = 0;  // always after target_start_ms
};

// Sorts the subtitle list by its start (stably) and writes every object's speech and display
// windows. Nothing changes when the clock length is 0 or the list is empty.
void normalize_video_template_subtitle_display_timeline(Json& subtitles, std::int64_t clock_ms,
                                                        const SegmentWindows& windows);

// One record per line object with text and a start before its end, in list order. Line times
// are the save's own seconds.
std::vector<VideoTemplateLineDisplayMeta> video_template_line_display_metas(const Json& lines, std::int64_t clock_ms,
                                                                            const SegmentWindows& windows);

// The record's eleven target, speech, layout and display keys written into the item.
void apply_video_template_line_display_meta(Json& item, const VideoTemplateLineDisplayMeta& meta);

}  // namespace kanvo::workbench_edit
