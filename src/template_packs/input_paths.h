// Small helpers the template-pack commands share: cleaning typed or pasted paths, the
// per-run folder suffix and the JSON file writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::template_packs {

// White space at both ends, then runs of double quotes at both ends (zipPath, draftOutputDir,
// materialDir). Quotes inside the text stay.
std::string clean_quoted_path(std::string_view text);

// As clean_quoted_path, then runs of apostrophes at both ends; nothing gives the empty text.
// White space that the quotes covered stays.
std::string normalize_input_path(std::optional<std::string_view> text);

// The current time in whole microseconds since the epoch, in decimal; "0" before the epoch.
std::string now_task_suffix();

// Pretty JSON (two spaces) plus one line feed, parents created, the file replaced atomically.
Status write_json_pretty(const std::filesystem::path& path, const Json& value);

}  // namespace kanvo::template_packs
