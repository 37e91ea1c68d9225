// Event timeline; see event_timeline.h.
#include "draft_reading/event_timeline.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The value of the member, or the fallback where there is none.
template <class J>
void append_member_or(std::string& out, const J* object, std::string_view key, double fallback) {
  const J* v = object == nullptr ? nullptr : json_get(*object, key);
  if (v == nullptr) {
    append_json_float(out, fallback);
  } else {
    append_value(out, *v);
  }
}

template <class J>
void append_transform(std::string& out, const J& segment) {
  const J* clip = json_obj(segment, "clip");
  const J* transform = clip == nullptr ? nullptr : json_obj(*clip, "transform");
  const J* scale = clip == nullptr ? nullptr : json_obj(*clip, "scale");
  out += R"({"alpha":)";
  append_member_or(out, clip, "alpha", 1.0);
  out += R"(,"rotation":)";
  append_member_or(out, clip, "rotation", 0.0);
  out += R"(,"scale_x":)";
  append_member_or(out, scale, "x", 1.0);
  out += R"(,"scale_y":)";
  append_member_or(out, scale, "y", 1.0);
  out += R"(,"x":)";
  append_member_or(out, transform, "x", 0.0);
  out += R"(,"y":)";
  append_member_or(out, transform, "y", 0.0);
  out += '}';
}

template <class J>
struct Placement {
  std::size_t track;
  std::size_t segment;
  const J* value;
};

// What an event depends on: the ids (and `also` after them), or a copy of an
// `extra_material_refs` value as it stands.
template <class J>
struct Dependencies {
  std::span<const std::string> ids;
  std::optional<std::string_view> also;
  const J* copied = nullptr;
};

// Writes the events' compact text as it goes: a large draft has hundreds of thousands of
// events, far larger as a tree than as text. Members in ascending byte order, as the writer
// orders an object's.
template <class J>
class EventWriter {
 public:
  // Room for `events` events, so that the text is not copied and paged in again as it grows;
  // pages reserved but never written cost nothing.
  EventWriter(const BasicMaterialIndex<J>& index, std::string_view slug, std::size_t events) : index_(index), slug_(slug) {
    out_.reserve(events * kTextPerEvent);
    refs_.reserve(events, events * kRefsPerEvent);
    out_.push_back('[');
  }

  void begin_segment() {
    // clear() costs the bucket count: a set grown by one segment with many attached materials
    // would cost its size again at every later segment.
    if (segment_refs_.bucket_count() > kSmallSet) {
      std::unordered_set<std::string>().swap(segment_refs_);
    } else {
      segment_refs_.clear();
    }
  }

  void emit(std::string_view kind, std::string_view id, const Placement<J>& at, const Dependencies<J>& deps) {
    // "event:{kind}:{track}:{segment}:{id}" and "{kind}:{slug}:{id}", in buffers kept across events.
    event_ref_.assign("event:");
    event_ref_ += kind;
    event_ref_ += ':';
    append_unsigned(event_ref_, at.track);
    event_ref_ += ':';
    append_unsigned(event_ref_, at.segment);
    event_ref_ += ':';
    event_ref_ += id;
    const std::string_view event_ref = event_ref_;
    const std::string_view event_id = event_ref.substr(6);
    if (!segment_refs_.emplace(event_id).second) return;
    if (out_.size() > 1) out_.push_back(',');
    asset_ref_.assign(kind);
    asset_ref_ += ':';
    asset_ref_ += slug_;
    asset_ref_ += ':';
    asset_ref_ += id;
    const std::string_view asset_ref = asset_ref_;
    refs_.add(event_ref, asset_ref);
    out_ += R"({"asset_material_id":)";
    append_json_string(out_, id);
    out_ += R"(,"asset_ref":)";
    append_json_string(out_, asset_ref);
    out_ += R"(,"dependency_ids":)";
    write_dependencies(deps, false);
    out_ += R"(,"editable_text_material_ids":)";
    write_dependencies(deps, true);
    out_ += R"(,"enabled":true,"event_id":)";
    append_json_string(out_, event_id);
    out_ += R"(,"event_ref":)";
    append_json_string(out_, event_ref);
    out_ += R"(,"kind":)";
    append_json_string(out_, kind);
    const J* volume = json_get(*at.value, "volume");
    const bool audio = is_audio_kind(kind);
    const auto append_volume = [&](std::string_view key) {
      out_ += key;
      volume == nullptr ? append_json_float(out_, 1.0) : append_value(out_, *volume);
    };
    if (audio) append_volume(R"(,"original_volume":)");
    out_ += R"(,"segment_id":)";
    append_json_string(out_, string_field(*at.value, "id"));
    out_ += R"(,"segment_index":)";
    append_unsigned(out_, at.segment);
    out_ += R"(,"target_timerange":)";
    const J* range = json_get(*at.value, "target_timerange");
    range == nullptr ? void(out_ += "null") : append_value(out_, *range);
    out_ += R"(,"track_index":)";
    append_unsigned(out_, at.track);
    if (is_visual_kind(kind)) {
      out_ += R"(,"transform":)";
      append_transform(out_, *at.value);
    }
    if (audio) append_volume(R"(,"volume":)");
    out_.push_back('}');
  }

  EventsText take() {
    out_.push_back(']');
    return {std::move(out_), std::move(refs_)};
  }

 private:
  bool is_text(std::string_view id) const { return index_.bucket_of(id) == "texts"; }

  // The dependency list, or with `texts_only` its ids of `texts` materials.
  void write_dependencies(const Dependencies<J>& deps, bool texts_only) {
    if (deps.copied != nullptr && !texts_only) {
      append_compact(out_, *deps.copied);
      return;
    }
    out_.push_back('[');
    bool first = true;
    const auto item = [&](std::string_view id) {
      if (texts_only && !is_text(id)) return;
      if (!first) out_.push_back(',');
      first = false;
      append_json_string(out_, id);
    };
    if (deps.copied != nullptr) {
      for (const J& dep : json_elements(*deps.copied)) {
        if (dep.is_string()) item(json_text(dep));
      }
    }
    for (const std::string& id : deps.ids) item(id);
    if (deps.also) item(*deps.also);
    out_.push_back(']');
  }

  // Room per event: an event's text is about 600 bytes, its two references about 120.
  static constexpr std::size_t kTextPerEvent = 1024;
  static constexpr std::size_t kRefsPerEvent = 192;
  static constexpr std::size_t kSmallSet = 64;

  const BasicMaterialIndex<J>& index_;
  std::string_view slug_;
  std::unordered_set<std::string> segment_refs_;
  std::string event_ref_;
  std::string asset_ref_;
  std::string out_;
  EventRefs refs_;
};

}  // namespace

EventRefs read_event_refs(const Json& events) {
  EventRefs refs;
  if (!events.is_array()) return refs;
  const auto text_of = [](const Json* v) {
    return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
  };
  for (const Json& event : events) {
    const Json* ref = json_get(event, "event_ref");
    if (ref == nullptr) ref = json_get(event, "event_id");
    refs.add(text_of(ref), text_of(json_get(event, "asset_ref")));
  }
  return refs;
}

template <class J>
EventsText build_events(const J& root, const BasicMaterialIndex<J>& index, std::string_view slug) {
  const J* tracks = json_arr(root, "tracks");
  if (tracks == nullptr || index.empty()) return {"[]", {}};

  const BasicMaterialPlacements<J> placements = material_placements(root);
  // A material placed on many segments has the same dependencies on each.
  std::unordered_map<std::string_view, std::vector<std::string>> deps_cache;
  const auto deps_of = [&](std::string_view id) -> const std::vector<std::string>& {
    auto it = deps_cache.find(id);
    if (it == deps_cache.end()) {
      it = deps_cache.emplace(id, dependency_ids_for_material(placements, id, index)).first;
    }
    return it->second;
  };

  const std::span<const J> track_list = json_elements(*tracks);
  std::size_t segment_count = 0;
  for (const J& track : track_list) segment_count += track_segments(track).size();
  // Most segments give one event; room for at most 2^18 of them, whatever a hostile draft claims.
  EventWriter<J> writer(index, slug, std::min(segment_count, std::size_t{1} << 18));
  for (std::size_t t = 0; t < track_list.size(); ++t) {
    const J& track = track_list[t];
    const bool standard = is_standard_subtitle_track(track, index);
    const bool text_elements = track_type(track) == "text" && !standard;
    const std::span<const J> segments = track_segments(track);
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const J& segment = segments[s];
      const Placement<J> at{t, s, &segment};
      writer.begin_segment();
      const std::string_view id = segment_material_id(segment);
      const J* refs = json_arr(segment, "extra_material_refs");

      if (const BasicMaterialRef<J>* main = index.find(id)) {
        const std::string_view bucket = main->bucket;
        if (bucket == "texts") {
          if (text_elements) {
            writer.emit("text_template", id, at, {.ids = deps_of(id), .also = id});
          }
        } else if (bucket == "text_templates") {
          // A text template is reused whole, attached materials included.
          writer.emit("text_template", id, at, {.ids = deps_of(id)});
          continue;
        } else if (bucket == "audios" || bucket == "effects" || bucket == "stickers" ||
                   bucket == "video_effects") {
          writer.emit(asset_kind(bucket, *main->material), id, at, {.copied = refs});
        }
      }

      for (const J& ref : array_or_empty(refs)) {
        if (!ref.is_string()) continue;
        const std::string_view ref_id = json_text(ref);
        const BasicMaterialRef<J>* attached = index.find(ref_id);
        if (attached == nullptr || !is_attachable_bucket(attached->bucket)) continue;
        writer.emit(asset_kind(attached->bucket, *attached->material), ref_id, at, {});
      }
    }
  }
  return writer.take();
}

template EventsText build_events(const Json&, const BasicMaterialIndex<Json>&, std::string_view);
template EventsText build_events(const LeanValue&, const BasicMaterialIndex<LeanValue>&, std::string_view);

}  // namespace kanvo::draft_reading
