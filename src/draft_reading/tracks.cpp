// Track and segment records; see tracks.h.
#include "draft_reading/tracks.h"

#include <algorithm>
#include <limits>
#include <span>

#include "draft_reading/draft_format.h"

namespace kanvo::draft_reading {

namespace {

// The member's value, or `fallback` (compact text) where there is none.
template <class J>
void append_member(std::string& out, const J& object, std::string_view key, std::string_view fallback) {
  // The fallback covers an absent member alone. A member that is there is copied as its own
  // compact text, whatever its type, so a mistyped time range still shows up in the manifest as it
  // stood in the draft.
  if (const J* v = json_get(object, key)) {
    append_value(out, *v);
  } else {
    out += fallback;
  }
}

// Appends one segment as a JSON object written by hand. The keys have to stay in ascending order
// to match what to_compact would write, so a new member belongs at its alphabetical place and not
// at the end.
template <class J>
void append_segment(std::string& out, const J& segment, std::size_t position, const BasicMaterialIndex<J>& index) {
  const std::string_view material_id = string_field(segment, "material_id");
  out += R"({"extra_material_refs":)";
  append_member(out, segment, "extra_material_refs", "[]");
  out += R"(,"material_bucket":)";
  // An id the index has no bucket for is written as "", and the record is kept.
  append_json_string(out, index.bucket_of(material_id).value_or(std::string_view()));
  out += R"(,"material_id":)";
  append_json_string(out, material_id);
  out += R"(,"segment_id":)";
  append_json_string(out, string_field(segment, "id"));
  out += R"(,"segment_index":)";
  // The position counts every element of the segment list, so it agrees with the `segment_index`
  // that build_slots gives to its slots.
  append_unsigned(out, position);
  out += R"(,"source_timerange":)";
  append_member(out, segment, "source_timerange", "null");
  out += R"(,"target_timerange":)";
  append_member(out, segment, "target_timerange", "null");
  out += R"(,"volume":)";
  append_member(out, segment, "volume", "null");
  out += '}';
}

}  // namespace

template <class J>
std::string build_tracks_text(const J& main_draft, const BasicMaterialIndex<J>& index) {
  const std::span<const J> elements = draft_tracks(main_draft);
  // A segment's record is about 300 bytes: room for all of them, so that the text is not
  // copied and paged in again as it grows (pages never written cost nothing).
  std::size_t segment_count = 0;
  for (const J& track : elements) segment_count += track_segments(track).size();
  std::string out;
  // 512 bytes a segment leaves room for the track members too, and the 2 is for the outer
  // brackets: 1,000 segments reserve 512,002 bytes. Beyond 2^19 segments the string simply grows
  // as needed.
  out.reserve(std::min(segment_count, std::size_t{1} << 19) * 512 + 2);  // at most 256 MiB
  out += '[';
  for (std::size_t t = 0; t < elements.size(); ++t) {
    const J& track = elements[t];
    if (t > 0) out += ',';
    out += R"({"name":)";
    append_json_string(out, string_field(track, "name"));
    out += R"(,"segments":[)";
    const std::span<const J> segment_elements = track_segments(track);
    for (std::size_t s = 0; s < segment_elements.size(); ++s) {
      if (s > 0) out += ',';
      append_segment(out, segment_elements[s], s, index);
    }
    out += R"(],"track_id":)";
    append_json_string(out, string_field(track, "id"));
    out += R"(,"track_index":)";
    append_unsigned(out, t);
    out += R"(,"type":)";
    append_json_string(out, string_field(track, "type"));
    out += '}';
  }
  out += ']';
  return out;
}

template <class J>
std::optional<SegmentRange> segment_range(const J& segment) {
  const J* range = json_obj(segment, "target_timerange");
  if (range == nullptr) return std::nullopt;
  // A missing start counts as 0, so a range with only a duration of 5 becomes 0 to 5.
  const std::uint64_t start = json_u64(*range, "start").value_or(0);
  const auto duration = json_u64(*range, "duration");
  if (!duration || *duration == 0) return std::nullopt;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compared by subtraction because start + duration could wrap round to a small end. With start =
  // max - 10 and duration = 20, 20 > 10 holds and the end becomes max.
  const std::uint64_t end = *duration > max - start ? max : start + *duration;
  return SegmentRange{start, end};
}

// The template bodies live in this .cpp, so other files can link against these two value types
// alone; a third type needs its own lines here.
template std::string build_tracks_text(const Json&, const BasicMaterialIndex<Json>&);
template std::string build_tracks_text(const LeanValue&, const BasicMaterialIndex<LeanValue>&);
template std::optional<SegmentRange> segment_range(const Json&);
template std::optional<SegmentRange> segment_range(const LeanValue&);

}  // namespace kanvo::draft_reading
