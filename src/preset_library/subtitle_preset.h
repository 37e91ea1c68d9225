// The summary of a combination preset as a subtitle preset: its text slots with sample texts and
// lengths, duration, orientation, animations, effects, stickers, audio, fonts, style tags and
// where its subtitles sit. Pure readers; they never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::preset_library {

struct SubtitlePresetStats {
  // Normalised vertical offsets of text segments, positive upwards, in the order found.
  std::vector<double> positions;
  bool has_animation = false;
  bool has_effect = false;
  bool has_sticker = false;
  bool has_audio = false;
};

// Appends what one draft and its nested drafts hold: the sample texts (the draft's own in
// screen-time order, then each nested draft's, depth first), the segment ends in
// milliseconds, the distinct trimmed font names in first-seen order, and the positions and
// flags. A draft without `materials` adds nothing.
void collect_subtitle_preset_stats(const Json& draft, std::vector<std::string>& texts,
                                   std::vector<std::uint64_t>& segment_ends, std::vector<std::string>& fonts,
                                   SubtitlePresetStats& stats);

// The analysis record of the preset in `preset_dir` (the folder holding preset_draft). When
// its draft cannot be read as JSON, the record built from the manifest alone.
Json analyze_subtitle_preset(const std::filesystem::path& preset_dir, std::string_view slug, const Json& manifest);

}  // namespace kanvo::preset_library
