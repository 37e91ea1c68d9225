// Where on screen and when the titles of a template sit: one record per distinct band
// ("top", "middle", "bottom"), start and end. Also run on title slots that a user edited or
// switched off, so every entry may be any JSON value.
#pragma once

#include <vector>

#include "base/json.h"

namespace kanvo::video_template_analysis {

std::vector<Json> video_template_title_occupancies(const std::vector<Json>& entries);

}  // namespace kanvo::video_template_analysis
