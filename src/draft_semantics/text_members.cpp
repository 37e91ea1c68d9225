// Semantic text members of a draft and the bucket accessor shared with the catalog.
#include "draft_semantics/text_members.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"
#include "draft_semantics/draft_values.h"
#include "base/json_kept.h"
#include "base/text.h"

namespace kanvo::draft_semantics {

namespace {

struct Occurrence {
  std::uint64_t start = 0;
  std::size_t track_index = 0;
  std::size_t segment_index = 0;
  // The tuple holds references to this object's fields, so it is good only for comparing while the
  // occurrence is alive. Start decides first: start 0 on track 1 comes before start 500 on track
  // 0.
  auto key() const { return std::tie(start, track_index, segment_index); }
};

// `first` stays empty for a material no segment names. `collection_number` keeps the place in
// which the material was collected, which the sort needs as its last tie-breaker.
struct Candidate {
  std::string_view id;
  const char* kind = "";
  std::string text;
  std::optional<Occurrence> first;
  std::size_t collection_number = 0;
};

// First occurrence of every id a segment names, by its own id or among its extra references.
// Walking in track and segment order, a later segment replaces only a strictly earlier start.
template <class J>
std::unordered_map<std::string_view, Occurrence> first_occurrences(const J& draft) {
  // The keys are views of strings in the draft, so the map must not outlive it.
  std::unordered_map<std::string_view, Occurrence> first;
  const auto& tracks = draft_reading::draft_tracks(draft);
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    const auto& segments = draft_reading::track_segments(tracks[ti]);
    for (std::size_t si = 0; si < segments.size(); ++si) {
      const J& segment = segments[si];
      const Occurrence here{time_or_zero(json_obj(segment, "target_timerange"), "start"), ti, si};
      const auto note = [&](std::string_view id) {
        // try_emplace: an id met before costs no node.
        const auto [it, inserted] = first.try_emplace(id, here);
        // On equal starts the entry met first stays, which is the lower track and then the lower
        // segment. An id seen at 5000 on track 0 and at 2000 on track 1 ends up with track 1.
        if (!inserted && here.start < it->second.start) it->second = here;
      };
      if (const auto material_id = json_str(segment, "material_id")) note(*material_id);
      for (const J& ref : draft_reading::array_member(segment, "extra_material_refs")) {
        if (ref.is_string()) note(json_text(ref));
      }
    }
  }
  return first;
}

// `text` is consulted only when there is no `content` member at all; a content that is present but
// empty does not fall back to it.
template <class J>
std::string plain_text(const J& material) {
  const J* source_value = json_get(material, "content");
  if (source_value == nullptr) source_value = json_get(material, "text");
  const std::string_view source = source_value != nullptr ? json_text(*source_value) : std::string_view();
  const std::string_view trimmed = trim_unicode(source);
  // Only a source that begins with a brace is tried as JSON. If it doesn't parse, or has no string
  // `text`, the untrimmed source goes through the markup stripping below instead.
  if (!trimmed.empty() && trimmed.front() == '{') {
    // Only its "text" is read: the rest of the content is checked, not built.
    constexpr std::string_view kText[] = {"text"};
    if (const auto parsed = parse_json_members(trimmed, kText)) {
      if (const auto text = json_str(*parsed, "text")) return std::string(trim_unicode(*text));
    }
  }
  return draft_reading::strip_markup(source);
}

// The sample sets its own limits: a text counted as 8 characters gives 8 for `sample_chars` and
// for both maximums. `slot_index` is the position after sorting, not the one in the draft's
// arrays.
Json member_record(const Candidate& candidate, std::size_t slot_index) {
  const double chars = draft_reading::subtitle_char_count(candidate.text);
  Json lines = Json::array();
  for (const double line : draft_reading::subtitle_line_char_counts(candidate.text)) lines.push_back(line);

  Json member = Json::object();
  member["material_id"] = std::string(candidate.id);
  member["kind"] = candidate.kind;
  member["sample_text"] = candidate.text;
  member["sample_chars"] = chars;
  member["recommended_max_chars"] = chars;
  member["max_chars"] = chars;
  member["line_max_chars"] = std::move(lines);
  member["display_name"] = candidate.text.empty() ? std::string("可替换文字") : candidate.text;
  member["slot_index"] = static_cast<std::uint64_t>(slot_index);
  // Whole division drops the remainder, so 1234567 becomes 1234. A material that is never shown
  // gets null, which keeps it apart from one shown at 0.
  member["start_offset_ms"] =
      candidate.first ? Json(candidate.first->start / 1000) : Json();
  return member;
}

}  // namespace

template <class J>
std::span<const J> draft_materials(const J& draft, std::string_view bucket) {
  return draft_reading::array_or_empty(draft_reading::draft_bucket(draft, bucket));
}

// Collects the materials, looks up where each is first used, sorts, and only then numbers the
// records. Candidates hold views of the draft's ids; the records copy them, so the result does not
// depend on the draft.
template <class J>
Json semantic_text_members(const J& draft) {
  std::vector<Candidate> candidates;
  for (const auto& [bucket, kind] : {std::pair{"texts", "text"}, std::pair{"text_templates", "text_template"}}) {
    for (const J& material : draft_materials(draft, bucket)) {
      const auto id = json_str(material, "id");
      // Without an id no segment could refer to the material.
      if (!id || id->empty()) continue;
      // The size before the insertion serves as the running number, counted across both buckets,
      // so each `texts` entry ranks below every `text_templates` one.
      candidates.push_back({*id, kind, plain_text(material), std::nullopt, candidates.size()});
    }
  }

  const auto occurrences = first_occurrences(draft);
  for (Candidate& candidate : candidates) {
    if (const auto it = occurrences.find(candidate.id); it != occurrences.end()) {
      candidate.first = it->second;
    }
  }
  // Two materials can share one occurrence when a single segment names both, one as its material
  // and one as an extra reference. These, and the unused ones, keep the order of collection.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    if (a.first && a.first->key() != b.first->key()) return a.first->key() < b.first->key();
    return a.collection_number < b.collection_number;
  });

  Json members = Json::array();
  for (std::size_t i = 0; i < candidates.size(); ++i) members.push_back(member_record(candidates[i], i));
  return members;
}

template std::span<const Json> draft_materials(const Json&, std::string_view);
template std::span<const LeanValue> draft_materials(const LeanValue&, std::string_view);
template Json semantic_text_members(const Json&);
template Json semantic_text_members(const LeanValue&);

}  // namespace kanvo::draft_semantics
