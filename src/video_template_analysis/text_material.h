// Reading a text material once: its displayed text and, when `content` holds JSON, the part of
// it the style choice reads, so that it does not parse the same string again.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace kanvo::video_template_analysis {

struct TextMaterialReading {
  std::string text;
  // When `content` is a text holding JSON with a `styles` member: an object of that member
  // alone, as the parser gives it.
  std::optional<Json> content;
};

TextMaterialReading read_text_material(const Json& material);

}  // namespace kanvo::video_template_analysis
