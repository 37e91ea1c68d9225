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

// Where the unpackaged text goes: a piece at a time to `hand_on`, when given.
struct UnpackagedWriter {
  UnpackagedRawBuckets& written;
  const std::function<void(std::string_view)>& hand_on;
  std::size_t hand_on_at;

  // Where the next byte goes in the whole text.
  std::size_t at() const { return written.handed + written.text.size(); }
  void maybe_hand_on() {
    if (hand_on && written.text.size() >= hand_on_at) hand_on_now();
  }
  void hand_on_now() {
    hand_on(written.text);
    written.handed += written.text.size();
    written.text.clear();
  }
};

// The compact text of sanitize(value) as it stands before any resource is packaged: members in
// the tree's key order, and where an object with an id would take its package paths (in their
// sorted place) a gap is noted for RawBucketFill to fill.
template <class J>
void append_unpackaged(UnpackagedWriter& writer, const J& value) {
  UnpackagedRawBuckets& written = writer.written;
  std::string& out = written.text;
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const J& element : json_elements(value)) {
      if (!first) out += ',';
      first = false;
      append_unpackaged(writer, element);
      writer.maybe_hand_on();
    }
    out += ']';
    return;
  }
  if (!value.is_object()) {
    append_value(out, value);
    return;
  }
  const std::string_view id = string_field(value, "id");
  bool gap_open = !id.empty();
  out += '{';
  bool first = true;
  for (const auto& [key, v] : json_members(value)) {
    if (gap_open && std::string_view(key) >= kPackagedMember) {
      gap_open = false;
      if (key == kPackagedMember) {
        // Replaced by the package paths when the object has any: the gap spans the value.
        append_member_name(out, key, first);
        first = false;
        const std::size_t gap = written.gaps.size();
        written.gaps.push_back({writer.at(), writer.at(), id});
        append_unpackaged(writer, v);
        written.gaps[gap].end = writer.at();
        continue;
      }
      written.gaps.push_back({writer.at(), writer.at(), id});
    }
    if (is_path_key(key)) continue;
    append_member_name(out, key, first);
    first = false;
    append_unpackaged(writer, v);
  }
  if (gap_open) written.gaps.push_back({writer.at(), writer.at(), id});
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
UnpackagedRawBuckets write_raw_buckets_unpackaged(const J& materials, const std::function<void(std::string_view)>& hand_on,
                                                  std::size_t hand_on_at) {
  UnpackagedRawBuckets written;
  UnpackagedWriter writer{written, hand_on, hand_on_at};
  std::string& out = written.text;
  out += '{';
  if (materials.is_object()) {
    for (const auto& [name, bucket] : json_members(materials)) {
      if (!is_raw_bucket(name, bucket)) continue;
      if (writer.at() > 1) out += ',';
      append_json_string(out, name);
      out += ':';
      append_unpackaged(writer, bucket);
    }
  }
  out += '}';
  if (hand_on) {
    writer.hand_on_now();
    out.shrink_to_fit();
  }
  return written;
}

struct RawBucketFill::State {
  std::span<const UnpackagedRawBuckets::Gap> gaps;
  PackagedById packaged;
  std::function<void(std::string_view)> sink;
  std::unordered_map<std::string_view, std::string> paths;  // compact list by id
  std::size_t next_gap = 0;
  std::size_t read = 0;  // bytes of the unpackaged text read
  std::size_t from = 0;  // where what is still to go out begins (past a replaced value, beyond `read`)
  char last = 0;         // the byte read before the current piece
  bool comma_pending = false;  // package paths put first in an object: a comma unless '}' follows

  // The next gap at or after `from` whose object has package paths, with its list; gaps inside a
  // replaced value went with it.
  const UnpackagedRawBuckets::Gap* next(const std::string** list) {
    for (; next_gap < gaps.size(); ++next_gap) {
      const UnpackagedRawBuckets::Gap& gap = gaps[next_gap];
      if (gap.at < from) continue;
      const auto hit = packaged.find(gap.id);
      if (hit == packaged.end()) continue;
      auto [entry, added] = paths.try_emplace(gap.id);
      if (added) entry->second = to_compact(hit->second);
      *list = &entry->second;
      return &gap;
    }
    return nullptr;
  }
};

RawBucketFill::RawBucketFill(std::span<const UnpackagedRawBuckets::Gap> gaps, const Json& resources,
                             std::function<void(std::string_view)> sink)
    : state_(std::make_unique<State>()) {
  state_->gaps = gaps;
  state_->packaged = packaged_by_id(resources);
  state_->sink = std::move(sink);
}

RawBucketFill::~RawBucketFill() = default;

void RawBucketFill::read(std::string_view piece) {
  State& st = *state_;
  const std::size_t base = st.read;
  const std::size_t stop = base + piece.size();
  st.read = stop;
  while (st.from < stop) {
    if (st.comma_pending) {
      if (piece[st.from - base] != '}') st.sink(",");
      st.comma_pending = false;
    }
    const std::string* list = nullptr;
    const UnpackagedRawBuckets::Gap* gap = st.next(&list);
    if (gap == nullptr || gap->at > stop) {
      st.sink(piece.substr(st.from - base));
      st.from = stop;
      break;
    }
    if (gap->at > st.from) st.sink(piece.substr(st.from - base, gap->at - st.from));
    const char before = gap->at > base ? piece[gap->at - base - 1] : st.last;
    if (gap->end > gap->at) {
      st.sink(*list);
    } else if (before != '{') {
      st.sink(",\"_packaged_resources\":");
      st.sink(*list);
    } else {
      // First in its object: a member after it now takes a comma.
      st.sink("\"_packaged_resources\":");
      st.sink(*list);
      st.comma_pending = true;
    }
    st.from = gap->end;
    ++st.next_gap;
  }
  if (!piece.empty()) st.last = piece.back();
}

template <class J>
std::string build_raw_buckets_text(const J& materials, const Json& resources) {
  const UnpackagedRawBuckets written = write_raw_buckets_unpackaged(materials);
  std::string out;
  out.reserve(written.text.size());
  RawBucketFill fill(written.gaps, resources, [&out](std::string_view piece) { out += piece; });
  fill.read(written.text);
  return out;
}

template UnpackagedRawBuckets write_raw_buckets_unpackaged(const Json&, const std::function<void(std::string_view)>&,
                                                           std::size_t);
template UnpackagedRawBuckets write_raw_buckets_unpackaged(const LeanValue&,
                                                           const std::function<void(std::string_view)>&,
                                                           std::size_t);
template std::string build_raw_buckets_text(const Json&, const Json&);
template std::string build_raw_buckets_text(const LeanValue&, const Json&);

}  // namespace kanvo::draft_reading
