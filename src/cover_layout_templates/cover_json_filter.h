// Parsing the library's large JSON files while keeping only the members their readers look at:
// a cover draft (the analysis needs a few members of a few buckets) and the index (the stored
// state is two keys). Most of a draft's tree is never built, which is most of a parse's cost.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace kanvo::cover_layout_templates {

enum class CoverJsonShape {
  Draft,       // what analyze_draft reads, nested compound clips included
  IndexState,  // default_template_id and hidden_template_ids
};

// The kept part of the document, exactly as parse_json would give it (a repeated member: the
// last one wins). Nothing for every text parse_json refuses, and for no other; the caller then
// asks parse_json for its message.
std::optional<Json> parse_cover_json_kept(std::string_view text, CoverJsonShape shape);

}  // namespace kanvo::cover_layout_templates
