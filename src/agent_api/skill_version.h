// The version an agent skill declares in the metadata block of its SKILL.md.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kanvo::agent_api {

// The first non-empty `version:` value after "metadata:", quotes removed; nothing when the file
// is missing, unreadable or not UTF-8, or when a "---" line or a heading comes first.
std::optional<std::string> read_skill_version(const std::filesystem::path& skill_dir);

}  // namespace kanvo::agent_api
