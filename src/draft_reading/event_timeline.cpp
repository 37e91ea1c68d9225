// Event timeline; see event_timeline.h.
#include "draft_reading/event_timeline.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "draft_reading/asset_catalog.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"

namespace kanvo::draft_reading {

namespace {

bool is_attachable_bucket(std::string_view bucket) {
  for (std::string_view b : {"masks", "beats", "effects", "stickers", "transitions", "common_mask",
                             "audio_fades", "video_effects", "audio_effects"}) {
    if (bucket == b) return true;
  }
  return false;
}

bool is_audio_kind(std::string_view kind) {
  return kind == "bgm" || kind == "audio" || kind == "sound_effect";
}

bool is_visual_kind(std::string_view kind) {
  return kind == "text_template" || kind == "effect" || kind == "sticker" || kind == "video_effect";
}

Json member_or(const Json* object, std::string_view key, double fallback) {
  const Json* v = object == nullptr ? nullptr : json_get(*object, key);
  return v == nullptr ? Json(fallback) : *v;
}

Json transform_of(const Json& segment) {
  const Json* clip = json_obj(segment, "clip");
  const Json* transform = clip == nullptr ? nullptr : json_obj(*clip, "transform");
  const Json* scale = clip == nullptr ? nullptr : json_obj(*clip, "scale");
  Json out = Json::object();
  out["alpha"] = member_or(clip, "alpha", 1.0);
  out["rotation"] = member_or(clip, "rotation", 0.0);
  out["scale_x"] = member_or(scale, "x", 1.0);
  out["scale_y"] = member_or(scale, "y", 1.0);
  out["x"] = member_or(transform, "x", 0.0);
  out["y"] = member_or(transform, "y", 0.0);
  return out;
}

struct Placement {
  std::size_t track;
  std::size_t segment;
  const Json* value;
};

class EventWriter {
 public:
  EventWriter(const MaterialIndex& index, std::string_view slug) : index_(index), slug_(slug) {}

  void begin_segment() { segment_refs_.clear(); }

  void emit(std::string_view kind, std::string_view id, const Placement& at, Json deps) {
    std::string event_id = fmt::format("{}:{}:{}:{}", kind, at.track, at.segment, id);
    std::string event_ref = "event:" + event_id;
    if (!segment_refs_.insert(event_ref).second) return;
    Json editable = Json::array();
    for (const Json& dep : deps) {
      if (dep.is_string() && index_.bucket_of(dep.get_ref<const std::string&>()) == "texts") {
        editable.push_back(dep);
      }
    }
    Json event = Json::object();
    event["event_id"] = std::move(event_id);
    event["event_ref"] = std::move(event_ref);
    event["kind"] = kind;
    event["asset_ref"] = fmt::format("{}:{}:{}", kind, slug_, id);
    event["asset_material_id"] = id;
    event["track_index"] = static_cast<std::uint64_t>(at.track);
    event["segment_index"] = static_cast<std::uint64_t>(at.segment);
    event["segment_id"] = string_field(*at.value, "id");
    const Json* range = json_get(*at.value, "target_timerange");
    event["target_timerange"] = range == nullptr ? Json(nullptr) : *range;
    event["dependency_ids"] = std::move(deps);
    event["editable_text_material_ids"] = std::move(editable);
    event["enabled"] = true;
    if (is_audio_kind(kind)) {
      const Json* volume = json_get(*at.value, "volume");
      event["volume"] = volume == nullptr ? Json(1.0) : *volume;
      event["original_volume"] = event["volume"];
    }
    if (is_visual_kind(kind)) event["transform"] = transform_of(*at.value);
    events_.push_back(std::move(event));
  }

  Json take() { return std::move(events_); }

 private:
  const MaterialIndex& index_;
  std::string_view slug_;
  std::unordered_set<std::string> segment_refs_;
  Json events_ = Json::array();
};

Json texts_array(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

}  // namespace

Json build_events(const Json& root, const MaterialIndex& index, std::string_view slug) {
  const Json* tracks = json_arr(root, "tracks");
  if (tracks == nullptr || index.empty()) return Json::array();

  const MaterialPlacements placements = material_placements(root);
  // A material placed on many segments has the same dependencies on each.
  std::unordered_map<std::string_view, std::vector<std::string>> deps_cache;
  const auto deps_of = [&](std::string_view id) -> const std::vector<std::string>& {
    auto it = deps_cache.find(id);
    if (it == deps_cache.end()) {
      it = deps_cache.emplace(id, dependency_ids_for_material(placements, id, index)).first;
    }
    return it->second;
  };

  EventWriter writer(index, slug);
  const auto& track_list = tracks->get_ref<const Json::array_t&>();
  for (std::size_t t = 0; t < track_list.size(); ++t) {
    const Json& track = track_list[t];
    const bool standard = is_standard_subtitle_track(track, index);
    const bool text_elements = track_type(track) == "text" && !standard;
    const auto& segments = track_segments(track);
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const Json& segment = segments[s];
      const Placement at{t, s, &segment};
      writer.begin_segment();
      const std::string_view id = segment_material_id(segment);
      const Json* refs = json_arr(segment, "extra_material_refs");

      if (const MaterialRef* main = index.find(id)) {
        const std::string_view bucket = main->bucket;
        if (bucket == "texts") {
          if (text_elements) {
            Json deps = texts_array(deps_of(id));
            deps.push_back(id);
            writer.emit("text_template", id, at, std::move(deps));
          }
        } else if (bucket == "text_templates") {
          // A text template is reused whole, attached materials included.
          writer.emit("text_template", id, at, texts_array(deps_of(id)));
          continue;
        } else if (bucket == "audios" || bucket == "effects" || bucket == "stickers" ||
                   bucket == "video_effects") {
          writer.emit(asset_kind(bucket, *main->material), id, at,
                      refs == nullptr ? Json::array() : *refs);
        }
      }

      for (const Json& ref : array_or_empty(refs)) {
        if (!ref.is_string()) continue;
        const std::string& ref_id = ref.get_ref<const std::string&>();
        const MaterialRef* attached = index.find(ref_id);
        if (attached == nullptr || !is_attachable_bucket(attached->bucket)) continue;
        writer.emit(asset_kind(attached->bucket, *attached->material), ref_id, at, Json::array());
      }
    }
  }
  return writer.take();
}

}  // namespace kanvo::draft_reading
