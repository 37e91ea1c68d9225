// The inputs of a template test run: SRT subtitles, the test video's duration and the test
// media, plus the visible width the plans fit sample text by. Errors are user-facing texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::template_packs {

// Subtitle items (index, line_id, text, lines, start_ms, end_ms, duration_ms), never empty.
Result<std::vector<Json>> parse_srt_subtitles(const std::filesystem::path& path);

// "h:m:s", "h:m:s.fff" or "h:m:s,fff" in milliseconds; nothing when the text is not one or
// the value does not fit in 64 bits.
std::optional<std::uint64_t> srt_timestamp_ms(std::string_view text);

// The largest unsigned `end_ms` of the items; 0 when there is none.
std::uint64_t srt_timeline_duration_ms(const std::vector<Json>& items);

// The video's duration through ffprobe; nothing when ffprobe is missing or prints no number.
Result<std::optional<std::uint64_t>> probe_video_duration_ms(const std::filesystem::path& video);

// Images and videos below the folder (links followed), in a per-run shuffled order.
Result<std::vector<std::filesystem::path>> collect_test_materials(const std::filesystem::path& folder);

// Visible width: white space 0, a character below U+0080 half, any other one.
std::uint64_t visible_char_count(std::string_view text);
std::string trim_to_visible_chars(std::string_view text, std::uint64_t max_chars);

}  // namespace kanvo::template_packs
