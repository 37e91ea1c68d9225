// Track and segment records; see tracks.h.
#include "draft_reading/tracks.h"

#include <limits>

#include "draft_reading/draft_format.h"

namespace kanvo::draft_reading {

namespace {

Json copy_or(const Json& object, std::string_view key, Json fallback) {
  const Json* v = json_get(object, key);
  return v == nullptr ? fallback : *v;
}

Json segment_record(const Json& segment, std::size_t position, const MaterialIndex& index) {
  const std::string_view material_id = string_field(segment, "material_id");
  Json record = Json::object();
  record["extra_material_refs"] = copy_or(segment, "extra_material_refs", Json::array());
  record["material_bucket"] = index.bucket_of(material_id).value_or(std::string_view());
  record["material_id"] = material_id;
  record["segment_id"] = string_field(segment, "id");
  record["segment_index"] = static_cast<std::uint64_t>(position);
  record["source_timerange"] = copy_or(segment, "source_timerange", nullptr);
  record["target_timerange"] = copy_or(segment, "target_timerange", nullptr);
  record["volume"] = copy_or(segment, "volume", nullptr);
  return record;
}

}  // namespace

Json build_tracks(const Json& main_draft, const MaterialIndex& index) {
  Json tracks = Json::array();
  const auto& elements = draft_tracks(main_draft);
  for (std::size_t t = 0; t < elements.size(); ++t) {
    const Json& track = elements[t];
    Json segments = Json::array();
    const auto& segment_elements = track_segments(track);
    for (std::size_t s = 0; s < segment_elements.size(); ++s) {
      segments.push_back(segment_record(segment_elements[s], s, index));
    }
    Json record = Json::object();
    record["name"] = string_field(track, "name");
    record["segments"] = std::move(segments);
    record["track_id"] = string_field(track, "id");
    record["track_index"] = static_cast<std::uint64_t>(t);
    record["type"] = string_field(track, "type");
    tracks.push_back(std::move(record));
  }
  return tracks;
}

std::optional<SegmentRange> segment_range(const Json& segment) {
  const Json* range = json_obj(segment, "target_timerange");
  if (range == nullptr) return std::nullopt;
  const std::uint64_t start = json_u64(*range, "start").value_or(0);
  const auto duration = json_u64(*range, "duration");
  if (!duration || *duration == 0) return std::nullopt;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = *duration > max - start ? max : start + *duration;
  return SegmentRange{start, end};
}

}  // namespace kanvo::draft_reading
