// Inline JSON for the draft tests: a parse failure in a fixture is a test bug, so it throws.
#pragma once

#include <stdexcept>
#include <string_view>

#include "base/json.h"

namespace kanvo::draft_reading::testing {

inline Json json_of(std::string_view text) {
  auto value = parse_json(text);
  if (!value) throw std::invalid_argument("bad fixture JSON: " + value.error());
  return std::move(*value);
}

}  // namespace kanvo::draft_reading::testing
