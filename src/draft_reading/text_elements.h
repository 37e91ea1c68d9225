// Text-level rules shared by the draft analysis: where a text material's plain text comes
// from, how long a subtitle line is for layout, and which tracks carry standard subtitles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "draft_reading/material_index.h"
#include "shell/json.h"

namespace kanvo::draft_reading {

// Plain text of a text material or text template: member texts first (through
// `text_info_resources`), then `content`, `base_content`, `text`. Empty when none yields text.
std::string material_text(const Json& material, const MaterialIndex& index);

// Layout length: white space counts nothing, ASCII half, any other character one.
double subtitle_char_count(std::string_view text);

// `subtitle_char_count` of each line; "\r\n" ends a line like "\n", a final line feed opens
// no further line, and an empty text has no line.
std::vector<double> subtitle_line_char_counts(std::string_view text);

// A "text" track with at least three segments on materials of the `texts` bucket.
bool is_standard_subtitle_track(const Json& track, const MaterialIndex& index);

}  // namespace kanvo::draft_reading
