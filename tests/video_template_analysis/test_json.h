// Inline JSON for the test tables of this folder.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kanvo::video_template_analysis::test {

inline Json json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
  return parsed ? *parsed : Json();
}

}  // namespace kanvo::video_template_analysis::test
