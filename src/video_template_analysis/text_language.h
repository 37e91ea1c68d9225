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

// Slots of a list of tracks by draft path and start, so that the cues near a time are found
// without scanning every slot. Refers into the tracks, which must outlive it.
class SlotTimeIndex {
 public:
  explicit SlotTimeIndex(std::span<const VideoTemplateTextTrack> tracks);

  struct Entry {
    std::uint64_t start_ms;
    std::size_t order;  // position in the tracks' slots taken in list order
    const VideoTemplateTextSlot* slot;
  };

  // Calls fn(entry) for every slot of `draft_path` starting within `window` ms of `start_ms`,
  // in ascending start, then list order; fn returns false to stop.
  template <class Fn>
  void for_each_near(std::string_view draft_path, std::uint64_t start_ms, std::uint64_t window,
                     Fn&& fn) const {
    const auto found = by_path_.find(std::string(draft_path));
    if (found == by_path_.end()) return;
    const std::vector<Entry>& entries = found->second;
    const std::uint64_t low = start_ms >= window ? start_ms - window : 0;
    const std::uint64_t high = start_ms + window < start_ms ? UINT64_MAX : start_ms + window;
    auto it = lower_bound(entries, low);
    for (; it != entries.end() && it->start_ms <= high; ++it) {
      if (!fn(*it)) return;
    }
  }

 private:
  static std::vector<Entry>::const_iterator lower_bound(const std::vector<Entry>& entries,
                                                        std::uint64_t start_ms);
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
