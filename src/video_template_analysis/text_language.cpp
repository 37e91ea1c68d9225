// Language of texts and tracks, and the pairing of main and secondary subtitle cues.
#include "video_template_analysis/text_language.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/text.h"
#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {

namespace {

// Classifies subtitle text by script and pairs each main cue with its nearest counterpart.
// Per-script character counts decide a text's language, and the slots' languages then decide
// whether a track counts as secondary and which language hint it gets. Pairing is separate:
// SlotTimeIndex groups slots by draft path and sorts them with entry_key, and find_secondary_slot
// binary-searches that order, so the sort key and the searches must change together.
struct ScriptCounts {
  std::uint64_t ideographs = 0;
  std::uint64_t latin = 0;
  std::uint64_t kana = 0;
  std::uint64_t hangul = 0;
};

// next_scalar moves `pos` past the character it reads, which is what ends the loop. Digits,
// punctuation, spaces and accented letters fall in no range and count for nothing.
ScriptCounts script_counts(std::string_view text) {
  ScriptCounts counts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) {
      ++counts.ideographs;
    } else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) {
      ++counts.latin;
    } else if (c >= 0x3040 && c <= 0x30FF) {
      ++counts.kana;
    } else if (c >= 0xAC00 && c <= 0xD7AF) {
      ++counts.hangul;
    }
  }
  return counts;
}

}  // namespace

std::optional<std::string_view> video_template_text_language(std::string_view text) {
  const ScriptCounts c = script_counts(text);
  // Kana must outnumber ideographs: three kana alone give "ja", but two kana beside three
  // ideographs do not and fall through to the later tests.
  if (c.kana >= 2 && c.kana > c.ideographs) return "ja";
  if (c.hangul >= 2 && c.hangul > c.ideographs) return "ko";
  // Twice the ideographs cannot overflow: there are fewer characters than bytes.
  if (c.latin >= 3 && c.latin >= 2 * c.ideographs) return "en";
  // Mostly ideographic text ends here, as do very short Latin ones: "OK" has only two letters.
  return std::nullopt;
}

bool video_template_track_is_secondary(const VideoTemplateTextTrack& track) {
  std::uint64_t foreign = 0;
  for (const VideoTemplateTextSlot& slot : track.slots) {
    if (video_template_text_language(slot.text)) ++foreign;
  }
  // Doubling avoids the rounding of a division: 2 foreign slots of 4 pass, 1 of 3 does not.
  // Without `foreign > 0` an empty track would pass as 0 >= 0.
  return foreign > 0 && 2 * foreign >= track.slots.size();
}

LanguageHint language_hint_for(std::string_view code) {
  if (code == "ko") return {"ko", "韩语"};
  if (code == "ja") return {"ja", "日语"};
  return {"en", "英语"};
}

std::optional<LanguageHint> video_template_track_language_hint(const VideoTemplateTextTrack& track) {
  std::map<std::string_view, std::uint64_t> votes;
  for (const VideoTemplateTextSlot& slot : track.slots) {
    // Slots without a language cast no vote, so a single English slot among ten undecided ones
    // still yields "en".
    if (const auto language = video_template_text_language(slot.text)) ++votes[*language];
  }
  if (votes.empty()) return std::nullopt;
  // Ascending codes: ">=" lets the later code win a tie.
  auto best = votes.begin();
  for (auto it = votes.begin(); it != votes.end(); ++it) {
    if (it->second >= best->second) best = it;
  }
  return language_hint_for(best->first);
}

namespace {

using Entries = std::vector<SlotTimeIndex::Entry>;

auto entry_key(const SlotTimeIndex::Entry& e) {
  // `order` is unique per slot, so no two entries compare equal and the unstable std::sort still
  // gives one fixed result.
  return std::tie(e.start_ms, e.duration_ms, e.slot->track_index, e.slot->segment_index, e.order);
}

// Within the run of entries starting at one time (ascending by duration, then track, segment and
// list order), the first with the duration closest to `duration_ms`, lower durations first.
const SlotTimeIndex::Entry* closest_duration(Entries::const_iterator run_begin, Entries::const_iterator run_end,
                                             std::uint64_t duration_ms) {
  const auto by_duration = [](const SlotTimeIndex::Entry& e, std::uint64_t d) { return e.duration_ms < d; };
  const auto at_or_above = std::lower_bound(run_begin, run_end, duration_ms, by_duration);
  const SlotTimeIndex::Entry* best = at_or_above != run_end ? &*at_or_above : nullptr;
  if (at_or_above != run_begin) {
    // The first entry of the longest duration below: it leads its duration's run.
    const auto below = std::lower_bound(run_begin, at_or_above, std::prev(at_or_above)->duration_ms, by_duration);
    // Only two entries can win: the first at or above the wanted duration and the first of the
    // longest duration below it. For 1200 among 800, 1000, 1000 and 1500, the first 1000 (200 off)
    // beats 1500 (300 off). At equal distance, track index decides next.
    const auto rank = [&](const SlotTimeIndex::Entry& e) {
      return std::tuple(abs_diff(e.duration_ms, duration_ms), e.slot->track_index, e.slot->segment_index, e.order);
    };
    if (best == nullptr || rank(*below) < rank(*best)) best = &*below;
  }
  return best;
}

}  // namespace

SlotTimeIndex::SlotTimeIndex(std::span<const VideoTemplateTextTrack> tracks) {
  std::size_t order = 0;
  for (const VideoTemplateTextTrack& track : tracks) {
    for (const VideoTemplateTextSlot& slot : track.slots) {
      // `order` runs on across tracks and paths, and the stored pointer refers to the caller's
      // slot, not a copy.
      by_path_[slot.draft_path].push_back({slot.start_ms, slot.duration_ms, order++, &slot});
    }
  }
  for (auto& [path, entries] : by_path_) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return entry_key(a) < entry_key(b); });
  }
}

const std::vector<SlotTimeIndex::Entry>* SlotTimeIndex::entries_of(std::string_view draft_path) const {
  const auto found = by_path_.find(std::string(draft_path));
  return found == by_path_.end() ? nullptr : &found->second;
}

const VideoTemplateTextSlot* find_secondary_slot(const VideoTemplateTextSlot& slot,
                                                 const SlotTimeIndex& index) {
  const Entries* entries = index.entries_of(slot.draft_path);
  if (entries == nullptr) return nullptr;
  // The closest start wins first, so only the nearest start at or after the slot's and the
  // nearest before it can hold the answer; within one start, a binary search by duration.
  const auto by_start = [](const SlotTimeIndex::Entry& e, std::uint64_t s) { return e.start_ms < s; };
  const auto start_run_end = [&](Entries::const_iterator run) {
    return std::upper_bound(run, entries->end(), run->start_ms,
                            [](std::uint64_t s, const SlotTimeIndex::Entry& e) { return s < e.start_ms; });
  };
  // `after` is the first entry starting at or after the slot and its predecessor starts strictly
  // earlier, so neither unsigned subtraction below can wrap.
  const auto after = std::lower_bound(entries->begin(), entries->end(), slot.start_ms, by_start);
  std::optional<std::uint64_t> after_gap;
  std::optional<std::uint64_t> before_gap;
  if (after != entries->end()) after_gap = after->start_ms - slot.start_ms;
  Entries::const_iterator before_run = entries->end();
  if (after != entries->begin()) {
    // Steps back to the first entry sharing that earlier start, because closest_duration needs the
    // whole run.
    before_run = std::lower_bound(entries->begin(), after, std::prev(after)->start_ms, by_start);
    before_gap = slot.start_ms - before_run->start_ms;
  }
  // A gap of exactly the window still counts; only larger ones are dropped.
  if (after_gap && *after_gap > kSecondaryStartWindowMs) after_gap.reset();
  if (before_gap && *before_gap > kSecondaryStartWindowMs) before_gap.reset();
  if (!after_gap && !before_gap) return nullptr;

  const SlotTimeIndex::Entry* best = nullptr;
  const auto consider = [&](Entries::const_iterator run) {
    const SlotTimeIndex::Entry* found = closest_duration(run, start_run_end(run), slot.duration_ms);
    if (found == nullptr) return;
    const auto rank = [&](const SlotTimeIndex::Entry& e) {
      return std::tuple(abs_diff(e.duration_ms, slot.duration_ms), e.slot->track_index, e.slot->segment_index,
                        e.order);
    };
    if (best == nullptr || rank(*found) < rank(*best)) best = found;
  };
  const std::uint64_t gap = std::min(after_gap.value_or(UINT64_MAX), before_gap.value_or(UINT64_MAX));
  // An empty optional never equals `gap`, so a dropped side is skipped. With starts 900 and 1100
  // around 1000 both gaps are 100, so both runs are considered and `rank` chooses between them.
  if (after_gap == gap) consider(after);
  if (before_gap == gap) consider(before_run);
  return best == nullptr ? nullptr : best->slot;
}

std::optional<VideoTemplateTextSlot> video_template_find_secondary_slot(
    const VideoTemplateTextSlot& slot, const std::vector<VideoTemplateTextTrack>& tracks) {
  // Indexes and sorts every slot on each call, so for many cues build one index and use
  // find_secondary_slot. The result is a copy, independent of `tracks`.
  const SlotTimeIndex index(tracks);
  if (const VideoTemplateTextSlot* found = find_secondary_slot(slot, index)) return *found;
  return std::nullopt;
}

}  // namespace kanvo::video_template_analysis
