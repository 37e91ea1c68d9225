// Classification of the text tracks of a preset's main draft into subtitle roles.
#include "video_template_analysis/subtitle_tracks.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/text_language.h"

namespace kanvo::video_template_analysis {

namespace {

constexpr std::size_t kLeadingTitleMinSlots = 4;
constexpr std::uint64_t kLeadingTitleLatestStartMs = 200;
constexpr std::uint64_t kLeadingTitleMinDurationMs = 2500;
constexpr std::uint64_t kLeadingTitleMinGapMs = 800;
constexpr std::uint64_t kMinPairingToleranceMs = 500;

bool has_subtitle_slot(const VideoTemplateTextTrack& track) {
  return std::any_of(track.slots.begin(), track.slots.end(),
                     [](const VideoTemplateTextSlot& s) { return s.material_type == "subtitle"; });
}

std::vector<const VideoTemplateTextTrack*> subtitle_candidates(const std::vector<VideoTemplateTextTrack>& tracks) {
  std::vector<const VideoTemplateTextTrack*> out;
  for (const VideoTemplateTextTrack& track : tracks) {
    if (has_subtitle_slot(track)) out.push_back(&track);
  }
  return out;
}

// Moves the first slot out when it looks like a title card ahead of the spoken cues.
std::optional<VideoTemplateTextSlot> take_leading_title(VideoTemplateTextTrack& track) {
  if (track.slots.size() < kLeadingTitleMinSlots) return std::nullopt;
  const VideoTemplateTextSlot& first = track.slots[0];
  const VideoTemplateTextSlot& second = track.slots[1];
  if (first.start_ms > kLeadingTitleLatestStartMs) return std::nullopt;
  if (first.duration_ms < kLeadingTitleMinDurationMs) return std::nullopt;
  const std::uint64_t gap_end =
      saturating_add(saturating_add(first.start_ms, first.duration_ms), kLeadingTitleMinGapMs);
  if (second.start_ms < gap_end) return std::nullopt;
  VideoTemplateTextSlot title = std::move(track.slots.front());
  track.slots.erase(track.slots.begin());
  return title;
}

bool durations_pair(std::uint64_t cue_ms, std::uint64_t main_ms) {
  return abs_diff(cue_ms, main_ms) <= secondary_pairing_tolerance_ms(main_ms);
}

// Whether a main cue of one of `main_durations` pairs with a cue lasting `cue_ms`, looking only
// near cue_ms. Below it: the tolerance never shrinks as the main cue gets longer, so if the
// longest shorter one is too far, every shorter one is. Above it: the tolerance grows by about
// 0.35 ms a millisecond (rounding aside), so once a main cue is too long by more than the
// rounding can undo, every longer one is too.
bool any_duration_pairs(const std::multiset<std::uint64_t>& main_durations, std::uint64_t cue_ms) {
  const auto at_or_above = main_durations.lower_bound(cue_ms);
  if (at_or_above != main_durations.begin() && durations_pair(cue_ms, *std::prev(at_or_above))) return true;
  for (auto it = at_or_above; it != main_durations.end(); it = main_durations.upper_bound(*it)) {
    const std::uint64_t main_ms = *it;
    if (durations_pair(cue_ms, main_ms)) return true;
    const std::uint64_t excess = main_ms - cue_ms - secondary_pairing_tolerance_ms(main_ms);
    if (excess > 8 + (main_ms >> 48)) return false;
  }
  return false;
}

// Whether some cue of `candidate` starts within the window of a main cue it pairs with. One
// sweep along the starts of each draft, holding the durations of the main cues in the window, so
// that many cues starting together cost no more than cues spread out.
bool pairs_with(const VideoTemplateTextTrack& candidate, const SlotTimeIndex& main_slots) {
  std::map<std::string_view, std::vector<const VideoTemplateTextSlot*>> by_path;
  for (const VideoTemplateTextSlot& c : candidate.slots) by_path[c.draft_path].push_back(&c);
  for (auto& [path, cues] : by_path) {
    const std::vector<SlotTimeIndex::Entry>* mains = main_slots.entries_of(path);
    if (mains == nullptr) continue;
    std::stable_sort(cues.begin(), cues.end(), [](const auto* a, const auto* b) { return a->start_ms < b->start_ms; });
    std::multiset<std::uint64_t> window;
    std::size_t added = 0;
    std::size_t removed = 0;
    for (const VideoTemplateTextSlot* c : cues) {
      const std::uint64_t low = c->start_ms >= kSecondaryStartWindowMs ? c->start_ms - kSecondaryStartWindowMs : 0;
      const std::uint64_t high = saturating_add(c->start_ms, kSecondaryStartWindowMs);
      for (; added < mains->size() && (*mains)[added].start_ms <= high; ++added) {
        window.insert((*mains)[added].duration_ms);
      }
      for (; removed < added && (*mains)[removed].start_ms < low; ++removed) {
        window.erase(window.find((*mains)[removed].duration_ms));
      }
      if (any_duration_pairs(window, c->duration_ms)) return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t secondary_pairing_tolerance_ms(std::uint64_t main_duration_ms) {
  const std::uint64_t scaled =
      saturating_u64(round_half_away(0.35 * static_cast<double>(main_duration_ms)));
  return std::max(kMinPairingToleranceMs, scaled);
}

std::vector<VideoTemplateTextTrack> select_video_template_subtitle_tracks(
    const std::vector<VideoTemplateTextTrack>& tracks) {
  // The ranking key of each candidate is computed once, not per comparison.
  struct Ranked {
    bool secondary;
    std::size_t slot_count;
    std::uint64_t first_start;
    std::size_t track_index;
    const VideoTemplateTextTrack* track;
  };
  std::vector<Ranked> ranked;
  for (const VideoTemplateTextTrack& track : tracks) {
    if (!has_subtitle_slot(track)) continue;
    std::uint64_t first_start = 0;
    if (!track.slots.empty()) {
      first_start = std::min_element(track.slots.begin(), track.slots.end(),
                                     [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; })
                        ->start_ms;
    }
    ranked.push_back({video_template_track_is_secondary(track), track.slots.size(), first_start,
                      track.track_index, &track});
  }
  if (ranked.empty()) return {};
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tuple(a.secondary, b.slot_count, a.first_start, a.track_index) <
           std::tuple(b.secondary, a.slot_count, b.first_start, b.track_index);
  });
  std::vector<VideoTemplateTextTrack> best;
  best.push_back(*ranked.front().track);
  return best;
}

SubtitleTrackSelection classify_video_template_subtitle_tracks(
    const std::vector<VideoTemplateTextTrack>& text_tracks) {
  SubtitleTrackSelection out;
  out.candidates = subtitle_candidates(text_tracks);
  // Only candidates hold a subtitle slot, so ranking all text tracks picks among them.
  std::vector<VideoTemplateTextTrack> main = select_video_template_subtitle_tracks(text_tracks);
  if (main.empty()) return out;
  out.main_track = std::move(main.front());
  out.leading_title_candidate = take_leading_title(*out.main_track);

  const std::size_t main_index = out.main_track->track_index;
  const SlotTimeIndex main_slots(std::span(&*out.main_track, 1));
  std::set<std::size_t> secondary_indexes;
  for (const VideoTemplateTextTrack* candidate : out.candidates) {
    if (candidate->track_index == main_index) continue;
    if (!video_template_track_is_secondary(*candidate)) continue;
    if (!pairs_with(*candidate, main_slots)) continue;
    out.secondary_tracks.push_back(*candidate);
    secondary_indexes.insert(candidate->track_index);
  }
  for (const VideoTemplateTextTrack* candidate : out.candidates) {
    if (candidate->track_index == main_index || secondary_indexes.contains(candidate->track_index)) continue;
    out.extra_tracks.push_back(*candidate);
  }
  for (const VideoTemplateTextTrack* candidate : out.candidates) {
    out.subtitle_track_indexes.insert(candidate->track_index);
  }
  return out;
}

}  // namespace kanvo::video_template_analysis
