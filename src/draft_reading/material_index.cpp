// Material index, id-reference scan and dependency closure; see material_index.h.
#include "draft_reading/material_index.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <unordered_set>

#include "draft_reading/draft_format.h"
#include "base/text.h"

namespace kanvo::draft_reading {

namespace {

using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Ids met in one closure: views of texts in the draft, which outlives the walk.
using IdViews = std::unordered_set<std::string_view>;

// Shared by the closure and the public collector: the index filters the texts and `seen` filters
// repeats, so `ids` grows in the order the walk meets new ids. `seen` must already hold whatever
// the caller does not want appended again.
template <class J, class Ids, class Seen>
void scan_refs(const J& value, const BasicMaterialIndex<J>& index, Ids& ids, Seen& seen) {
  for_each_string(value, [&](std::string_view text) {
    if (!index.contains(text)) return;
    bool fresh = false;
    // An owning set is asked first by view, so that a repeated id costs no string; a set of views
    // has nothing to copy and inserts at once.
    if constexpr (std::is_same_v<typename Seen::key_type, std::string>) {
      fresh = !seen.contains(text) && seen.emplace(text).second;  // a copy only for a new id
    } else {
      fresh = seen.insert(text).second;
    }
    if (fresh) ids.emplace_back(text);
  });
}

// Collects seeds from the placing segments and from the material itself, then follows mentions
// with a stack. If A mentions B, and B mentions C and A, the seeds are [B]; popping B pushes C and
// A, A is dropped as the starting id, and the result is [B, C].
template <class J>
std::vector<std::string> dependencies(std::string_view id, const std::vector<const J*>& segments,
                                      const BasicMaterialIndex<J>& index) {
  std::vector<std::string_view> seeds;
  IdViews seeded;
  for (const J* segment : segments) {
    for (const J& ref : array_member(*segment, "extra_material_refs")) {
      // Attached refs are taken without asking the index, so an id that no bucket holds still ends
      // up in the result; it merely leads nowhere further.
      if (!ref.is_string()) continue;
      const std::string_view text = json_text(ref);
      if (seeded.insert(text).second) seeds.push_back(text);
    }
  }
  // Sharing `seeded` with the loop above keeps an id that is both attached and mentioned from
  // being seeded twice.
  if (const auto* own = index.find(id)) scan_refs(*own->material, index, seeds, seeded);

  std::vector<std::string_view> result;
  IdViews in_result;
  std::vector<std::string_view> stack = std::move(seeds);
  while (!stack.empty()) {
    const std::string_view x = stack.back();
    stack.pop_back();
    // Ends cycles: an id is expanded at most once, and the starting id not at all, since its own
    // mentions are already among the seeds.
    if (x == id || !in_result.insert(x).second) continue;
    result.push_back(x);
    if (const auto* ref = index.find(x)) {
      std::vector<std::string_view> mentioned;
      // Fresh for each material, so it drops repeats within that one only; ids met through several
      // materials are pushed again and fall out at `in_result`.
      IdViews fresh;
      scan_refs(*ref->material, index, mentioned, fresh);
      stack.insert(stack.end(), mentioned.begin(), mentioned.end());
    }
  }
  // The stack yields an order that depends on how materials mention each other; sorting makes the
  // answer independent of it.
  std::sort(result.begin(), result.end());
  return {result.begin(), result.end()};
}

// The empty text is refused, so callers need no check of their own after trimming or removing a
// sign.
bool is_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

template <class J>
BasicMaterialIndex<J> BasicMaterialIndex<J>::build(const J& draft) {
  BasicMaterialIndex index;
  const J* materials = draft_materials(draft);
  if (materials == nullptr) return index;
  // Object members iterate in ascending byte order of their names.
  const auto& buckets = json_members(*materials);
  std::size_t total = 0;
  for (const auto& [bucket, elements] : buckets) total += array_or_empty(&elements).size();
  // Leaves `slots_` empty, which is sound only because `lengths_` is 0 too: `find` then answers
  // before `find_hashed` can compute a mask from a size of 0.
  if (total == 0) return index;
  // An upper bound, as elements without a text `id` are counted as well.
  index.entries_.reserve(total);
  for (const auto& [bucket, elements] : buckets) {
    for (const J& element : array_or_empty(&elements)) {
      const auto id = json_str(element, "id");
      if (!id) continue;
      // Needed for every entry: `find` denies an id whose length bit is not set without looking at
      // the slots.
      index.lengths_ |= length_bit(id->size());
      index.entries_.push_back({*id, MaterialRef{bucket, &element}});
    }
  }
  // Ids are nearly always unique; when one is not, only its last element stays listed.
  if (index.fill_slots()) {
    // Decided before any entry moves: the slots point at entries by position.
    std::vector<bool> kept(index.entries_.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // `find` gives the last element of the id, so comparing addresses marks just that one. Ids
      // a, b, a give false, true, true, and the entries become b, a.
      kept[i] = index.find(index.entries_[i].id)->material == index.entries_[i].ref.material;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // `out` never passes `i`, so moving entries down in place overwrites none that is still to
      // be read.
      if (kept[i]) index.entries_[out++] = index.entries_[i];
    }
    index.entries_.resize(out);
    // The slots still hold the positions from before the compaction. `lengths_` can stay, because
    // each id kept one entry.
    index.fill_slots();
  }
  return index;
}

namespace {

// The low bits of the hash choose the slot, so the high half is what still tells colliding ids
// apart. Widening first keeps the shift by 32 defined where size_t has 32 bits.
std::uint32_t high_hash(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

}  // namespace

template <class J>
bool BasicMaterialIndex<J>::fill_slots() {
  // At most half the slots get filled (8 entries take 16, 9 take 32), so a probe always reaches a
  // free slot and the endless-looking loops here and in `find_hashed` end.
  std::size_t capacity = 16;
  while (capacity < 2 * entries_.size()) capacity *= 2;
  // Clears earlier contents too, which lets `build` call this a second time.
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  bool repeated = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view id = entries_[i].id;
    const std::size_t hash = std::hash<std::string_view>{}(id);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        slot = {high_hash(hash), static_cast<std::uint32_t>(i + 1)};
        break;
      }
      if (slot.hash == high_hash(hash) && entries_[slot.entry - 1].id == id) {
        // Only the position changes; the slot stays where the id's probe path expects it.
        slot.entry = static_cast<std::uint32_t>(i + 1);  // the later element of the id
        repeated = true;
        break;
      }
    }
  }
  return repeated;
}

// Must probe exactly as `fill_slots` does, and needs slots to exist, which `find` ensures through
// the length bits. The pointer returned leads into `entries_`, so it is good only as long as the
// index is.
template <class J>
const BasicMaterialRef<J>* BasicMaterialIndex<J>::find_hashed(std::string_view id) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>{}(id);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    // Slots are never freed one by one, so a gap on the path proves the id absent.
    if (slot.entry == 0) return nullptr;
    if (slot.hash == high_hash(hash)) {
      const Entry& entry = entries_[slot.entry - 1];
      // Equal hash halves are only a hint; when the texts differ, the probe goes on.
      if (entry.id == id) return &entry.ref;
    }
  }
}

template <class J>
std::optional<std::string_view> BasicMaterialIndex<J>::bucket_of(std::string_view id) const {
  const MaterialRef* ref = find(id);
  if (ref == nullptr) return std::nullopt;
  return ref->bucket;
}

template <class J>
void collect_indexed_material_refs(const J& value, const BasicMaterialIndex<J>& index,
                                   std::vector<std::string>& ids) {
  // Owns its texts, because `ids` grows during the scan and views into its strings could be left
  // dangling.
  IdSet seen(ids.begin(), ids.end());
  scan_refs(value, index, ids, seen);
}

template <class J>
std::vector<std::string> dependency_ids_for_material(const J& draft, std::string_view id,
                                                     const BasicMaterialIndex<J>& index) {
  // Walks all tracks on each call. With no placing segment the closure still starts from the
  // material's own mentions.
  std::vector<const J*> segments;
  for (const J& track : draft_tracks(draft)) {
    for (const J& segment : track_segments(track)) {
      if (const auto mid = json_str(segment, "material_id"); mid && *mid == id) {
        segments.push_back(&segment);
      }
    }
  }
  return dependencies(id, segments, index);
}

// Keys and segment pointers refer into the draft, which must outlive the map. Segments without a
// text `material_id` are left out.
template <class J>
BasicMaterialPlacements<J> material_placements(const J& draft) {
  BasicMaterialPlacements<J> out;
  for (const J& track : draft_tracks(draft)) {
    for (const J& segment : track_segments(track)) {
      if (const auto id = json_str(segment, "material_id")) out[*id].push_back(&segment);
    }
  }
  return out;
}

template <class J>
std::vector<std::string> dependency_ids_for_material(const BasicMaterialPlacements<J>& placements,
                                                     std::string_view id,
                                                     const BasicMaterialIndex<J>& index) {
  // A lasting empty list lets the choice below bind by reference; a temporary there would copy the
  // placed segments.
  static const std::vector<const J*> no_segments;
  const auto placed = placements.find(id);
  return dependencies(id, placed == placements.end() ? no_segments : placed->second, index);
}

template <class J>
TextDependencies text_template_dependencies(const BasicMaterialPlacements<J>& placements, std::string_view id,
                                            const BasicMaterialIndex<J>& index) {
  TextDependencies out;
  out.dependency_ids = dependency_ids_for_material(placements, id, index);
  std::vector<std::string>& deps = out.dependency_ids;
  if (index.bucket_of(id) == "texts" && std::find(deps.begin(), deps.end(), id) == deps.end()) {
    // The closure leaves `id` out, so it is added here, behind the sorted ids: [a, c] for b
    // becomes [a, c, b].
    deps.emplace_back(id);
  }
  for (const auto& dep : deps) {
    if (index.bucket_of(dep) == "texts") out.editable_text_material_ids.push_back(dep);
  }
  return out;
}

template <class J>
void populate_text_template_dependencies(std::span<Json> text_assets, const J& draft,
                                         const BasicMaterialIndex<J>& index) {
  // Gathered once, so the tracks are not walked again for each asset.
  const BasicMaterialPlacements<J> placements = material_placements(draft);
  for (Json& asset : text_assets) {
    TextDependencies found = text_template_dependencies(placements, string_field(asset, "material_id"), index);
    if (!asset.is_object()) continue;
    asset["dependency_ids"] = std::move(found.dependency_ids);
    asset["editable_text_material_ids"] = std::move(found.editable_text_material_ids);
  }
}

// {"resource_id": "0", "effect_id": " 712 "} answers "effect_id": an unfit value does not end the
// search. The view returned is of a literal and outlives the object.
template <class J>
std::optional<std::string_view> decimal_resource_id_field(const J& object) {
  for (std::string_view key : {"resource_id", "effect_id", "music_id"}) {
    const J* v = json_get(object, key);
    if (v == nullptr) continue;
    if (const auto n = json_value_u64(*v); n && *n > 0) return key;
    if (v->is_string()) {
      const std::string_view text = trim_unicode(json_text(*v));
      // The text is never converted, so digits beyond 64 bits pass as well.
      if (text != "0" && is_ascii_digits(text)) return key;
    }
  }
  return std::nullopt;
}

// Unlike the resource ids, white space is not trimmed: "+5" holds, while " 5", "++5", "-1" and "+"
// do not.
template <class J>
bool has_positive_source_platform(const J& material) {
  const J* v = json_get(material, "source_platform");
  if (v == nullptr) return false;
  if (const auto n = json_value_u64(*v)) return *n > 0;
  if (!v->is_string()) return false;
  std::string_view text = json_text(*v);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!is_ascii_digits(text)) return false;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits sets `ec` and counts as not positive, as does "00", whose value
  // is 0.
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

// Some buckets want an exact type, others only an ending, so "video_effect" also passes under
// "effects". Buckets not named here, "texts" among them, answer false.
bool is_managed_material_type(std::string_view bucket, std::string_view type) {
  if (bucket == "audios") return type == "music" || type == "sound";
  if (bucket == "effects") return type.ends_with("effect");
  if (bucket == "stickers") return type == "sticker";
  if (bucket == "transitions") return type == "transition";
  if (bucket == "video_effects") return type == "video_effect";
  if (bucket == "audio_effects") return !type.empty();
  if (bucket == "text_templates") return type == "text_template";
  if (bucket == "material_animations") return type.ends_with("animation");
  return false;
}

// The templates are defined in this source file, so other sources can link only to what is
// instantiated here: a new function template in the header needs its line in this list.
#define KANVO_MATERIAL_INDEX_FOR(J)                                                                        \
  template class BasicMaterialIndex<J>;                                                                   \
  template void collect_indexed_material_refs(const J&, const BasicMaterialIndex<J>&, std::vector<std::string>&); \
  template std::vector<std::string> dependency_ids_for_material(const J&, std::string_view,              \
                                                                const BasicMaterialIndex<J>&);           \
  template BasicMaterialPlacements<J> material_placements(const J&);                                     \
  template std::vector<std::string> dependency_ids_for_material(const BasicMaterialPlacements<J>&,       \
                                                                std::string_view, const BasicMaterialIndex<J>&); \
  template TextDependencies text_template_dependencies(const BasicMaterialPlacements<J>&, std::string_view, \
                                                       const BasicMaterialIndex<J>&);                   \
  template void populate_text_template_dependencies(std::span<Json>, const J&, const BasicMaterialIndex<J>&); \
  template std::optional<std::string_view> decimal_resource_id_field(const J&);                          \
  template bool has_positive_source_platform(const J&);

// Both kinds of draft value are served; the text assets being filled in are Json in either case.
KANVO_MATERIAL_INDEX_FOR(Json)
KANVO_MATERIAL_INDEX_FOR(LeanValue)
#undef KANVO_MATERIAL_INDEX_FOR

}  // namespace kanvo::draft_reading
