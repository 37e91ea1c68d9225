// Raw material buckets and path sanitising; see raw_buckets.h.
#include "draft_reading/raw_buckets.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "draft_reading/draft_format.h"

namespace kanvo::draft_reading {

namespace {

// Package paths by referencing material id, each record once per id, in list order; built
// once so that sanitising stays linear in the size of the buckets.
using PackagedById = std::unordered_map<std::string, Json>;

PackagedById packaged_by_id(const Json& resources) {
  PackagedById out;
  for (const Json& record : array_or_empty(&resources)) {
    const Json* package_path = json_get(record, "package_path");
    if (package_path == nullptr) continue;
    std::unordered_set<std::string_view> ids;
    for (const Json& ref : array_member(record, "references")) {
      const auto id = json_str(ref, "material_id");
      if (!id || id->empty() || !ids.insert(*id).second) continue;
      auto& paths = out[std::string(*id)];
      if (paths.is_null()) paths = Json::array();
      paths.push_back(*package_path);
    }
  }
  return out;
}

Json sanitize(const Json& value, const PackagedById& packaged) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(sanitize(element, packaged));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    if (!is_path_key(key)) out[key] = sanitize(member, packaged);
  }
  // An id-less object would otherwise collect the files of every material whose id is empty.
  const std::string_view id = string_field(value, "id");
  if (!id.empty()) {
    if (const auto it = packaged.find(std::string(id)); it != packaged.end()) {
      out["_packaged_resources"] = it->second;
    }
  }
  return out;
}

}  // namespace

Json sanitize_raw_paths(const Json& value, const Json& resources) {
  return sanitize(value, packaged_by_id(resources));
}

Json build_raw_buckets(const Json& materials, const Json& resources) {
  static const std::unordered_set<std::string_view> described = {
      "texts", "text_templates", "videos", "images", "audios", "transitions"};
  const PackagedById packaged = packaged_by_id(resources);
  Json out = Json::object();
  if (!materials.is_object()) return out;
  for (const auto& [name, bucket] : materials.get_ref<const Json::object_t&>()) {
    if (!bucket.is_array() || bucket.empty() || described.contains(name)) continue;
    out[name] = sanitize(bucket, packaged);
  }
  return out;
}

}  // namespace kanvo::draft_reading
