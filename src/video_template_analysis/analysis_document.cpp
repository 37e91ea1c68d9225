// Marks and length of the video-template analysis document.
#include "video_template_analysis/analysis_document.h"

#include <algorithm>
#include <limits>

#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {

void mark_slot_list(std::vector<Json>& entries, bool enabled) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_object()) continue;
    // Overwrites an `index` already there, so entries must be in their final order and number
    // before this runs.
    entries[i]["index"] = i + 1;
    entries[i]["enabled"] = enabled;
  }
}

void enable_subtitle_style_groups(std::vector<Json>& groups) {
  for (Json& group : groups) {
    if (!group.is_object()) continue;
    group["enabled"] = true;
    auto found = group.find("variants");
    if (found == group.end() || !found->is_array()) continue;
    for (Json& variant : *found) {
      if (variant.is_object()) variant["enabled"] = true;
    }
  }
}

namespace {

constexpr std::uint64_t kMicrosecondEvidenceFactor = 20;

std::uint64_t entry_end(const Json& entry) {
  // The sum must not wrap, or a huge start would turn into a small end and be lost in the maximum.
  return saturating_add(read_integer_member(entry, "start_ms"), read_integer_member(entry, "duration_ms"));
}

}  // namespace

std::uint64_t video_template_duration_ms(const std::vector<Json>& title_slots, const std::vector<Json>& groups,
                                         const Json& manifest) {
  std::uint64_t computed = 0;
  for (const Json& entry : title_slots) computed = std::max(computed, entry_end(entry));
  for (const Json& group : groups) {
    const Json* variants = json_arr(group, "variants");
    if (variants == nullptr) continue;
    for (const Json& variant : *variants) computed = std::max(computed, entry_end(variant));
  }
  const Json* rough = json_get(manifest, "rough_cut_duration");
  const auto r = rough ? json_value_u64(*rough) : std::nullopt;
  // Without a readable rough cut length the end of the texts is the only measure, and it is 0 when
  // there are none.
  if (!r) return computed;
  // A rough cut far longer than the texts can only be in microseconds.
  const bool product_overflows = computed > std::numeric_limits<std::uint64_t>::max() / kMicrosecondEvidenceFactor;
  // For a computed 60000 ms the limit is 1200000: a rough cut of 90000 is returned as it is, one
  // of 60000000 is converted from microseconds. If the product does not fit in 64 bits it would
  // exceed any rough cut, so the value is also returned as it is; that test must stand before the
  // multiplication.
  if (computed == 0 || product_overflows || kMicrosecondEvidenceFactor * computed >= *r) return *r;
  return ms_from_micros(*r);
}

bool analysis_entry_enabled(const Json& entry) {
  const Json* enabled = json_get(entry, "enabled");
  // The type is tested before the value is read, because get<bool> throws on anything that is not
  // a boolean.
  return enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
}

Json analysis_member_or(const Json& object, std::string_view key, Json fallback) {
  const Json* value = json_get(object, key);
  return value ? *value : std::move(fallback);
}

}  // namespace kanvo::video_template_analysis
