// Subtitle style groups, their variants and the secondary subtitle object.
#include "video_template_analysis/subtitle_groups.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "video_template_analysis/template_slots.h"
#include "video_template_analysis/text_language.h"

namespace kanvo::video_template_analysis {

namespace {

constexpr std::string_view kExtraTrackReason = "extra_subtitle_track";
constexpr std::string_view kSecondaryGenerationRule =
    "仅当 enabled=true 时，Agent 为每条主字幕生成简洁副字幕；工作台不展示该字段，生成草稿时写入模板副字幕层。";

// `index` is a rank in the order of group_order, which is what makes index 0 the shortest text.
// From four variants on the labels are numbered from 1: index 3 of 5 gives "variant_4".
std::string variant_label(std::size_t index, std::size_t total) {
  if (total == 1) return "default";
  if (total == 2) return index == 0 ? "short" : "long";
  if (total == 3) return index == 0 ? "short" : index == 1 ? "medium" : "long";
  return fmt::format("variant_{}", index + 1);
}

// The track's slots ordered shortest visible text first, then by start and segment index.
// Pointers to const slots for a track the caller keeps, to slots for one it gives up.
template <class Track>
auto group_order(Track& track) {
  using SlotPointer = decltype(&track.slots.front());
  // The visible length is computed once per slot and kept beside its pointer, so that comparisons
  // do not count characters again.
  struct Keyed {
    std::uint64_t length;
    SlotPointer slot;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(track.slots.size());
  // The pointers lead into track.slots, so the returned order holds only while that vector is
  // neither resized nor destroyed.
  for (auto& slot : track.slots) keyed.push_back({visible_char_count(slot.text), &slot});
  // Slots equal in length, start and segment index keep their order in the track, which keeps the
  // output repeatable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.length, a.slot->start_ms, a.slot->segment_index) <
           std::tie(b.length, b.slot->start_ms, b.slot->segment_index);
  });
  std::vector<SlotPointer> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(k.slot);
  return out;
}

// A slot's style, copied from a slot the caller keeps or moved out of one it gives up.
Json style_json(const Json& style) { return style; }
// Chosen for a non-const slot. It leaves a moved-from value behind, so each style of such a slot
// can be read only once.
Json style_json(Json& style) { return std::move(style); }

// The constness of `Slot` selects the style_json overload, so the same code either copies or moves
// the styles. A style the slot lacks leaves its key out instead of writing null.
template <class Slot>
Json variant_json(std::size_t index, std::size_t total, Slot& slot) {
  Json variant = text_slot_json(index, slot);
  if (slot.base_style) variant["base_style"] = style_json(*slot.base_style);
  if (slot.highlight_style) variant["highlight_style"] = style_json(*slot.highlight_style);
  variant["variant"] = variant_label(index, total);
  return variant;
}

template <class Track>
std::vector<Json> main_groups(Track& main_track, const std::vector<VideoTemplateTextTrack>& secondary_tracks) {
  // Built once for the whole track, so that every main cue is looked up in the same index.
  const SlotTimeIndex secondary_slots(secondary_tracks);
  const auto ordered = group_order(main_track);
  Json variants = Json::array();
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // The pairing reads the slot's timing, not its styles: it goes before they may move.
    const VideoTemplateTextSlot* secondary = find_secondary_slot(*ordered[i], secondary_slots);
    Json variant = variant_json(i, ordered.size(), *ordered[i]);
    // The secondary cue gets the index and total of its main cue, not a rank of its own: beside
    // the first of two main variants it is labelled "short" however long its text is. Its slot is
    // const, so its styles are copied and remain available to later cues.
    if (secondary != nullptr) variant["secondary_variant"] = variant_json(i, ordered.size(), *secondary);
    variants.push_back(std::move(variant));
  }
  Json group = Json::object();
  group["name"] = "普通字幕";
  group["style_level"] = "01";
  group["track_index"] = main_track.track_index;
  group["variants"] = std::move(variants);
  // Not a braced list: that would copy every variant once more.
  std::vector<Json> groups;
  groups.push_back(std::move(group));
  return groups;
}

template <class Tracks>
std::vector<Json> extra_groups(Tracks& extra_tracks, std::size_t main_group_count) {
  std::vector<Json> groups;
  for (std::size_t position = 0; position < extra_tracks.size(); ++position) {
    auto& track = extra_tracks[position];
    // Numbers go on from the main groups: with one main group the first extra track is number 2,
    // named "字幕样式2" with level "02". The level is padded to at least two digits, so 100 stays
    // "100".
    const std::size_t number = main_group_count + position + 1;
    const auto ordered = group_order(track);
    Json variants = Json::array();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      Json variant = variant_json(i, ordered.size(), *ordered[i]);
      // The flag and reason are set on each variant as well as on the group, so a variant read on
      // its own still shows that it is excluded.
      variant["enabled"] = false;
      variant["exclude_reason"] = kExtraTrackReason;
      variants.push_back(std::move(variant));
    }
    Json group = Json::object();
    group["enabled"] = false;
    group["exclude_reason"] = kExtraTrackReason;
    group["name"] = fmt::format("字幕样式{}", number);
    group["style_level"] = fmt::format("{:02}", number);
    group["track_index"] = track.track_index;
    group["variants"] = std::move(variants);
    groups.push_back(std::move(group));
  }
  return groups;
}

// Flattens all the tracks into one list of variants. Ranks and labels start again with each track:
// a track of two cues followed by a track of one gives "short", "long", "default".
template <class Tracks>
Json secondary_subtitle(Tracks& tracks) {
  LanguageHint language = language_hint_for("en");
  Json sample_texts = Json::array();
  Json track_indexes = Json::array();
  Json variants = Json::array();
  for (auto& track : tracks) {
    // English stands unless a track gives a hint; when several do, the last one wins.
    if (const auto hint = video_template_track_language_hint(track)) language = *hint;
    track_indexes.push_back(track.track_index);
    const auto ordered = group_order(track);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      // Text and variant are appended in the same step, so equal positions in the two arrays
      // belong to the same cue.
      sample_texts.push_back(ordered[i]->text);
      variants.push_back(variant_json(i, ordered.size(), *ordered[i]));
    }
  }
  Json out = Json::object();
  // Has to be read before `variants` is moved into the object below. Without any cue the object is
  // still complete, with enabled false and empty lists.
  out["enabled"] = !variants.empty();
  out["field"] = "secondary_text";
  out["generation_rule"] = kSecondaryGenerationRule;
  out["language_hint"] = language.code;
  out["language_name"] = language.name;
  out["sample_texts"] = std::move(sample_texts);
  out["track_indexes"] = std::move(track_indexes);
  out["variants"] = std::move(variants);
  return out;
}

}  // namespace

// Nothing is sorted here: the caller supplies the rank that the label is derived from. The slot is
// const, so its styles are copied.
Json subtitle_variant_slot_json(std::size_t index, std::size_t total, const VideoTemplateTextSlot& slot) {
  return variant_json(index, total, slot);
}

std::vector<Json> build_main_subtitle_groups(const std::optional<VideoTemplateTextTrack>& main_track,
                                             const std::vector<VideoTemplateTextTrack>& secondary_tracks) {
  if (!main_track) return {};
  return main_groups(*main_track, secondary_tracks);
}

std::vector<Json> build_main_subtitle_groups(std::optional<VideoTemplateTextTrack>&& main_track,
                                             const std::vector<VideoTemplateTextTrack>& secondary_tracks) {
  if (!main_track) return {};
  // A named rvalue reference is an lvalue, so `Track` is deduced as non-const and the styles are
  // moved. The overload above deduces a const track and copies them.
  return main_groups(*main_track, secondary_tracks);
}

std::vector<Json> build_extra_subtitle_groups(const std::vector<VideoTemplateTextTrack>& extra_tracks,
                                              std::size_t main_group_count) {
  return extra_groups(extra_tracks, main_group_count);
}

std::vector<Json> build_extra_subtitle_groups(std::vector<VideoTemplateTextTrack>&& extra_tracks,
                                              std::size_t main_group_count) {
  // The tracks are passed as a non-const lvalue, so their styles move into the variants; the
  // vector and its slots stay in place, which the ordered pointers rely on.
  return extra_groups(extra_tracks, main_group_count);
}

Json video_template_secondary_subtitle_json(const std::vector<VideoTemplateTextTrack>& tracks) {
  return secondary_subtitle(tracks);
}

Json video_template_secondary_subtitle_json(std::vector<VideoTemplateTextTrack>&& tracks) {
  // As above, the styles are moved out of the caller's tracks, which should not be read for styles
  // afterwards.
  return secondary_subtitle(tracks);
}

}  // namespace kanvo::video_template_analysis
