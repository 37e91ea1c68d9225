// Reading a text material once: its displayed text and, when `content` holds JSON, the parsed
// content, so the style choice does not parse the same string again.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace kanvo::video_template_analysis {

struct TextMaterialReading {
  std::string text;
  // `content` parsed, when it is a text holding JSON.
  std::optional<Json> content;
};

TextMaterialReading read_text_material(const Json& material);

}  // namespace kanvo::video_template_analysis
