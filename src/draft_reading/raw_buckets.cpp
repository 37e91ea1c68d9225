// Raw material buckets and path sanitising; see raw_buckets.h.
#include "draft_reading/raw_buckets.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json_words.h"
#include "draft_reading/draft_format.h"

namespace kanvo::draft_reading {

namespace {

// Package paths by referencing material id, each record once per id, in list order; built
// once so that sanitising stays linear in the size of the buckets.
using PackagedById = std::unordered_map<std::string, Json, TextHash, std::equal_to<>>;

constexpr std::string_view kPackagedMember = "_packaged_resources";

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
    if (const auto it = packaged.find(id); it != packaged.end()) {
      out[std::string(kPackagedMember)] = it->second;
    }
  }
  return out;
}

// `,"key":` (no comma for the first member). Member names are nearly always short and plain
// ASCII, written as they are in one piece; any other goes through the writer's escaping.
void append_member_name(std::string& out, std::string_view key, bool first) {
  constexpr std::size_t kShort = 48;
  bool plain = key.size() <= kShort;
  // Eight bytes at a time; the last word overlaps the one before it, or a short name is padded
  // with a plain byte.
  const auto plain_word = [](std::uint64_t w) {
    return (json_words::escaped_bytes(w) | (w & json_words::kByteHighs)) == 0;
  };
  std::size_t i = 0;
  for (; plain && i + 8 <= key.size(); i += 8) plain = plain_word(json_words::load_word(key.data() + i));
  if (plain && i < key.size()) {
    if (key.size() >= 8) {
      plain = plain_word(json_words::load_word(key.data() + key.size() - 8));
    } else {
      std::uint64_t w = json_words::kByteOnes * 'a';
      std::memcpy(&w, key.data(), key.size());
      plain = plain_word(w);
    }
  }
  if (!plain) {
    if (!first) out += ',';
    append_json_string(out, key);
    out += ':';
    return;
  }
  char piece[kShort + 4];
  std::size_t n = 0;
  if (!first) piece[n++] = ',';
  piece[n++] = '"';
  key.copy(piece + n, key.size());
  n += key.size();
  piece[n++] = '"';
  piece[n++] = ':';
  out.append(piece, n);
}

// The compact text of sanitize(value): members in the tree's key order, the package paths in
// their sorted place.
template <class J>
void append_sanitized(std::string& out, const J& value, const PackagedById& packaged) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const J& element : json_elements(value)) {
      if (!first) out += ',';
      first = false;
      append_sanitized(out, element, packaged);
    }
    out += ']';
    return;
  }
  if (!value.is_object()) {
    append_value(out, value);
    return;
  }
  const Json* paths = nullptr;
  if (const std::string_view id = string_field(value, "id"); !id.empty()) {
    if (const auto it = packaged.find(id); it != packaged.end()) paths = &it->second;
  }
  out += '{';
  bool first = true;
  // The package paths are the system's own list, written as they stand.
  const auto packaged_member = [&] {
    append_member_name(out, kPackagedMember, first);
    first = false;
    append_compact(out, *paths);
  };
  for (const auto& [key, v] : json_members(value)) {
    if (paths != nullptr && std::string_view(key) >= kPackagedMember) {
      packaged_member();
      const bool replaced = key == kPackagedMember;
      paths = nullptr;
      if (replaced) continue;  // replaced by the package paths
    }
    if (is_path_key(key)) continue;
    append_member_name(out, key, first);
    first = false;
    append_sanitized(out, v, packaged);
  }
  if (paths != nullptr) packaged_member();
  out += '}';
}

// Carried raw: a non-empty array bucket that no other part of the manifest describes.
template <class J>
bool is_raw_bucket(std::string_view name, const J& bucket) {
  static const std::unordered_set<std::string_view> described = {
      "texts", "text_templates", "videos", "images", "audios", "transitions"};
  return bucket.is_array() && !bucket.empty() && !described.contains(name);
}

}  // namespace

Json sanitize_raw_paths(const Json& value, const Json& resources) {
  return sanitize(value, packaged_by_id(resources));
}

Json build_raw_buckets(const Json& materials, const Json& resources) {
  const PackagedById packaged = packaged_by_id(resources);
  Json out = Json::object();
  if (!materials.is_object()) return out;
  for (const auto& [name, bucket] : materials.get_ref<const Json::object_t&>()) {
    if (is_raw_bucket(name, bucket)) out[name] = sanitize(bucket, packaged);
  }
  return out;
}

template <class J>
std::string build_raw_buckets_text(const J& materials, const Json& resources) {
  const PackagedById packaged = packaged_by_id(resources);
  std::string out = "{";
  if (materials.is_object()) {
    for (const auto& [name, bucket] : json_members(materials)) {
      if (!is_raw_bucket(name, bucket)) continue;
      if (out.size() > 1) out += ',';
      append_json_string(out, name);
      out += ':';
      append_sanitized(out, bucket, packaged);
    }
  }
  out += '}';
  return out;
}

template std::string build_raw_buckets_text(const Json&, const Json&);
template std::string build_raw_buckets_text(const LeanValue&, const Json&);

}  // namespace kanvo::draft_reading
