// The test forms of the generation plan: built-in copy and the user's test media for a hot
// template, a test video and its subtitles for a video template.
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

// Text slots get test copy fitted to their suggested length; media slots take the materials in turn.
Json build_hot_template_plan(const Json& analysis, const std::vector<std::filesystem::path>& materials,
                             std::string_view slug);

Result<Json> build_video_template_plan(const Json& analysis, std::string_view slug,
                                       const std::filesystem::path& video, const std::filesystem::path& srt);

// Never empty.
std::vector<std::string> video_template_test_titles(const Json& analysis, const std::vector<Json>& items);

void enrich_video_test_subtitles(const Json& analysis, std::vector<Json>& items);

std::optional<std::string> video_test_highlight_term(std::string_view text);

// The positive whole numbers written in the text, in order ("8-12字" gives 8 and 12).
std::vector<std::uint64_t> parse_char_range(std::string_view text);

}  // namespace kanvo::template_packs
