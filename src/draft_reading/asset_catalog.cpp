// Asset catalog; see asset_catalog.h.
#include "draft_reading/asset_catalog.h"

#include <unordered_set>

#include <fmt/format.h>

#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"

namespace kanvo::draft_reading {

namespace {

// Keeps the member present in the output with a null value, so readers of the catalog need not
// test for a missing key.
Json copy_or_null(const Json& object, std::string_view key) {
  const Json* v = json_get(object, key);
  return v == nullptr ? Json(nullptr) : *v;
}

// Joins the two levels of the resource list: the file's identity, path, hash and size come from
// the record, while source_field comes from the single reference. A record that does not say
// whether it is a directory is taken as a file.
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

template <class J>
std::string_view first_id_text(const J& material) {
  // The order is the preference: a material with an empty resource_id and effect_id "e7" yields
  // "e7", even when music_id is filled too.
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

// The record of a material of `bucket`, named `{kind}:{slug}:{ref_id}`.
template <class J>
AssetRecord material_record(std::string_view slug, std::string_view bucket, const J& material,
                            std::string_view kind, std::string_view ref_id) {
  AssetRecord r;
  r.kind = kind;
  r.bucket = bucket;
  // The reference is built from kind, slug and id, so materials in different buckets share one
  // when their kind and id agree. The merging of texts and of masks further down depends on this.
  const std::string asset_ref = fmt::format("{}:{}:{}", kind, slug, ref_id);
  // The position in this array becomes the field number under which the text is later read, so the
  // order must agree with the field constants of AssetRecord.
  const std::array<std::string_view, AssetRecord::kFieldCount> fields{
      asset_ref,
      string_field(material, "id"),
      string_field(material, "name"),
      string_field(material, "type"),
      first_id_text(material),
      string_field(material, "effect_id"),
      string_field(material, "music_id"),
      string_field(material, "category_id"),
      string_field(material, "resource_id")};
  // The fields are packed into one string, and `ends` holds the offset just past each.
  // "bgm:s1:m1", "m1" and "a" give the ends 9, 11 and 12; an empty field repeats the previous end.
  // Summing the sizes first lets the string be allocated once.
  std::size_t size = 0;
  for (std::string_view f : fields) size += f.size();
  r.text.reserve(size);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    r.text += fields[f];
    r.ends[f] = static_cast<std::uint32_t>(r.text.size());
  }
  // A missing or unusable duration is recorded as 0 rather than reported.
  r.duration_us = json_u64(material, "duration").value_or(0);
  if (bucket == "text_templates") r.reuse_mode = "clone_whole_template";
  return r;
}

template <class J>
AssetRecord material_record(std::string_view slug, std::string_view bucket, const J& material) {
  return material_record(slug, bucket, material, asset_kind(bucket, material), string_field(material, "id"));
}

// Extras are allocated on first use, so records that need no classification, dependencies or usage
// carry only an empty pointer.
AssetRecord::Extras& extras_of(AssetRecord& r) {
  if (!r.extras) r.extras = std::make_unique<AssetRecord::Extras>();
  return *r.extras;
}

}  // namespace

// Turns a compact record into its JSON form. `refs` must be the same, unchanged map that
// attach_dependency_refs() was given, because the record stores positions in that map and not the
// references themselves.
Json asset_json(const AssetRecord& r, const ResourceRefsByMaterial& refs) {
  using F = AssetRecord;
  const std::string_view id = r.field(F::kMaterialId);
  Json resource_refs = Json::array();
  if (const auto own = refs.find(std::string(id)); own != refs.end()) {
    for (const Json& ref : own->second) resource_refs.push_back(ref);
  }

  Json identity = Json::object();
  identity["bucket"] = r.bucket;
  identity["material_id"] = id;
  // This is the material's own resource_id, while the asset's top-level resource_id is the first
  // filled one of three ids. A material with only effect_id "e7" has "" here and "e7" there.
  identity["resource_id"] = r.field(F::kMaterialResourceId);
  identity["effect_id"] = r.field(F::kEffectId);
  identity["music_id"] = r.field(F::kMusicId);
  identity["category_id"] = r.field(F::kCategoryId);

  Json asset = Json::object();
  asset["asset_ref"] = r.field(F::kAssetRef);
  asset["kind"] = r.kind;
  asset["material_id"] = id;
  asset["name"] = r.field(F::kName);
  asset["type"] = r.field(F::kType);
  asset["resource_id"] = r.field(F::kResourceId);
  asset["effect_id"] = r.field(F::kEffectId);
  asset["music_id"] = r.field(F::kMusicId);
  asset["category_id"] = r.field(F::kCategoryId);
  asset["identity"] = std::move(identity);
  asset["source_pointer"] = fmt::format("/materials/{}/{}", r.bucket, id);
  asset["duration_us"] = r.duration_us;
  // Taken before the dependencies' files are appended below, so the path is that of the material's
  // own first file, and null when it has none, even if a dependency has files.
  asset["package_path"] =
      resource_refs.empty() ? Json(nullptr) : copy_or_null(resource_refs[0], "package_path");
  if (!r.reuse_mode.empty()) {
    asset["reuse_mode"] = r.reuse_mode;
    // An empty list by default for reusable text assets; it is replaced below once the
    // dependencies are known.
    asset["editable_text_material_ids"] = Json::array();
  }
  if (const AssetRecord::Extras* extras = r.extras.get()) {
    if (extras->classification) write_classification(asset, *extras->classification);
    if (const auto& deps = extras->dependencies) {
      for (const auto& [dep, at] : extras->dependency_refs) {
        // The lookup is not checked: each pair was recorded from an entry found in this map, as
        // the index of the dependency and the position among its references.
        resource_refs.push_back(refs.find(deps->dependency_ids[dep])->second[at]);
      }
      asset["dependency_ids"] = deps->dependency_ids;
      asset["editable_text_material_ids"] = deps->editable_text_material_ids;
    }
    if (extras->usage) write_text_usage(asset, *extras->usage);
  }
  // Moved in last, since the list is read for package_path and extended by the dependencies above.
  asset["resource_refs"] = std::move(resource_refs);
  return asset;
}

namespace {

// The assets of one bucket, one per `asset_ref`; a second, different material with the same
// reference is a conflict.
template <class J>
Result<std::vector<AssetRecord>> collect_bucket_assets(const J& materials, std::string_view bucket,
                                                       std::string_view slug) {
  std::vector<AssetRecord> assets;
  assets.reserve(array_member(materials, bucket).size());
  // Maps an asset_ref to its index in `assets`; the size passed to try_emplace below is the index
  // the new record will get.
  std::unordered_map<std::string, std::size_t> positions;
  for (const J& material : array_member(materials, bucket)) {
    AssetRecord asset = material_record(slug, bucket, material);
    const auto [it, inserted] = positions.try_emplace(std::string(asset.field(AssetRecord::kAssetRef)), assets.size());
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
  // Using JSON text keeps types apart: the text id "5" gives the key with its quotes, the number 5
  // gives it without.
  return key == nullptr ? std::string(1, '\0') : to_compact(*key);
}

}  // namespace

// The bucket decides the kind; the material's type matters only for audios and effects. A bucket
// not named here, "texts" among them, gives "asset", which is why free-standing texts are given
// their kind explicitly by collect_assets().
template <class J>
std::string_view asset_kind(std::string_view bucket, const J& material) {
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

// Inverts the resource list from "file, used by materials" to "material, uses files". A file
// referenced by materials m1 and m2 appears under both. References keep the order of the resource
// list, and the first one under a material later supplies its package_path.
ResourceRefsByMaterial resource_refs_by_material(const Json& resources) {
  ResourceRefsByMaterial map;
  for (const Json& record : array_or_empty(&resources)) {
    for (const Json& reference : array_member(record, "references")) {
      // A reference without a textual material_id belongs to no material and is skipped.
      if (const auto id = json_str(reference, "material_id")) {
        map[std::string(*id)].push_back(resource_reference(record, reference));
      }
    }
  }
  return map;
}

// Compares what was read from the material plus its classification. Dependencies and usage are
// left out; collect_assets() fills them only after its duplicate checks are done.
bool AssetRecord::operator==(const AssetRecord& other) const {
  const auto classification = [](const AssetRecord& r) {
    // A record without extras equals one whose extras hold no classification.
    return r.extras ? r.extras->classification : std::nullopt;
  };
  // The offsets must match as well as the text, because fields "ab", "c" and "a", "bc" pack into
  // the same string.
  return text == other.text && ends == other.ends && kind == other.kind && bucket == other.bucket &&
         reuse_mode == other.reuse_mode && duration_us == other.duration_us &&
         classification(*this) == classification(other);
}

template <class J>
Json build_material_asset(const ResourceRefsByMaterial& refs, std::string_view slug, std::string_view bucket,
                          const J& material) {
  // The record has no extras here, so the result has no classification, dependencies or usage, and
  // its resource_refs are the material's own.
  return asset_json(material_record(slug, bucket, material), refs);
}

template <class J>
Result<Json> build_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                          const Json& resources, std::string_view slug) {
  // One map serves both the collecting and the JSON step, which keeps the stored positions valid.
  const ResourceRefsByMaterial refs = resource_refs_by_material(resources);
  const BasicTextElementClassifier<J> classifier(main_draft, index);
  auto records = collect_assets(main_draft, materials, index, refs, classifier, classifier.placements(), slug);
  if (!records) return fail(records.error());
  return assets_json(*records, refs);
}

template <class J>
Result<AssetRecords> collect_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                                    const ResourceRefsByMaterial& refs,
                                    const BasicTextElementClassifier<J>& classifier,
                                    const BasicMaterialPlacements<J>& placements, std::string_view slug) {
  auto records = collect_assets(main_draft, materials, index, classifier, placements, slug);
  // Collecting itself needs no resource map; the references are added as a separate step, and only
  // when collecting succeeded.
  if (records) attach_dependency_refs(*records, refs);
  return records;
}

// Needs records whose dependencies are already filled in; others are skipped. Only positions in
// `refs` are stored, so the map must not change between this call and assets_json().
void attach_dependency_refs(AssetRecords& records, const ResourceRefsByMaterial& refs) {
  for (auto& [group, assets] : records) {
    for (AssetRecord& asset : assets) {
      if (!asset.extras || !asset.extras->dependencies) continue;
      AssetRecord::Extras& extras = *asset.extras;
      const std::vector<std::string>& deps = extras.dependencies->dependency_ids;
      // A text asset also lists the packaged files of what it depends on, each once.
      std::unordered_set<std::string> seen;
      // The material's own files count as seen from the start, since asset_json() lists them
      // first. If the material has file f1 and its dependency has f1 and f2, only f2 is recorded.
      if (const auto own = refs.find(std::string(asset.field(AssetRecord::kMaterialId))); own != refs.end()) {
        for (const Json& r : own->second) seen.insert(resource_ref_key(r));
      }
      // Clearing first lets the function run again on the same records without doubling the list.
      extras.dependency_refs.clear();
      for (std::size_t d = 0; d < deps.size(); ++d) {
        const auto dep_refs = refs.find(deps[d]);
        if (dep_refs == refs.end()) continue;
        for (std::size_t at = 0; at < dep_refs->second.size(); ++at) {
          if (seen.insert(resource_ref_key(dep_refs->second[at])).second) {
            extras.dependency_refs.emplace_back(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(at));
          }
        }
      }
    }
  }
}

template <class J>
Result<AssetRecords> collect_assets(const J& main_draft, const J& materials, const BasicMaterialIndex<J>& index,
                                    const BasicTextElementClassifier<J>& classifier,
                                    const BasicMaterialPlacements<J>& placements, std::string_view slug) {
  // Text templates come first, then free-standing texts join the same list; dependencies and usage
  // follow once the list is complete. Any conflict or failing bucket ends the whole collection
  // with an error.
  auto text_assets = collect_bucket_assets(materials, "text_templates", slug);
  if (!text_assets) return fail(text_assets.error());
  std::vector<AssetRecord>& texts = *text_assets;
  std::unordered_map<std::string, std::size_t> text_positions;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The classification must be set before the track loop, because record equality includes it.
    extras_of(texts[i]).classification = classifier.classify(texts[i].field(AssetRecord::kMaterialId));
    text_positions.emplace(texts[i].field(AssetRecord::kAssetRef), i);
  }

  // Free-standing text elements: `texts` materials placed on text tracks that are not
  // standard subtitle tracks, one asset per material at its first placement.
  for (const J& track : draft_tracks(main_draft)) {
    if (track_type(track) != "text" || is_standard_subtitle_track(track, index)) continue;
    for (const J& segment : track_segments(track)) {
      // The id comes from the segment, and an id with no entry in the index, or one from another
      // bucket, is passed over. Text templates placed on the track are left out this way, as the
      // bucket loop has already added them.
      const std::string_view id = segment_material_id(segment);
      const BasicMaterialRef<J>* entry = index.find(id);
      if (entry == nullptr || entry->bucket != "texts") continue;
      // The explicit kind gives these records the same reference form as real templates. A "texts"
      // material and a "text_templates" material that share an id therefore collide, and as their
      // buckets differ this is reported as a conflict.
      AssetRecord asset = material_record(slug, "texts", *entry->material, "text_template", id);
      asset.reuse_mode = "clone_segment";
      extras_of(asset).classification = classifier.classify(id);
      const auto [it, inserted] =
          text_positions.try_emplace(std::string(asset.field(AssetRecord::kAssetRef)), texts.size());
      if (inserted) {
        texts.push_back(std::move(asset));
      } else if (texts[it->second] != asset) {
        return fail_fmt("模板文字素材 asset_ref 重复且内容冲突：{}", it->first);
      }
    }
  }

  // Runs over templates and free-standing texts alike, so both kinds get dependencies and a usage
  // entry.
  for (AssetRecord& asset : texts) {
    AssetRecord::Extras& extras = extras_of(asset);
    const std::string_view id = asset.field(AssetRecord::kMaterialId);
    extras.dependencies.emplace(text_template_dependencies(placements, id, index));
    extras.usage = text_usage(id, asset.field(AssetRecord::kName), index);
  }

  auto stickers = collect_bucket_assets(materials, "stickers", slug);
  if (!stickers) return fail(stickers.error());
  for (AssetRecord& asset : *stickers) {
    // Stickers receive usage only; with no dependencies set, attach_dependency_refs() passes them
    // by.
    extras_of(asset).usage = text_usage(asset.field(AssetRecord::kMaterialId), asset.field(AssetRecord::kName), index);
  }

  auto audios = collect_bucket_assets(materials, "audios", slug);
  if (!audios) return fail(audios.error());
  std::vector<AssetRecord> music;
  std::vector<AssetRecord> sound_effects;
  std::vector<AssetRecord> audio;
  for (AssetRecord& asset : *audios) {
    // `type` is a view into the record's own text, so it has to choose the list before the record
    // is moved into it. Types other than music and sound go to the general audio group.
    const std::string_view type = asset.field(AssetRecord::kType);
    (type == "music" ? music : type == "sound" ? sound_effects : audio).push_back(std::move(asset));
  }

  AssetRecords catalog;
  catalog.emplace_back("text_templates", std::move(texts));
  catalog.emplace_back("music", std::move(music));
  catalog.emplace_back("sound_effects", std::move(sound_effects));
  catalog.emplace_back("audio", std::move(audio));
  for (std::string_view bucket : {"transitions", "effects", "video_effects"}) {
    auto assets = collect_bucket_assets(materials, bucket, slug);
    if (!assets) return fail(assets.error());
    catalog.emplace_back(bucket, std::move(*assets));
  }
  catalog.emplace_back("stickers", std::move(*stickers));

  auto common_masks = collect_bucket_assets(materials, "common_mask", slug);
  if (!common_masks) return fail(common_masks.error());
  auto masks = collect_bucket_assets(materials, "masks", slug);
  if (!masks) return fail(masks.error());
  // Both mask buckets produce the kind "mask", so equal ids give equal references. The "masks"
  // version wins without a conflict check: common masks a and b with mask b give the common a
  // followed by b from "masks".
  std::unordered_set<std::string> mask_refs;
  for (const AssetRecord& asset : *masks) mask_refs.emplace(asset.field(AssetRecord::kAssetRef));
  std::vector<AssetRecord> all_masks;
  for (AssetRecord& asset : *common_masks) {
    if (!mask_refs.contains(std::string(asset.field(AssetRecord::kAssetRef)))) all_masks.push_back(std::move(asset));
  }
  for (AssetRecord& asset : *masks) all_masks.push_back(std::move(asset));
  catalog.emplace_back("masks", std::move(all_masks));

  for (std::string_view bucket : {"audio_effects", "audio_fades", "beats"}) {
    auto assets = collect_bucket_assets(materials, bucket, slug);
    if (!assets) return fail(assets.error());
    catalog.emplace_back(bucket, std::move(*assets));
  }
  return catalog;
}

// Groups without assets still appear, as empty arrays.
Json assets_json(const AssetRecords& records, const ResourceRefsByMaterial& refs) {
  Json catalog = Json::object();
  for (const auto& [group, assets] : records) {
    Json& out = catalog[std::string(group)];
    out = Json::array();
    // Works on the underlying array so that its space can be reserved before the assets are added.
    auto& list = out.get_ref<Json::array_t&>();
    list.reserve(assets.size());
    for (const AssetRecord& asset : assets) list.push_back(asset_json(asset, refs));
  }
  return catalog;
}

// The template bodies are visible only in this source file, so other files can link only against
// the versions instantiated here. A new JSON type needs its own use of the macro, and a changed
// signature must be changed in this list too.
#define KANVO_ASSET_CATALOG_FOR(J)                                                                           \
  template std::string_view asset_kind(std::string_view, const J&);                                         \
  template Json build_material_asset(const ResourceRefsByMaterial&, std::string_view, std::string_view,     \
                                     const J&);                                                             \
  template Result<Json> build_assets(const J&, const J&, const BasicMaterialIndex<J>&, const Json&,         \
                                     std::string_view);                                                     \
  template Result<AssetRecords> collect_assets(const J&, const J&, const BasicMaterialIndex<J>&,            \
                                               const ResourceRefsByMaterial&,                               \
                                               const BasicTextElementClassifier<J>&,                        \
                                               const BasicMaterialPlacements<J>&, std::string_view);    \
  template Result<AssetRecords> collect_assets(const J&, const J&, const BasicMaterialIndex<J>&,            \
                                               const BasicTextElementClassifier<J>&,                        \
                                               const BasicMaterialPlacements<J>&, std::string_view);

KANVO_ASSET_CATALOG_FOR(Json)
KANVO_ASSET_CATALOG_FOR(LeanValue)
#undef KANVO_ASSET_CATALOG_FOR

}  // namespace kanvo::draft_reading
