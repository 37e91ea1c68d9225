// The language of a text and of a text track (English, Korean, Japanese or none), which text
// tracks are foreign-language (secondary) tracks, and the pairing of a main subtitle cue with
// its secondary cue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis {

// "ja", "ko", "en" or nothing, from the counts of kana, Hangul syllables, Latin letters and
// ideographs.
std::optional<std::string_view> video_template_text_language(std::string_view text);

// At least one slot with a language, and at least half of the slots.
bool video_template_track_is_secondary(const VideoTemplateTextTrack& track);

struct LanguageHint {
  std::string_view code;  // "en", "ko" or "ja"
  std::string_view name;  // "英语", "韩语" or "日语"
};

// The language most slots of the track are written in; on equal votes the code last in byte
// order.
std::optional<LanguageHint> video_template_track_language_hint(const VideoTemplateTextTrack& track);
// The name of a language code.
LanguageHint language_hint_for(std::string_view code);

// Slots of a list of tracks by draft path, start and duration, so that the cues near a time
// are found without scanning every slot, however many start together. Refers into the tracks,
// which must outlive it.
class SlotTimeIndex {
 public:
  explicit SlotTimeIndex(std::span<const VideoTemplateTextTrack> tracks);

  struct Entry {
    std::uint64_t start_ms;
    std::uint64_t duration_ms;
    std::size_t order;  // position in the tracks' slots taken in list order
    const VideoTemplateTextSlot* slot;
  };

  // The slots of `draft_path` ascending by start, then duration, track index, segment index and
  // list order; nullptr when it has none.
  const std::vector<Entry>* entries_of(std::string_view draft_path) const;

 private:
  std::unordered_map<std::string, std::vector<Entry>> by_path_;
};

// Cues of a secondary track start at most this far from their main cue.
inline constexpr std::uint64_t kSecondaryStartWindowMs = 150;

// The secondary slot of a main subtitle slot: same draft path, start at most 150 ms away; the
// closest start, then duration, then track and segment index, then list order.
std::optional<VideoTemplateTextSlot> video_template_find_secondary_slot(
    const VideoTemplateTextSlot& slot, const std::vector<VideoTemplateTextTrack>& tracks);
// The same over an index of the tracks built once.
const VideoTemplateTextSlot* find_secondary_slot(const VideoTemplateTextSlot& slot,
                                                 const SlotTimeIndex& index);

}  // namespace kanvo::video_template_analysis
