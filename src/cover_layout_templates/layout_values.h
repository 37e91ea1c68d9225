// The fixed vocabularies of layout metadata. Values typed by users, written by hand into
// layout.json or shipped in packages are reduced to these words before anything stores or
// publishes them; the analysis and the metadata save share these functions so both agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::cover_layout_templates {

// Each normaliser takes the member as found (nullptr when the key is absent). Only JSON text
// is read, trimmed of Unicode white space and compared exactly, letter case included; any
// other value, and any unknown word, gives the fallback.

// "top", "middle", "bottom" or "unspecified"; anything else gives `fallback` as passed.
std::string layout_position_value(const Json* value, std::string_view fallback);
// "with_aroll" or "broll_only"; anything else gives `fallback` as passed.
std::string layout_scene_type_value(const Json* value, std::string_view fallback);
// "portrait" (the fallback), "landscape" or "any".
std::string layout_orientation_value(const Json* value);
// "visual_only" (the fallback) or "visual_with_text".
std::string layout_template_mode_value(const Json* value);
// "keep" or "hide" (the fallback).
std::string standard_subtitle_mode_value(const Json* value);
// "common", "occasional" (the fallback) or "rare".
std::string layout_ai_usage_priority_value(const Json* value);
// "any" (the fallback), "require_portrait", "require_landscape", "require_square",
// "prefer_portrait" or "prefer_landscape".
std::string material_orientation_requirement_value(const Json* value);

// "no_broll", "single_broll" or "multi_broll".
std::string layout_kind_for_slot_count(std::uint64_t count);

// The distinct positions among the items of a JSON array, in the order top, middle, bottom;
// items that are not accepted positions are dropped. A value that is not an array gives none.
std::vector<std::string> normalized_layout_positions(const Json& items);

// The normalised override when it is an array (even one that yields nothing), else the
// detected list unchanged.
std::vector<std::string> configured_layout_positions(const Json* override_value,
                                                     const std::vector<std::string>& detected);

}  // namespace kanvo::cover_layout_templates
