// Normal subtitle presets and the subtitle policy of the semantic catalog.
#include "draft_semantics/subtitle_presets.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "draft_reading/draft_format.h"
#include "draft_semantics/draft_values.h"
#include "draft_semantics/style_snapshot.h"

namespace kanvo::draft_semantics {

namespace {

using draft_reading::array_member;
using draft_reading::array_or_empty;

using StylePair = std::pair<std::string, std::string>;  // primary and secondary reference

// A missing reference and an empty one both come back empty, so callers need a single test. The
// view points into `object` and must not outlive it.
std::string_view non_empty_style_ref(const Json& object) {
  return json_str(object, "style_ref").value_or(std::string_view());
}

// A slot without a role matches neither role; it is not taken for a primary line.
bool has_role(const Json& slot, std::string_view role) {
  const auto value = json_str(slot, "subtitle_role");
  return value && *value == role;
}

// The first variant that carries a role speaks for the whole group. A group with no such variant
// counts as primary and so can still get a single-language preset.
std::string_view group_role(const Json& group) {
  for (const Json& variant : array_member(group, "language_variants")) {
    if (const auto role = json_str(variant, "subtitle_role")) return *role;
  }
  return "primary";
}

// Both forms share one record layout; the bilingual one holds two members.
Json preset_record(std::string preset_ref, Json display_name, Json members, std::uint64_t sample_count,
                   bool bilingual) {
  Json preset = Json::object();
  preset["preset_ref"] = std::move(preset_ref);
  preset["display_name"] = std::move(display_name);
  // Counted before the next line moves `members` away; afterwards the size would be wrong.
  preset["text_count"] = static_cast<std::uint64_t>(members.size());
  preset["members"] = std::move(members);
  preset["sample_count"] = sample_count;
  preset["bilingual"] = bilingual;
  preset["atomic"] = true;
  preset["classification_source"] =
      bilingual ? "paired_subtitle_occurrences" : "subtitle_style_signature";
  preset["classification_confidence"] = "high";
  return preset;
}

// The group's own role is passed on, so the member's language comes from the variant that decided
// that role.
Json single_language_preset(const Json& group, std::string_view style_ref, std::string_view role,
                            std::uint64_t sample_count) {
  return preset_record(fmt::format("normal:{}", style_ref), member_or_null(group, "display_name"),
                       Json::array({subtitle_style_member(group, role)}), sample_count, false);
}

// The order of the two references is part of the identity: A with B and B with A are different
// presets.
Json bilingual_preset(const StylePair& refs, const Json& primary, const Json& secondary,
                      std::uint64_t sample_count) {
  return preset_record(fmt::format("normal:bilingual:{}:{}", refs.first, refs.second), "中英双语字幕",
                       Json::array({subtitle_style_member(primary, "primary"),
                                    subtitle_style_member(secondary, "secondary")}),
                       sample_count, true);
}

}  // namespace

// Counts first, then builds. If style A has 10 primary lines and 4 of them share their exact time
// with a secondary line of style B, the result is a bilingual preset with sample_count 4 and a
// single-language preset for A with 10 - 4 = 6.
NormalSubtitlePresets build_normal_subtitle_presets(const Json& slots,
                                                    const Json& subtitle_style_groups) {
  // Holds pointers into `subtitle_style_groups`, which outlives the map. When a reference occurs
  // twice, the last group is the one found.
  std::map<std::string, const Json*, std::less<>> groups_by_ref;
  for (const Json& group : array_or_empty(&subtitle_style_groups)) {
    if (const auto ref = json_str(group, "style_ref")) groups_by_ref[std::string(*ref)] = &group;
  }

  const auto& lines = array_member(slots, "subtitle");
  // Lines pair up only when start and duration are both identical; a difference of one unit puts
  // them in separate groups.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<const Json*>> timing_groups;
  std::map<std::string, std::uint64_t, std::less<>> lines_per_style;
  std::uint64_t total_primary = 0;
  for (const Json& line : lines) {
    const Json* timerange = json_obj(line, "target_timerange");
    const auto duration = timerange != nullptr ? json_u64(*timerange, "duration") : std::nullopt;
    // A line without a positive duration can't be paired, but it still counts below for its style
    // and for the primary total.
    if (duration && *duration > 0) {
      timing_groups[{time_or_zero(timerange, "start"), *duration}].push_back(&line);
    }
    if (const std::string_view ref = non_empty_style_ref(line); !ref.empty()) {
      ++lines_per_style[std::string(ref)];
    }
    if (has_role(line, "primary")) ++total_primary;
  }

  // One timing adds at most one pair, made of its first primary and first secondary line in slot
  // order. Two primaries and one secondary at the same time count once, and the second primary
  // stays with the single-language lines.
  std::map<StylePair, std::uint64_t> pair_counts;
  for (const auto& [timing, group] : timing_groups) {
    const auto first_with = [&group](std::string_view role) -> const Json* {
      const auto it = std::find_if(group.begin(), group.end(),
                                   [role](const Json* line) { return has_role(*line, role); });
      return it == group.end() ? nullptr : *it;
    };
    const Json* primary = first_with("primary");
    const Json* secondary = first_with("secondary");
    if (primary == nullptr || secondary == nullptr) continue;
    const std::string_view primary_ref = non_empty_style_ref(*primary);
    const std::string_view secondary_ref = non_empty_style_ref(*secondary);
    if (primary_ref.empty() || secondary_ref.empty()) continue;
    ++pair_counts[{std::string(primary_ref), std::string(secondary_ref)}];
  }

  std::vector<std::pair<std::string, Json>> presets;  // keyed by preset_ref
  // Sums over all partners of a primary style: 3 pairs of A with B and 2 of A with C take 5 lines
  // from A.
  std::map<std::string, std::uint64_t, std::less<>> paired_per_primary;
  std::uint64_t bilingual_count = 0;
  for (const auto& [refs, count] : pair_counts) {
    const auto primary = groups_by_ref.find(refs.first);
    const auto secondary = groups_by_ref.find(refs.second);
    // Skipped before the counts grow, so the lines of a pair whose group is unknown are still
    // counted as single-language ones.
    if (primary == groups_by_ref.end() || secondary == groups_by_ref.end()) continue;
    paired_per_primary[refs.first] += count;
    bilingual_count += count;
    Json preset = bilingual_preset(refs, *primary->second, *secondary->second, count);
    std::string key = preset["preset_ref"].get<std::string>();
    presets.emplace_back(std::move(key), std::move(preset));
  }

  for (const Json& group : array_or_empty(&subtitle_style_groups)) {
    const std::string_view ref = non_empty_style_ref(group);
    if (ref.empty()) continue;
    const std::string_view role = group_role(group);
    if (role == "secondary") continue;
    // The lines counted in the slots come first, then the group's own `sample_count`, and 1 when
    // there is neither.
    std::uint64_t count = 1;
    if (const auto it = lines_per_style.find(ref); it != lines_per_style.end()) {
      count = it->second;
    } else if (const auto own = json_u64(group, "sample_count")) {
      count = *own;
    }
    if (const auto it = paired_per_primary.find(ref); it != paired_per_primary.end()) {
      // The minimum keeps the unsigned count from wrapping below zero. A style with 4 lines, all
      // paired, comes to 0 and gets no preset of its own.
      count -= std::min(count, it->second);
    }
    if (count == 0) continue;
    Json preset = single_language_preset(group, ref, role, count);
    std::string key = preset["preset_ref"].get<std::string>();
    presets.emplace_back(std::move(key), std::move(preset));
  }
  // Plain string order puts the bilingual records first only because "normal:bilingual:" sorts
  // before "normal:subtitle_style:". A style reference with a prefix sorting before "bilingual:"
  // would break that order.
  std::stable_sort(presets.begin(), presets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  NormalSubtitlePresets built;
  built.presets = Json::array();
  for (auto& [key, preset] : presets) built.presets.push_back(std::move(preset));

  built.policy = Json::object();
  built.policy["total_primary_count"] = total_primary;
  built.policy["bilingual_count"] = bilingual_count;
  // Compared before subtracting because both are unsigned. With 10 primary lines and 4 pairs this
  // gives 6, and a ratio of 0.4 below. Primary lines without a style reference are included, so
  // the figure can exceed the sum of the single-language sample counts.
  built.policy["monolingual_count"] = total_primary > bilingual_count ? total_primary - bilingual_count : std::uint64_t{0};
  // A draft without primary lines gets 0.0 instead of a division by zero.
  built.policy["bilingual_ratio"] =
      total_primary == 0 ? 0.0 : static_cast<double>(bilingual_count) / static_cast<double>(total_primary);
  built.policy["capacity_policy"] = "smallest_fitting_observed_max";
  built.policy["overflow_policy"] = "split_subtitle";
  built.policy["truncate_text"] = false;
  return built;
}

}  // namespace kanvo::draft_semantics
