// Asset catalog; see asset_catalog.h.
#include "draft_reading/asset_catalog.h"

#include <unordered_set>

#include <fmt/format.h>

#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"

namespace kanvo::draft_reading {

namespace {

Json copy_or_null(const Json& object, std::string_view key) {
  const Json* v = json_get(object, key);
  return v == nullptr ? Json(nullptr) : *v;
}

Json resource_reference(const Json& record, const Json& reference) {
  Json ref = Json::object();
  ref["resource_ref"] = copy_or_null(record, "id");
  ref["package_path"] = copy_or_null(record, "package_path");
  ref["sha256"] = copy_or_null(record, "sha256");
  ref["size"] = copy_or_null(record, "size");
  const Json* is_directory = json_get(record, "is_directory");
  ref["is_directory"] = is_directory == nullptr ? Json(false) : *is_directory;
  ref["source_field"] = copy_or_null(reference, "source_field");
  return ref;
}

std::string_view first_id_text(const Json& material) {
  for (std::string_view key : {"resource_id", "effect_id", "music_id"}) {
    const std::string_view v = string_field(material, key);
    if (!v.empty()) return v;
  }
  return {};
}

void write_classification(Json& asset, const TextClassification& c) {
  asset["text_role"] = c.text_role;
  asset["duration_policy"] = c.duration_policy;
  asset["classification_confidence"] = c.classification_confidence;
  asset["classification_reason"] = c.classification_reason;
  asset["classification_source"] = "code";
}

std::string asset_ref_of(const Json& asset) { return std::string(string_field(asset, "asset_ref")); }

// The assets of one bucket, one per `asset_ref`; a second, different material with the same
// reference is a conflict.
Result<std::vector<Json>> collect_bucket_assets(const Json& materials, std::string_view bucket,
                                                const ResourceRefsByMaterial& refs,
                                                std::string_view slug) {
  std::vector<Json> assets;
  std::unordered_map<std::string, std::size_t> positions;
  for (const Json& material : array_member(materials, bucket)) {
    Json asset = build_material_asset(refs, slug, bucket, material);
    std::string ref = asset_ref_of(asset);
    const auto [it, inserted] = positions.try_emplace(std::move(ref), assets.size());
    if (inserted) {
      assets.push_back(std::move(asset));
    } else if (assets[it->second] != asset) {
      return fail_fmt("模板素材 asset_ref 重复且内容冲突：{}", it->first);
    }
  }
  return assets;
}

// Identity of a resource reference for de-duplication: its `resource_ref` as JSON text; all
// references without one are alike (no JSON text starts with NUL).
std::string resource_ref_key(const Json& ref) {
  const Json* key = json_get(ref, "resource_ref");
  return key == nullptr ? std::string(1, '\0') : to_compact(*key);
}

Json to_array(std::vector<Json> assets) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>() = std::move(assets);
  return out;
}

}  // namespace

std::string_view asset_kind(std::string_view bucket, const Json& material) {
  const std::string_view type = string_field(material, "type");
  if (bucket == "text_templates") return "text_template";
  if (bucket == "audios") {
    if (type == "music") return "bgm";
    if (type == "sound") return "sound_effect";
    return "audio";
  }
  if (bucket == "effects") return type == "filter" ? "filter" : "effect";
  if (bucket == "video_effects") return "video_effect";
  if (bucket == "stickers") return "sticker";
  if (bucket == "transitions") return "transition";
  if (bucket == "masks" || bucket == "common_mask") return "mask";
  if (bucket == "beats") return "beat";
  if (bucket == "audio_fades") return "audio_fade";
  if (bucket == "audio_effects") return "audio_effect";
  return "asset";
}

ResourceRefsByMaterial resource_refs_by_material(const Json& resources) {
  ResourceRefsByMaterial map;
  for (const Json& record : array_or_empty(&resources)) {
    for (const Json& reference : array_member(record, "references")) {
      if (const auto id = json_str(reference, "material_id")) {
        map[std::string(*id)].push_back(resource_reference(record, reference));
      }
    }
  }
  return map;
}

Json build_material_asset(const ResourceRefsByMaterial& refs, std::string_view slug,
                          std::string_view bucket, const Json& material) {
  const std::string_view id = string_field(material, "id");
  const std::string_view kind = asset_kind(bucket, material);
  const auto own = refs.find(std::string(id));
  Json resource_refs = Json::array();
  if (own != refs.end()) {
    for (const Json& ref : own->second) resource_refs.push_back(ref);
  }

  Json identity = Json::object();
  identity["bucket"] = bucket;
  identity["material_id"] = id;
  identity["resource_id"] = string_field(material, "resource_id");
  identity["effect_id"] = string_field(material, "effect_id");
  identity["music_id"] = string_field(material, "music_id");
  identity["category_id"] = string_field(material, "category_id");

  Json asset = Json::object();
  asset["asset_ref"] = fmt::format("{}:{}:{}", kind, slug, id);
  asset["kind"] = kind;
  asset["material_id"] = id;
  asset["name"] = string_field(material, "name");
  asset["type"] = string_field(material, "type");
  asset["resource_id"] = first_id_text(material);
  asset["effect_id"] = string_field(material, "effect_id");
  asset["music_id"] = string_field(material, "music_id");
  asset["category_id"] = string_field(material, "category_id");
  asset["identity"] = std::move(identity);
  asset["source_pointer"] = fmt::format("/materials/{}/{}", bucket, id);
  asset["duration_us"] = json_u64(material, "duration").value_or(0);
  asset["package_path"] =
      resource_refs.empty() ? Json(nullptr) : copy_or_null(resource_refs[0], "package_path");
  asset["resource_refs"] = std::move(resource_refs);
  if (bucket == "text_templates") {
    asset["reuse_mode"] = "clone_whole_template";
    asset["editable_text_material_ids"] = Json::array();
  }
  return asset;
}

Result<Json> build_assets(const Json& main_draft, const Json& materials, const MaterialIndex& index,
                          const Json& resources, std::string_view slug) {
  return build_assets(main_draft, materials, index, resource_refs_by_material(resources),
                      TextElementClassifier(main_draft, index), slug);
}

Result<Json> build_assets(const Json& main_draft, const Json& materials, const MaterialIndex& index,
                          const ResourceRefsByMaterial& refs, const TextElementClassifier& classifier,
                          std::string_view slug) {
  auto text_assets = collect_bucket_assets(materials, "text_templates", refs, slug);
  if (!text_assets) return fail(text_assets.error());
  std::vector<Json>& texts = *text_assets;
  std::unordered_map<std::string, std::size_t> text_positions;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    write_classification(texts[i], classifier.classify(string_field(texts[i], "material_id")));
    text_positions.emplace(asset_ref_of(texts[i]), i);
  }

  // Free-standing text elements: `texts` materials placed on text tracks that are not
  // standard subtitle tracks, one asset per material at its first placement.
  for (const Json& track : draft_tracks(main_draft)) {
    if (track_type(track) != "text" || is_standard_subtitle_track(track, index)) continue;
    for (const Json& segment : track_segments(track)) {
      const std::string_view id = segment_material_id(segment);
      const MaterialRef* entry = index.find(id);
      if (entry == nullptr || entry->bucket != "texts") continue;
      Json asset = build_material_asset(refs, slug, "texts", *entry->material);
      std::string ref = fmt::format("text_template:{}:{}", slug, id);
      asset["kind"] = "text_template";
      asset["asset_ref"] = ref;
      asset["reuse_mode"] = "clone_segment";
      asset["editable_text_material_ids"] = Json::array({id});
      write_classification(asset, classifier.classify(id));
      const auto [it, inserted] = text_positions.try_emplace(std::move(ref), texts.size());
      if (inserted) {
        texts.push_back(std::move(asset));
      } else if (texts[it->second] != asset) {
        return fail_fmt("模板文字素材 asset_ref 重复且内容冲突：{}", it->first);
      }
    }
  }

  populate_text_template_dependencies(texts, main_draft, index);
  for (Json& asset : texts) {
    annotate_text_usage(asset, index);
    // A text asset also lists the packaged files of what it depends on, each once.
    Json merged = Json::array();
    if (const Json* own = json_arr(asset, "resource_refs")) merged = *own;
    std::unordered_set<std::string> seen;
    for (const Json& r : merged) seen.insert(resource_ref_key(r));
    for (const Json& dep : array_member(asset, "dependency_ids")) {
      if (!dep.is_string()) continue;
      const auto dep_refs = refs.find(dep.get<std::string>());
      if (dep_refs == refs.end()) continue;
      for (const Json& r : dep_refs->second) {
        if (seen.insert(resource_ref_key(r)).second) merged.push_back(r);
      }
    }
    asset["resource_refs"] = std::move(merged);
  }

  auto stickers = collect_bucket_assets(materials, "stickers", refs, slug);
  if (!stickers) return fail(stickers.error());
  for (Json& asset : *stickers) annotate_text_usage(asset, index);

  auto audios = collect_bucket_assets(materials, "audios", refs, slug);
  if (!audios) return fail(audios.error());
  std::vector<Json> music;
  std::vector<Json> sound_effects;
  std::vector<Json> audio;
  for (Json& asset : *audios) {
    const std::string_view type = string_field(asset, "type");
    (type == "music" ? music : type == "sound" ? sound_effects : audio).push_back(std::move(asset));
  }

  Json catalog = Json::object();
  catalog["text_templates"] = to_array(std::move(texts));
  catalog["music"] = to_array(std::move(music));
  catalog["sound_effects"] = to_array(std::move(sound_effects));
  catalog["audio"] = to_array(std::move(audio));
  for (std::string_view bucket : {"transitions", "effects", "video_effects"}) {
    auto assets = collect_bucket_assets(materials, bucket, refs, slug);
    if (!assets) return fail(assets.error());
    catalog[std::string(bucket)] = to_array(std::move(*assets));
  }
  catalog["stickers"] = to_array(std::move(*stickers));

  auto common_masks = collect_bucket_assets(materials, "common_mask", refs, slug);
  if (!common_masks) return fail(common_masks.error());
  auto masks = collect_bucket_assets(materials, "masks", refs, slug);
  if (!masks) return fail(masks.error());
  std::unordered_set<std::string> mask_refs;
  for (const Json& asset : *masks) mask_refs.insert(asset_ref_of(asset));
  Json all_masks = Json::array();
  for (Json& asset : *common_masks) {
    if (!mask_refs.contains(asset_ref_of(asset))) all_masks.push_back(std::move(asset));
  }
  for (Json& asset : *masks) all_masks.push_back(std::move(asset));
  catalog["masks"] = std::move(all_masks);

  for (std::string_view bucket : {"audio_effects", "audio_fades", "beats"}) {
    auto assets = collect_bucket_assets(materials, bucket, refs, slug);
    if (!assets) return fail(assets.error());
    catalog[std::string(bucket)] = to_array(std::move(*assets));
  }
  return catalog;
}

}  // namespace kanvo::draft_reading
