// Hand edits of an analysed material and sending it back to be analysed again. Both answer
// {status} with a fresh snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::material_store {

// Keywords trimmed, blanks dropped, the first of each duplicate kept, at most 20, as compact
// JSON text (characters beyond ASCII as they are).
std::string sucai_keywords_json(const std::vector<std::string>& keywords);

Result<Json> update_sucai_material(std::string_view material_id, std::string_view summary,
                                   const std::vector<std::string>& keywords, std::optional<double> quality_score);

Result<Json> reset_sucai_material_analysis(std::string_view material_id);

}  // namespace kanvo::material_store
