/*
 * Scans the text of SKILL.md line by line instead of parsing it as YAML. The search finds the
 * marker text, starts on the line after it and passes what follows a version key to the trimming
 * helper. An empty value lets the scan go on, while a closing line ends it without a result.
 */
#include "agent_api/skill_version.h"

#include <string_view>

#include "base/helpers.h"
#include "base/text.h"

namespace kanvo::agent_api {

namespace {

// The value of a `version:` line; empty when the line holds none.
std::string_view version_value(std::string_view rest) {
  // Blanks go first, because quotes are stripped only at the ends: a rest of ` "1.2"` becomes
  // `"1.2"` and then `1.2`.
  std::string_view value = trim_unicode(rest);
  value = trim_matches(value, '"');
  value = trim_matches(value, '\'');
  return trim_unicode(value);
}

}  // namespace

std::optional<std::string> read_skill_version(const std::filesystem::path& skill_dir) {
  auto text = read_regular_file(skill_dir / "SKILL.md");
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view all = *text;

  const std::size_t marker = all.find("metadata:");
  if (marker == std::string_view::npos) return std::nullopt;
  // The rest of the marker's own line is not looked at.
  const std::size_t first_break = all.find('\n', marker);
  if (first_break == std::string_view::npos) return std::nullopt;

  std::size_t start = first_break + 1;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = trim_unicode(all.substr(start, end - start));
    // Advanced before the checks, so the continue below cannot read the same line again.
    start = end + 1;

    if (line == "---" || line.starts_with('#')) return std::nullopt;
    if (!line.starts_with("version:")) continue;
    const std::string_view value = version_value(line.substr(std::string_view("version:").size()));
    // Copied, since the view points into text, which is destroyed on return.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace kanvo::agent_api
