// The replaceable slots of a template draft and its subtitle style groups.
#pragma once

#include <string>
#include <string_view>

#include "draft_reading/material_index.h"
#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_semantics {

struct BuiltSlots {
  // Object with the arrays `video`, `title`, `subtitle` and `voiceover`, in draft order.
  Json slots;
  // Array of subtitle style group records, one per style reference, sorted by `style_ref`.
  Json subtitle_style_groups;
};

// Pure and never fails: missing or mistyped members give no slot or default values. These read
// either kind of parsed draft (Json or LeanValue); what they build is our own Json.
template <class J>
BuiltSlots build_slots(const J& draft, const draft_reading::BasicMaterialIndex<J>& index);

// The thirteen-member style signature of one subtitle line; equal signatures share a group.
template <class J>
Json subtitle_style_group_signature(const J& segment, const J& material, std::string_view role,
                                    const draft_reading::BasicMaterialIndex<J>& index);

// The compact text of subtitle_style_group_signature, written without the tree.
template <class J>
std::string subtitle_style_group_signature_text(const J& segment, const J& material, std::string_view role,
                                                const draft_reading::BasicMaterialIndex<J>& index);

// "subtitle_style:" and the first 16 hex digits of the SHA-256 of the signature's compact text.
std::string style_ref_of(const Json& signature);
std::string style_ref_of_text(std::string_view signature_text);

}  // namespace kanvo::draft_semantics
