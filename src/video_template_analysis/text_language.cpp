// Language of texts and tracks, and the pairing of main and secondary subtitle cues.
#include "video_template_analysis/text_language.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/text.h"
#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {

namespace {

struct ScriptCounts {
  std::uint64_t ideographs = 0;
  std::uint64_t latin = 0;
  std::uint64_t kana = 0;
  std::uint64_t hangul = 0;
};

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
  if (c.kana >= 2 && c.kana > c.ideographs) return "ja";
  if (c.hangul >= 2 && c.hangul > c.ideographs) return "ko";
  // Twice the ideographs cannot overflow: there are fewer characters than bytes.
  if (c.latin >= 3 && c.latin >= 2 * c.ideographs) return "en";
  return std::nullopt;
}

bool video_template_track_is_secondary(const VideoTemplateTextTrack& track) {
  std::uint64_t foreign = 0;
  for (const VideoTemplateTextSlot& slot : track.slots) {
    if (video_template_text_language(slot.text)) ++foreign;
  }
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

SlotTimeIndex::SlotTimeIndex(std::span<const VideoTemplateTextTrack> tracks) {
  std::size_t order = 0;
  for (const VideoTemplateTextTrack& track : tracks) {
    for (const VideoTemplateTextSlot& slot : track.slots) {
      by_path_[slot.draft_path].push_back({slot.start_ms, order++, &slot});
    }
  }
  for (auto& [path, entries] : by_path_) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.start_ms, a.order) < std::tie(b.start_ms, b.order);
    });
  }
}

std::vector<SlotTimeIndex::Entry>::const_iterator SlotTimeIndex::lower_bound(
    const std::vector<Entry>& entries, std::uint64_t start_ms) {
  return std::lower_bound(entries.begin(), entries.end(), start_ms,
                          [](const Entry& e, std::uint64_t value) { return e.start_ms < value; });
}

const VideoTemplateTextSlot* find_secondary_slot(const VideoTemplateTextSlot& slot,
                                                 const SlotTimeIndex& index) {
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::size_t, std::size_t, std::size_t>;
  const VideoTemplateTextSlot* best = nullptr;
  Key best_key{};
  index.for_each_near(slot.draft_path, slot.start_ms, kSecondaryStartWindowMs,
                      [&](const SlotTimeIndex::Entry& e) {
                        const VideoTemplateTextSlot& c = *e.slot;
                        const Key key{abs_diff(c.start_ms, slot.start_ms),
                                      abs_diff(c.duration_ms, slot.duration_ms), c.track_index,
                                      c.segment_index, e.order};
                        if (best == nullptr || key < best_key) {
                          best = &c;
                          best_key = key;
                        }
                        return true;
                      });
  return best;
}

std::optional<VideoTemplateTextSlot> video_template_find_secondary_slot(
    const VideoTemplateTextSlot& slot, const std::vector<VideoTemplateTextTrack>& tracks) {
  const SlotTimeIndex index(tracks);
  if (const VideoTemplateTextSlot* found = find_secondary_slot(slot, index)) return *found;
  return std::nullopt;
}

}  // namespace kanvo::video_template_analysis
