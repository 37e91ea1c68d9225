// The draft file of a preset folder.
#include "video_template_analysis/preset_draft.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::video_template_analysis {

namespace fs = std::filesystem;

namespace {

// Offset of the first byte that does not start a valid UTF-8 sequence, if any.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  if (is_valid_utf8(text)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = next_scalar(text, pos);
    if (c == 0xFFFD && text.substr(at, 3) != "\xEF\xBF\xBD") return at;
  }
  return text.size();
}

}  // namespace

Result<Json> read_preset_draft(const fs::path& preset_dir, const PresetDraftMessages& messages) {
  const fs::path draft_file = preset_dir / "preset_draft" / "draft_content.json";
  // Links are followed; a folder, FIFO or device of that name is never opened.
  if (!is_file_following_links(draft_file)) return fail(std::string(messages.missing));
  auto text = read_regular_file(draft_file);
  if (!text) return fail(fmt::format(fmt::runtime(messages.read), text.error()));
  auto parsed = parse_json(*text);
  // The parser holds every byte it reads to the same strict UTF-8 (outside strings only ASCII
  // is valid), but it stops at a NUL: the text needs a check of its own only after a failed
  // parse or with a NUL in it. A text that is not UTF-8 is reported as such either way.
  if (!parsed || text->find('\0') != std::string::npos) {
    if (const auto offset = invalid_utf8_offset(*text)) {
      return fail(fmt::format(fmt::runtime(messages.read), fmt::format("第 {} 字节不是有效的 UTF-8", *offset)));
    }
  }
  if (!parsed) return fail(fmt::format(fmt::runtime(messages.parse), parsed.error()));
  return std::move(*parsed);
}

}  // namespace kanvo::video_template_analysis
