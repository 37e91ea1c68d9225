// The shared readers of JianyingPro drafts for template analysis (material index, text of a
// text material, vertical position, visible length) and the template slot collector, which
// lists the text and media segments of a draft and its nested compound drafts that a caller
// did not keep. Hot templates and the preset library use the same readers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace kanvo::video_template_analysis {

// Materials by their `id` exactly as written. Entries point into the parsed draft: the draft
// must outlive the map and stay unchanged while it is used.
using MaterialMap = std::unordered_map<std::string_view, const Json*>;

// Indexes an array of materials (normally a bucket such as `materials.texts`): every element
// whose `id` is a text not blank after trimming, stored under its untrimmed id; a later
// element replaces an earlier one. Anything but an array gives an empty map.
MaterialMap material_map(const Json* materials);

// The displayed text of a text material: `text` of its `content` JSON; the words of a `content`
// that older editors wrote as markup (it opens with a tag), read by draft_reading's
// strip_markup; else the `content` text itself; without a text `content`,
// `translate_original_text` (when present) or `name`, trimmed.
std::string text_material_value(const Json& material);

// The vertical position of a segment or material: the first present of clip.transform.y,
// transform.y, transform.position.y, position.y, y, offset_y and fixed_y decides.
std::optional<double> video_template_slot_y(const Json& value);

// Visible length: non-white-space characters, ASCII weighing one half and others one.
std::uint64_t visible_char_count(std::string_view text);

// A proposed length range for a replacement text, such as "9-10字" ("8-12字" for no text).
std::string suggest_chars(std::string_view text);

// "{draft_path}|{track_index}|{segment_index}|{material_id}" of a slot record.
std::string slot_key_value(const Json& record);

// (start_ms, track_index, segment_index) of a slot record, the order callers sort lists by.
using SlotSortKey = std::array<std::uint64_t, 3>;
SlotSortKey slot_sort_key(const Json& record);
// Sorts records stably by slot_sort_key, each record's key read once.
void sort_by_slot_key(std::vector<Json>& records);

using SlotKeySet = std::unordered_set<std::string>;
// Texts already read from text materials, by material: the slot collector takes a material's
// text from here instead of parsing its content again.
using KnownMaterialTexts = std::unordered_map<const Json*, std::string>;

// Appends a slot record for every text segment (with non-blank text) and media segment of
// `draft` whose key is not in `kept_keys`, then does the same for every nested compound
// draft, depth first, with the reason "nested_compound". A draft without `materials` adds
// nothing, not even from its nested drafts. Walks with its own stack, so any nesting the
// JSON reader accepts is safe.
void collect_all_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                std::vector<Json>& media_slots, std::string_view draft_path,
                                const SlotKeySet& kept_keys, std::string_view exclude_reason,
                                const KnownMaterialTexts& known_texts = {});

}  // namespace kanvo::video_template_analysis
