// The semantic catalog of a template draft: its title and highlight compound clips, its
// ordinary subtitle presets, the standalone elements of its main timeline and the fixed
// policies a draft generator follows.
#pragma once

#include <cstdint>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

// `root_draft` is the whole parsed draft file, `main_draft` the draft the analysis chose,
// `main_duration` its duration in microseconds (0 when unknown); `slots` and
// `subtitle_style_groups` come from `build_slots`. Pure and never fails. The drafts are either
// kind of parsed value (Json or LeanValue); slots, groups and the catalog are our own Json.
template <class J>
Json build_semantic_catalog(const J& root_draft, const J& main_draft, std::uint64_t main_duration,
                            const Json& slots, const Json& subtitle_style_groups);

}  // namespace kanvo::draft_semantics
