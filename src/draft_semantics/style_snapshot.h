// How one subtitle line looks, with its words taken out, and the compact member record of a
// subtitle style group for one subtitle role.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

// Object of `clip`, `common_keyframes`, `extra_material_refs` (copies of the segment's, null
// when absent) and `material` (a copy without `id`, whose JSON `content` has its words and
// style ranges cleared). Lines differing only in words, ranges and material id compare equal.
// Reads either kind of parsed draft.
template <class J>
Json subtitle_style_snapshot(const J& segment, const J& material);

// The eleven-member record of a subtitle style group for `role`.
Json subtitle_style_member(const Json& group, std::string_view role);

}  // namespace kanvo::draft_semantics
