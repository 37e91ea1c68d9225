// Without a current subtitle plan, the export's subtitles come from the reviewed lines: one per
// spoken line, each a copy of the request's matching subtitle so its style survives.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/json.h"

namespace kanvo::workbench_edit {

struct LineTimelineSubtitles {
  Json subtitles = Json::array();
  std::int64_t largest_end_ms = 0;
  std::map<std::string, std::string> text_key_to_line_id;  // text key of a built subtitle → its line
  std::set<std::string> line_ids;
  std::map<std::string, std::string> plan_subtitle_keys;  // id of a current subtitle → its text key
};

// Matches each line to a current subtitle by id, then by text (each used once), then by
// position when both lists are as long; times are the save's own seconds.
LineTimelineSubtitles build_line_timeline_subtitles(const Json& lines, const Json& current_subtitles);

}  // namespace kanvo::workbench_edit
