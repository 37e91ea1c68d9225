// The shared readers of JianyingPro drafts for template analysis (material index, text of a
// text material, vertical position, visible length) and the template slot collector, which
// lists the text and media segments of a draft and its nested compound drafts that a caller
// did not keep. Hot templates and the preset library use the same readers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "video_template_analysis/draft_members.h"
#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis {

// Materials by their `id` exactly as written. Entries point into the parsed draft: the draft
// must outlive the map and stay unchanged while it is used.
using MaterialMap = std::unordered_map<std::string_view, const Json*>;

// Indexes an array of materials (normally a bucket such as `materials.texts`): every element
// whose `id` is a text not blank after trimming, stored under its untrimmed id; a later
// element replaces an earlier one. Anything but an array gives an empty map.
MaterialMap material_map(const Json* materials);

// The same index held flat, for the analysis's own walks over every segment of large drafts:
// one array probed in place instead of a node per material, the ids copied side by side so
// that a look-up does not reach into the draft. Built from several buckets, a later one's
// entries replace an earlier one's.
class MaterialIndex {
 public:
  MaterialIndex() = default;
  explicit MaterialIndex(std::initializer_list<const Json*> buckets);
  const Json* find(std::string_view id) const;
  bool empty() const { return count_ == 0; }

 private:
  struct Entry {
    std::size_t hash = 0;
    std::size_t id_at = 0;  // in ids_: the id's length (a std::size_t as it is in memory), then the id
    const Json* material = nullptr;
  };
  std::string_view id_of(const Entry& entry) const {
    std::size_t size = 0;
    std::memcpy(&size, ids_.data() + entry.id_at, sizeof size);
    return {ids_.data() + entry.id_at + sizeof size, size};
  }
  std::vector<Entry> entries_;  // open addressing, a power of two at least 1.5 times the count
  std::string ids_;
  std::size_t count_ = 0;
};

// The displayed text of a text material: `text` of its `content` JSON; the words of a `content`
// that older editors wrote as markup (it opens with a tag), read by draft_reading's
// strip_markup; else the `content` text itself; without a text `content`,
// `translate_original_text` (when present) or `name`, trimmed.
std::string text_material_value(const Json& material);

// The vertical position of a segment or material: the first present of clip.transform.y,
// transform.y, transform.position.y, position.y, y, offset_y and fixed_y decides.
std::optional<double> video_template_slot_y(const Json& value);
// The same from the members already found.
std::optional<double> video_template_slot_y(const DraftMembers& members);

// Visible length: non-white-space characters, ASCII weighing one half and others one.
std::uint64_t visible_char_count(std::string_view text);

// A proposed length range for a replacement text, such as "9-10字" ("8-12字" for no text).
std::string suggest_chars(std::string_view text);
// The same for a text of visible length `visible`.
std::string suggest_chars_for_length(std::uint64_t visible);

// "{draft_path}|{track_index}|{segment_index}|{material_id}" of a slot record.
std::string slot_key_value(const Json& record);

// (start_ms, track_index, segment_index) of a slot record, the order callers sort lists by.
using SlotSortKey = std::array<std::uint64_t, 3>;
SlotSortKey slot_sort_key(const Json& record);
// Sorts records stably by slot_sort_key, each record's key read once.
void sort_by_slot_key(std::vector<Json>& records);

using SlotKeySet = std::unordered_set<std::string>;

// A draft the slot collector visited: its path and why its slots are listed.
struct SlotDraft {
  std::string path;
  std::string_view reason;
  bool plain = false;  // path and reason are plain ASCII with nothing to escape (checked once)
};

// The collector's findings before they become records, so that a caller can sort, promote and
// number them and write each record once. Views point into the parsed draft, which must outlive
// them.
struct TextSlotRecord {
  std::size_t draft = 0;  // in TemplateSlotRecords::drafts
  std::string material_id;
  std::size_t track_index = 0;
  std::size_t segment_index = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string material_type;
  std::string text;
  std::optional<double> y;
  bool nested_title = false;  // promoted to a title: enabled, without an exclude reason
};

struct MediaSlotRecord {
  std::size_t draft = 0;
  std::string_view material_id;
  std::size_t track_index = 0;
  std::size_t segment_index = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string_view material_type;  // as written; "video" when absent
  std::string_view material_name;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct TemplateSlotRecords {
  std::vector<SlotDraft> drafts;
  std::vector<TextSlotRecord> text;
  std::vector<MediaSlotRecord> media;
};

// Text slots one draft already had read (the analysis's main draft, tracks ascending by index):
// the collector takes a segment's reading from here, moving its strings out, instead of reading
// the segment again.
struct KnownTextSlots {
  const Json* draft = nullptr;
  std::vector<VideoTemplateTextTrack>* tracks = nullptr;
};

// The findings of collect_all_template_slots, in the same order.
TemplateSlotRecords collect_template_slot_records(const Json& draft, std::string_view draft_path,
                                                  const SlotKeySet& kept_keys, std::string_view exclude_reason,
                                                  KnownTextSlots known = {});

// The record of a finding (taken by value: its strings move into the record); `index` (when
// set) and `enabled` as mark_slot_list would set them.
struct RecordMarks {
  std::optional<std::size_t> index;
  bool enabled = false;
};
Json slot_record_json(TextSlotRecord record, const TemplateSlotRecords& records, const RecordMarks& marks);
Json slot_record_json(const MediaSlotRecord& record, const TemplateSlotRecords& records, const RecordMarks& marks);
// The same record appended as compact text (as to_compact would write slot_record_json's), for
// records that are only written: a record costs its text instead of a map of sixteen members.
void append_slot_record_text(std::string& out, const TextSlotRecord& record, const TemplateSlotRecords& records,
                             const RecordMarks& marks);
void append_slot_record_text(std::string& out, const MediaSlotRecord& record, const TemplateSlotRecords& records,
                             const RecordMarks& marks);

// Positions of the findings in sort_by_slot_key's order.
template <class Record>
std::vector<std::size_t> slot_record_order(const std::vector<Record>& records) {
  using Keyed = std::pair<SlotSortKey, std::size_t>;
  const auto before = [](const Keyed& a, const Keyed& b) {
    // Spelled out: the array's three-way comparison costs several times as much.
    if (a.first[0] != b.first[0]) return a.first[0] < b.first[0];
    if (a.first[1] != b.first[1]) return a.first[1] < b.first[1];
    if (a.first[2] != b.first[2]) return a.first[2] < b.first[2];
    return a.second < b.second;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(records.size());
  bool in_order = true;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    keyed.push_back({SlotSortKey{r.start_ms, r.track_index, r.segment_index}, i});
    if (i > 0 && in_order && before(keyed[i], keyed[i - 1])) in_order = false;
  }
  // Findings often come in this order already.
  if (!in_order) std::sort(keyed.begin(), keyed.end(), before);
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& [key, i] : keyed) order.push_back(i);
  return order;
}

// Appends a slot record for every text segment (with non-blank text) and media segment of
// `draft` whose key is not in `kept_keys`, then does the same for every nested compound
// draft, depth first, with the reason "nested_compound". A draft without `materials` adds
// nothing, not even from its nested drafts. Walks with its own stack, so any nesting the
// JSON reader accepts is safe.
void collect_all_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                std::vector<Json>& media_slots, std::string_view draft_path,
                                const SlotKeySet& kept_keys, std::string_view exclude_reason);

}  // namespace kanvo::video_template_analysis
