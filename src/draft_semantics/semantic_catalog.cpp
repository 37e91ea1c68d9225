// Semantic catalog: compound clips classified as title or highlight, ordinary subtitle
// presets, standalone main-timeline elements and the fixed generator policies.
#include "draft_semantics/semantic_catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "draft_semantics/compound_occurrence.h"
#include "draft_semantics/draft_values.h"
#include "draft_semantics/subtitle_presets.h"
#include "draft_semantics/text_members.h"

namespace kanvo::draft_semantics {

namespace {

// An opening title starts within the first 0.2 s of the main timeline.
constexpr std::uint64_t kOpeningTitleStartLimit = 200'001;
// A highlight compound lasts at most 10 s.
constexpr std::uint64_t kHighlightMaxDuration = 10'000'000;

// Buckets whose material ids a chosen compound claims for itself. They have to cover each bucket
// that build_semantic_catalog walks for standalone elements, or parts of a compound would be
// listed a second time on their own.
constexpr std::string_view kOwnedBuckets[] = {"audios", "stickers", "effects", "video_effects",
                                              "transitions"};

// The duration is that of the placement on the main timeline, not the one the nested draft states
// for itself.
struct OpeningTitle {
  std::string id;
  std::uint64_t duration = 0;
};

// One to three text members qualify; none, or four and more, rule a compound out as title and as
// highlight.
bool has_text_member_count(const Json& members) { return !members.empty() && members.size() <= 3; }

// `members[i]` holds the text members of element i's nested draft (empty without one).
template <class J>
std::optional<OpeningTitle> opening_title(std::span<const J> elements, const std::vector<Json>& members,
                                          const J& main_draft) {
  // The candidates' placements are found in one pass over the main draft.
  std::vector<std::optional<std::string_view>> candidates(elements.size());
  // Holds views into the draft's own strings, which stay valid because the draft outlives this
  // call. Elements sharing an id are looked up once, while `candidates` keeps an entry for each
  // element.
  std::unordered_set<std::string_view> asked;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const J* nested = json_get(elements[i], "draft");
    if (nested == nullptr) continue;
    if (!has_text_member_count(members[i])) continue;
    // A nested draft with videos of its own is no opening title.
    if (!draft_materials(*nested, "videos").empty()) continue;
    candidates[i] = draft_reading::string_field(elements[i], "id");
    asked.insert(*candidates[i]);
  }
  const auto placed = nested_compound_occurrences(main_draft, asked);
  std::optional<OpeningTitle> chosen;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!candidates[i]) continue;
    const auto occurrence = placed.find(*candidates[i]);
    // A candidate the main draft never places drops out here. A start of 200,000 still counts as
    // opening, 200,001 does not.
    if (occurrence == placed.end() || occurrence->second.start >= kOpeningTitleStartLimit) continue;
    // The longest placement wins; on equal lengths the later element does.
    if (!chosen || occurrence->second.duration >= chosen->duration) {
      chosen = OpeningTitle{std::string(*candidates[i]), occurrence->second.duration};
    }
  }
  return chosen;
}

// `position` is the element's index in the root's `drafts` list, counted over skipped elements
// too, so that `draft_path` leads to the right one.
template <class J>
Json compound_preset(const J& element, const J& nested, std::size_t position, Json members) {
  Json preset = Json::object();
  preset["preset_ref"] = fmt::format("compound:{}", string_or_empty(element, "id"));
  preset["draft_path"] = fmt::format("root.drafts[{}]", position);
  preset["display_name"] = string_or_empty(element, "name");
  preset["duration_us"] = time_or_zero(&nested, "duration");
  // The count has to be read before the next line moves `members` away.
  preset["text_count"] = static_cast<std::uint64_t>(members.size());
  preset["members"] = std::move(members);
  preset["audio_count"] = static_cast<std::uint64_t>(draft_materials(nested, "audios").size());
  preset["sticker_count"] = static_cast<std::uint64_t>(draft_materials(nested, "stickers").size());
  // Both effect buckets go into one number: 2 `effects` and 1 `video_effects` give 3.
  preset["effect_count"] = static_cast<std::uint64_t>(draft_materials(nested, "effects").size() +
                                                      draft_materials(nested, "video_effects").size());
  preset["atomic"] = true;
  preset["classification_source"] = "compound_structure";
  preset["classification_confidence"] = "high";
  return preset;
}

template <class J>
Json standalone_element(std::string_view kind, const J& material) {
  Json element = Json::object();
  element["element_ref"] = fmt::format("{}:{}", kind, string_or_empty(material, "id"));
  element["kind"] = std::string(kind);
  element["display_name"] = string_or_empty(material, "name");
  element["classification_source"] = "main_timeline_material";
  return element;
}

}  // namespace

template <class J>
Json build_semantic_catalog(const J& root_draft, const J& main_draft, std::uint64_t main_duration,
                            const Json& slots, const Json& subtitle_style_groups) {
  // Works in three stages whose order matters: gather the text members and pick the opening title,
  // turn compounds into presets while noting the material ids they own, then list the main draft's
  // materials that no preset owns.
  const auto elements = draft_materials(root_draft, "drafts");
  std::vector<Json> members_of;
  members_of.reserve(elements.size());
  for (const J& element : elements) {
    const J* nested = json_get(element, "draft");
    // An element without a nested draft still gets an empty array, so that `members_of[i]` belongs
    // to `elements[i]` throughout.
    members_of.push_back(nested != nullptr ? semantic_text_members(*nested) : Json::array());
  }
  // Has to run before the loop below, which moves the arrays out of `members_of`.
  const std::optional<OpeningTitle> title = opening_title(elements, members_of, main_draft);

  Json title_presets = Json::array();
  Json highlight_presets = Json::array();
  // Filled by the compound loop and complete before the first standalone element is tested against
  // it.
  std::unordered_set<std::string> compound_owned;
  for (std::size_t position = 0; position < elements.size(); ++position) {
    const J& element = elements[position];
    const J* nested = json_get(element, "draft");
    if (nested == nullptr) continue;
    Json& members = members_of[position];
    if (!has_text_member_count(members)) continue;

    const std::uint64_t duration = time_or_zero(nested, "duration");
    bool is_title = false;
    // When an opening title was found, its id alone decides, and no other compound becomes a
    // title. The test by length further down is used only when the main timeline opens with no
    // such compound.
    if (title) {
      is_title = string_or_empty(element, "id") == title->id;
    } else {
      // Twice the duration reaches the main duration; written as a half to avoid overflow.
      const bool covers_half = duration >= main_duration - main_duration / 2;
      // The zero test is needed because an unknown main duration of 0 would make `covers_half`
      // true for any compound. For a main duration of 9 the half is 9 - 4 = 5, so a compound of 5
      // passes and one of 4 does not.
      is_title = main_duration != 0 && covers_half &&
                 draft_materials(*nested, "videos").empty();
    }
    // A title is never listed as a highlight as well. A missing duration reads as 0 and fails the
    // lower bound, while exactly 10,000,000 still qualifies.
    const bool is_highlight = !is_title && duration >= 1 && duration <= kHighlightMaxDuration;
    // A compound that is neither claims no ids, so it does not keep any material out of the
    // standalone list.
    if (!is_title && !is_highlight) continue;

    for (const std::string_view bucket : kOwnedBuckets) {
      for (const J& material : draft_materials(*nested, bucket)) {
        compound_owned.insert(string_or_empty(material, "id"));
      }
    }
    // Moves the text members into the preset; this position's array is not read again afterwards.
    Json preset = compound_preset(element, *nested, position, std::move(members));
    (is_title ? title_presets : highlight_presets).push_back(std::move(preset));
  }

  NormalSubtitlePresets subtitles = build_normal_subtitle_presets(slots, subtitle_style_groups);

  Json standalone = Json::array();
  // The order of the pairs is the order of the standalone list, with sound effects following in
  // the loop after it.
  for (const auto& [bucket, kind] : {std::pair{"stickers", "sticker"}, std::pair{"effects", "effect"},
                                     std::pair{"video_effects", "video_effect"},
                                     std::pair{"transitions", "transition"}}) {
    for (const J& material : draft_materials(main_draft, bucket)) {
      if (compound_owned.contains(string_or_empty(material, "id"))) continue;
      standalone.push_back(standalone_element(kind, material));
    }
  }
  for (const J& material : draft_materials(main_draft, "audios")) {
    if (compound_owned.contains(string_or_empty(material, "id"))) continue;
    // Only the exact type "music" is left out. Audio with a missing or different type is listed as
    // a sound effect.
    const auto type = json_str(material, "type");
    if (type && *type == "music") continue;
    standalone.push_back(standalone_element("sound_effect", material));
  }

  // Taken now because the presets are moved into the catalog a few lines down, before
  // `highlight_source` needs the answer.
  const bool has_highlights = !highlight_presets.empty();
  Json catalog = Json::object();
  catalog["schema_version"] = std::uint64_t{1};
  catalog["title_presets"] = std::move(title_presets);
  catalog["highlight_presets"] = std::move(highlight_presets);
  catalog["normal_subtitle_presets"] = std::move(subtitles.presets);
  catalog["subtitle_policy"] = std::move(subtitles.policy);
  catalog["standalone_elements"] = std::move(standalone);
  catalog["audio_policy"] = Json{{"bgm", "loop_or_trim_to_master_duration"},
                                 {"sound_effects", "follow_sample_ratio"},
                                 {"exclude_original_voice_when_master_audio_exists", true}};
  catalog["highlight_source"] = has_highlights ? "template_only" : "none";
  catalog["analysis_issues"] = Json::array();
  catalog["rules"] = Json{{"compound_presets_are_atomic", true},
                          {"frontend_must_not_regroup_by_timing", true},
                          {"media_images_and_videos_share_material_slots", true}};
  return catalog;
}

// The two supported draft types; slots and style groups are Json in both.
template Json build_semantic_catalog(const Json&, const Json&, std::uint64_t, const Json&, const Json&);
template Json build_semantic_catalog(const LeanValue&, const LeanValue&, std::uint64_t, const Json&, const Json&);

}  // namespace kanvo::draft_semantics
