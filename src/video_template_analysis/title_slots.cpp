// Title candidates, the opening title group and the promotion of nested titles.
#include "video_template_analysis/title_slots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "video_template_analysis/draft_members.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/run_sort.h"
#include "video_template_analysis/template_slots.h"

namespace kanvo::video_template_analysis {

namespace {

constexpr std::uint64_t kOpeningLatestStartMs = 500;
constexpr std::uint64_t kEndToleranceMs = 100;
constexpr std::size_t kMaxTitleGroup = 3;
constexpr std::uint64_t kNestedLatestStartMs = 200;
constexpr std::uint64_t kOccurrenceLatestStartMs = 500;
constexpr std::uint64_t kOccurrenceMinDurationMs = 500;
constexpr std::string_view kNestedReason = "nested_compound";

std::uint64_t end_of(std::uint64_t start, std::uint64_t duration) { return saturating_add(start, duration); }
}  // namespace

std::vector<const VideoTemplateTextSlot*> video_template_title_candidate_refs(
    const std::optional<VideoTemplateTextSlot>& leading_title_candidate,
    const std::vector<VideoTemplateTextTrack>& text_tracks,
    const std::set<std::size_t>& subtitle_track_indexes) {
  std::vector<const VideoTemplateTextSlot*> out;
  if (leading_title_candidate) out.push_back(&*leading_title_candidate);
  for (const VideoTemplateTextTrack& track : text_tracks) {
    if (subtitle_track_indexes.contains(track.track_index)) continue;
    for (const VideoTemplateTextSlot& slot : track.slots) out.push_back(&slot);
  }
  return out;
}

std::vector<VideoTemplateTextSlot> video_template_title_candidates(
    const std::optional<VideoTemplateTextSlot>& leading_title_candidate,
    const std::vector<VideoTemplateTextTrack>& text_tracks,
    const std::set<std::size_t>& subtitle_track_indexes) {
  std::vector<VideoTemplateTextSlot> out;
  for (const VideoTemplateTextSlot* slot :
       video_template_title_candidate_refs(leading_title_candidate, text_tracks, subtitle_track_indexes)) {
    out.push_back(*slot);
  }
  return out;
}

bool TitleSortKey::operator<(const TitleSortKey& other) const {
  // The longer slot first: durations compare the other way round.
  return std::tie(start_ms, y_key, other.duration_ms, track_index, segment_index) <
         std::tie(other.start_ms, other.y_key, duration_ms, other.track_index, other.segment_index);
}

TitleSortKey video_template_title_sort_key(const VideoTemplateTextSlot& slot) {
  const std::int64_t y_key = slot.y ? saturating_i64(round_half_away(*slot.y * 1'000'000.0))
                                    : std::numeric_limits<std::int64_t>::max();
  return {slot.start_ms, y_key, slot.duration_ms, slot.track_index, slot.segment_index};
}

void sort_by_title_key(std::vector<VideoTemplateTextSlot>& slots) {
  std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
    return video_template_title_sort_key(a) < video_template_title_sort_key(b);
  });
}

std::vector<VideoTemplateTextSlot> select_video_template_opening_title_group(
    const std::vector<VideoTemplateTextSlot>& candidates) {
  std::vector<const VideoTemplateTextSlot*> refs;
  refs.reserve(candidates.size());
  for (const VideoTemplateTextSlot& slot : candidates) refs.push_back(&slot);
  return select_video_template_opening_title_group(std::span<const VideoTemplateTextSlot* const>(refs));
}

std::vector<VideoTemplateTextSlot> select_video_template_opening_title_group(
    std::span<const VideoTemplateTextSlot* const> candidates) {
  std::vector<const VideoTemplateTextSlot*> kept;
  for (const VideoTemplateTextSlot* slot : candidates) {
    if (slot->start_ms <= kOpeningLatestStartMs && slot->duration_ms != 0) kept.push_back(slot);
  }
  // Each kept slot's end and draft (as the rank of its path), read once: the sort below would
  // otherwise compare paths as text at every step.
  std::vector<std::uint64_t> ends(kept.size());
  std::vector<std::size_t> drafts(kept.size());
  {
    // Numbered as first seen (neighbours mostly share a draft), then renumbered by path.
    std::unordered_map<std::string_view, std::size_t> seen;
    std::vector<std::string_view> paths;
    std::string_view last;
    std::size_t last_number = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      ends[k] = end_of(kept[k]->start_ms, kept[k]->duration_ms);
      const std::string_view path = kept[k]->draft_path;
      if (paths.empty() || path != last) {
        const auto [it, added] = seen.try_emplace(path, paths.size());
        if (added) paths.push_back(path);
        last = path;
        last_number = it->second;
      }
      drafts[k] = last_number;
    }
    std::vector<std::size_t> by_path(paths.size());
    for (std::size_t n = 0; n < by_path.size(); ++n) by_path[n] = n;
    std::sort(by_path.begin(), by_path.end(), [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
    std::vector<std::size_t> rank(paths.size());
    for (std::size_t r = 0; r < by_path.size(); ++r) rank[by_path[r]] = r;
    for (std::size_t& draft : drafts) draft = rank[draft];
  }

  // A group is every kept slot of the anchor's draft ending within the tolerance of the
  // anchor's end. Ordered by draft and end, those are neighbours of the anchor, so each anchor
  // looks at no more than a group and one past it on either side (many candidates ending
  // together would otherwise make this grow with the square of their number).
  std::vector<std::size_t> by_end(kept.size());
  {
    // Sorted as whole keys side by side rather than through indexes into three arrays.
    struct Key {
      std::size_t draft;
      std::uint64_t end;
      std::size_t k;
    };
    std::vector<Key> keys(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) keys[k] = {drafts[k], ends[k], k};
    sort_by_runs(keys, [](const Key& a, const Key& b) {
      if (a.draft != b.draft) return a.draft < b.draft;
      if (a.end != b.end) return a.end < b.end;
      return a.k < b.k;
    });
    for (std::size_t r = 0; r < keys.size(); ++r) by_end[r] = keys[r].k;
  }
  std::vector<std::size_t> rank(kept.size());
  for (std::size_t r = 0; r < by_end.size(); ++r) rank[by_end[r]] = r;
  const auto joins = [&](std::size_t anchor, std::size_t other) {
    return drafts[other] == drafts[anchor] && abs_diff(ends[other], ends[anchor]) <= kEndToleranceMs;
  };

  // Each kept slot's share of a group's score, read once.
  std::vector<std::size_t> lines(kept.size());
  std::vector<std::uint64_t> chars(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    lines[k] = kept[k]->text.find('\n') != std::string::npos ? 1 : 0;
    chars[k] = visible_char_count(kept[k]->text);
  }

  // The score does not depend on the members' order, so only the winner is copied and sorted.
  using Score = std::tuple<std::size_t, std::size_t, std::uint64_t, std::uint64_t>;
  Score best_score{0, 0, 0, 0};
  std::vector<std::size_t> best_members;
  std::vector<std::size_t> members;
  for (std::size_t anchor = 0; anchor < kept.size(); ++anchor) {
    members.assign(1, anchor);
    const std::size_t at = rank[anchor];
    for (std::size_t r = at; r > 0 && members.size() <= kMaxTitleGroup && joins(anchor, by_end[r - 1]); --r) {
      members.push_back(by_end[r - 1]);
    }
    for (std::size_t r = at + 1; r < by_end.size() && members.size() <= kMaxTitleGroup && joins(anchor, by_end[r]);
         ++r) {
      members.push_back(by_end[r]);
    }
    if (members.size() > kMaxTitleGroup) continue;
    Score score{members.size(), 0, 0, 0};
    for (const std::size_t m : members) {
      std::get<1>(score) += lines[m];
      std::get<2>(score) = saturating_add(std::get<2>(score), chars[m]);
      std::get<3>(score) = std::max(std::get<3>(score), kept[m]->duration_ms);
    }
    if (score > best_score) {
      best_score = score;
      best_members = members;
    }
  }
  // Candidate order first, so the stable sort breaks equal keys as the candidates come.
  std::sort(best_members.begin(), best_members.end());
  std::vector<VideoTemplateTextSlot> best;
  best.reserve(best_members.size());
  for (const std::size_t m : best_members) best.push_back(*kept[m]);
  if (best.size() >= 2) sort_by_title_key(best);
  return best;
}

Json video_title_slot_json(std::size_t index, const VideoTemplateTextSlot& slot) {
  return text_slot_json(index, slot);
}

namespace {

// The earliest opening placement of every id the main draft's segments name in
// extra_material_refs, in one walk of the segments. Held flat (open addressing, a power of two
// at least twice the count): a draft can name hundreds of thousands of references, and a node
// per id costs more than the look-up itself.
class OpeningOccurrences {
 public:
  void note(std::string_view id, const NestedDraftOccurrence& occurrence) {
    if (2 * (count_ + 1) > entries_.size()) grow();
    const std::size_t hash = id_hash(id);
    Entry& entry = slot_of(entries_, hash, id);
    if (entry.id.data() == nullptr) {
      entry = {hash, id, occurrence};
      ++count_;
    } else if (occurrence.start_ms < entry.occurrence.start_ms) {
      entry.occurrence = occurrence;
    }
  }
  std::optional<NestedDraftOccurrence> find(std::string_view id) const {
    if (count_ == 0) return std::nullopt;
    const Entry& entry = slot_of(entries_, id_hash(id), id);
    if (entry.id.data() == nullptr) return std::nullopt;
    return entry.occurrence;
  }

 private:
  struct Entry {
    std::size_t hash = 0;
    std::string_view id;  // no data: free (ids point into the draft, never at nullptr)
    NestedDraftOccurrence occurrence;
  };
  // The entry holding `id`, else the free one where it would go.
  template <class Entries>
  static auto slot_of(Entries& entries, std::size_t hash, std::string_view id) -> decltype(entries[0]) {
    const std::size_t mask = entries.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      auto& entry = entries[at];
      if (entry.id.data() == nullptr || (entry.hash == hash && same_id(entry.id, id))) return entry;
    }
  }
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(std::max<std::size_t>(16, 2 * old.size()), Entry{});
    for (const Entry& entry : old) {
      if (entry.id.data() != nullptr) slot_of(entries_, entry.hash, entry.id) = entry;
    }
  }
  std::vector<Entry> entries_;
  std::size_t count_ = 0;
};

OpeningOccurrences opening_occurrences(const Json& main_draft) {
  OpeningOccurrences best;
  for (const Json& track : draft_reading::draft_tracks(main_draft)) {
    for (const Json& segment : draft_reading::track_segments(track)) {
      const DraftMembers members = draft_members(segment);
      const Json* refs = members.extra_material_refs;
      if (refs == nullptr || !refs->is_array() || refs->empty()) continue;
      if (members.target_timerange == nullptr) continue;
      const TimeRangeMs range = time_range_ms(members.target_timerange);
      const NestedDraftOccurrence occurrence{range.start_ms, range.duration_ms};
      if (occurrence.start_ms > kOccurrenceLatestStartMs) continue;
      if (occurrence.duration_ms < kOccurrenceMinDurationMs) continue;
      for (const Json& ref : *refs->get_ptr<const Json::array_t*>()) {
        if (const std::string* id = text_of(&ref)) best.note(*id, occurrence);
      }
    }
  }
  return best;
}

std::optional<NestedDraftOccurrence> find_occurrence(const OpeningOccurrences& occurrences, std::string_view id) {
  return occurrences.find(id);
}

}  // namespace

std::optional<NestedDraftOccurrence> nested_draft_opening_occurrence(const Json& main_draft,
                                                                     std::string_view nested_draft_id) {
  return find_occurrence(opening_occurrences(main_draft), nested_draft_id);
}

namespace {

// N of "root.drafts[N]": decimal digits within 64 bits, optionally after one plus sign.
std::optional<std::uint64_t> nested_draft_position(std::string_view path) {
  constexpr std::string_view kPrefix = "root.drafts[";
  if (!path.starts_with(kPrefix) || !path.ends_with("]")) return std::nullopt;
  std::string_view digits = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The id of entry N of the root's materials.drafts, when it is a text.
std::optional<std::string_view> nested_draft_id(const Json& root_draft, std::uint64_t position) {
  const Json* drafts = draft_reading::draft_bucket(root_draft, "drafts");
  if (drafts == nullptr || position >= drafts->size()) return std::nullopt;
  return json_str((*drafts)[static_cast<std::size_t>(position)], "id");
}

struct NestedTitleGroup {
  std::string_view path;
  std::vector<std::size_t> members;  // positions in the text-slot list
  NestedDraftOccurrence occurrence;
};

struct MemberTiming {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
};

// `timing(m)` gives the timing of the record at position m.
template <class Timing>
std::optional<NestedTitleGroup> nested_title_group(const Json& root_draft, const Json& main_draft,
                                                   std::string_view path,
                                                   const std::vector<std::size_t>& members, const Timing& timing,
                                                   std::optional<OpeningOccurrences>& occurrences) {
  if (members.empty() || members.size() > kMaxTitleGroup) return std::nullopt;
  std::uint64_t first_start = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_end = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_end = 0;
  for (const std::size_t m : members) {
    const MemberTiming t = timing(m);
    const std::uint64_t end = end_of(t.start_ms, t.duration_ms);
    first_start = std::min(first_start, t.start_ms);
    min_end = std::min(min_end, end);
    max_end = std::max(max_end, end);
  }
  if (first_start > kNestedLatestStartMs) return std::nullopt;
  if (max_end - min_end > kEndToleranceMs) return std::nullopt;
  const auto position = nested_draft_position(path);
  if (!position) return std::nullopt;
  const auto id = nested_draft_id(root_draft, *position);
  if (!id) return std::nullopt;
  if (!occurrences) occurrences = opening_occurrences(main_draft);
  const auto occurrence = find_occurrence(*occurrences, *id);
  if (!occurrence) return std::nullopt;
  return NestedTitleGroup{path, members, *occurrence};
}

// The group to promote among the nested_compound records, by path (ascending).
template <class Timing>
std::optional<NestedTitleGroup> choose_nested_title_group(
    const Json& root_draft, const Json& main_draft,
    const std::map<std::string_view, std::vector<std::size_t>>& by_path, const Timing& timing) {
  std::vector<NestedTitleGroup> groups;
  // Walked once, and only when some group gets as far as asking.
  std::optional<OpeningOccurrences> occurrences;
  for (const auto& [path, members] : by_path) {
    if (auto group = nested_title_group(root_draft, main_draft, path, members, timing, occurrences)) {
      groups.push_back(std::move(*group));
    }
  }
  if (groups.empty()) return std::nullopt;
  // Paths already ascend (map order); the stable sort keeps that as the last tie-break.
  std::stable_sort(groups.begin(), groups.end(), [](const NestedTitleGroup& a, const NestedTitleGroup& b) {
    return std::tie(b.occurrence.duration_ms, a.occurrence.start_ms) <
           std::tie(a.occurrence.duration_ms, b.occurrence.start_ms);
  });
  return std::move(groups.front());
}

// A promoted member's timing on the main timeline: shifted by the clip's start and cut at its
// end, at least one millisecond.
MemberTiming promoted_timing(const MemberTiming& own, const NestedDraftOccurrence& occurrence) {
  const std::uint64_t left = occurrence.duration_ms > own.start_ms ? occurrence.duration_ms - own.start_ms : 0;
  return {saturating_add(own.start_ms, occurrence.start_ms), std::max<std::uint64_t>(left, 1)};
}

// Moves the chosen members out of `records` (keeping the others' order) into the result.
template <class Record>
std::vector<Record> take_members(std::vector<Record>& records, const std::vector<std::size_t>& members) {
  std::vector<Record> taken;
  std::vector<Record> remaining;
  remaining.reserve(records.size());
  std::size_t next_member = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (next_member < members.size() && members[next_member] == i) {
      ++next_member;
      taken.push_back(std::move(records[i]));
    } else {
      remaining.push_back(std::move(records[i]));
    }
  }
  records = std::move(remaining);
  return taken;
}

}  // namespace

void promote_opening_nested_title_slots(const Json& root_draft, const Json& main_draft,
                                        std::vector<Json>& title_slots, std::vector<Json>& text_slots) {
  if (!title_slots.empty()) return;
  std::map<std::string_view, std::vector<std::size_t>> by_path;
  for (std::size_t i = 0; i < text_slots.size(); ++i) {
    if (json_str(text_slots[i], "exclude_reason") != kNestedReason) continue;
    by_path[json_str(text_slots[i], "draft_path").value_or("")].push_back(i);
  }
  const auto chosen = choose_nested_title_group(root_draft, main_draft, by_path, [&](std::size_t m) {
    return MemberTiming{read_integer_member(text_slots[m], "start_ms"),
                        read_integer_member(text_slots[m], "duration_ms")};
  });
  if (!chosen) return;
  for (Json& record : take_members(text_slots, chosen->members)) {
    const MemberTiming timing = promoted_timing(
        {read_integer_member(record, "start_ms"), read_integer_member(record, "duration_ms")}, chosen->occurrence);
    record["start_ms"] = timing.start_ms;
    record["duration_ms"] = timing.duration_ms;
    record["enabled"] = true;
    record["nested_compound_title"] = true;
    record.erase("exclude_reason");
    title_slots.push_back(std::move(record));
  }
  sort_by_slot_key(title_slots);
}

std::vector<TextSlotRecord> promote_opening_nested_title_records(const Json& root_draft, const Json& main_draft,
                                                                 TemplateSlotRecords& records) {
  std::map<std::string_view, std::vector<std::size_t>> by_path;
  for (std::size_t i = 0; i < records.text.size(); ++i) {
    const SlotDraft& at = records.drafts[records.text[i].draft];
    if (at.reason == kNestedReason) by_path[at.path].push_back(i);
  }
  const auto chosen = choose_nested_title_group(root_draft, main_draft, by_path, [&](std::size_t m) {
    return MemberTiming{records.text[m].start_ms, records.text[m].duration_ms};
  });
  if (!chosen) return {};
  std::vector<TextSlotRecord> titles = take_members(records.text, chosen->members);
  for (TextSlotRecord& title : titles) {
    const MemberTiming timing = promoted_timing({title.start_ms, title.duration_ms}, chosen->occurrence);
    title.start_ms = timing.start_ms;
    title.duration_ms = timing.duration_ms;
    title.nested_title = true;
  }
  std::vector<TextSlotRecord> sorted;
  sorted.reserve(titles.size());
  for (const std::size_t i : slot_record_order(titles)) sorted.push_back(std::move(titles[i]));
  return sorted;
}

}  // namespace kanvo::video_template_analysis
