// Reading a text material once: its displayed text and, when `content` holds JSON, the part of
// it the style choice reads, so that it does not parse the same string again.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "video_template_analysis/draft_members.h"

namespace kanvo::video_template_analysis {

struct TextMaterialReading {
  std::string text;
  // When `content` is a text holding JSON with a `styles` member: an object of that member
  // alone, as the parser gives it.
  std::optional<Json> content;
};

TextMaterialReading read_text_material(const Json& material);
// The same from the material's members already found.
TextMaterialReading read_text_material(const DraftMembers& material);

}  // namespace kanvo::video_template_analysis
