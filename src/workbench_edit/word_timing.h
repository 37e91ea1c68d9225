// Where each recognised word of a workbench task lands on the clock of the exported draft:
// the words of speech/segments.json placed through the lines of the saved line timeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kanvo::workbench_edit {

struct VideoTemplateWordTime {
  std::string line_id;
  std::int64_t word_idx = 0;
  std::u32string chars;  // alignment characters of the word's text, never empty
  std::uint64_t char_offset = 0;  // alignment characters of the line's earlier records
  std::int64_t target_start_ms = 0;
  std::int64_t target_end_ms = 0;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_ms = 0;
};

// Records in line order, then in the order of each line's `word_indices`. The recognised words
// follow the outside time rule; the line timeline holds the save's own seconds. A missing or
// broken file, or a timeline without lines, gives an empty list.
std::vector<VideoTemplateWordTime> video_template_word_times_from_task(const std::filesystem::path& task_dir,
                                                                       const Json& line_timeline);

// A source time through the line's first talking segment that holds it (0.5 ms slack), else
// through the line's whole span; nothing when the line gives no mapping.
std::optional<double> video_template_source_to_target_seconds(const Json& line, double source_seconds);

}  // namespace kanvo::workbench_edit
