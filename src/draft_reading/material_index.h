// The material index of a draft and the id references between materials: every builder of
// the analysis looks materials up here, by id.
//
// The index refers into the parsed draft instead of copying materials (a large draft holds
// tens of thousands of them, and a `drafts` element carries a whole nested draft): the
// parsed value must outlive the index and stay unchanged while it is used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading {

// Everything here reads the draft as either kind of parsed value (Json or LeanValue); the names
// without "Basic" are the Json forms.
template <class J>
struct BasicMaterialRef {
  std::string_view bucket;      // name of the bucket under `materials` holding the material
  const J* material = nullptr;  // the material's element in the parsed draft
};
using MaterialRef = BasicMaterialRef<Json>;

template <class J>
class BasicMaterialIndex {
 public:
  using MaterialRef = BasicMaterialRef<J>;
  struct Entry {
    std::string_view id;
    MaterialRef ref;
  };

  BasicMaterialIndex() = default;

  // Indexes every element with a text `id` (the empty text included) of every array bucket
  // of the draft's `materials`, buckets in ascending byte order, elements in order; a later
  // element with the same id replaces the earlier one. An empty index without `materials`.
  static BasicMaterialIndex build(const J& draft);

  const MaterialRef* find(std::string_view id) const {
    // Most texts a walk asks about are no id: their length alone answers.
    if ((lengths_ & length_bit(id.size())) == 0) return nullptr;
    return find_hashed(id);
  }
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // The bucket of an indexed id, or nothing.
  std::optional<std::string_view> bucket_of(std::string_view id) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The indexed materials, one per id, in bucket order and then array order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  // An entry's position (plus one; 0: the slot is free) and the high half of its id's hash.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;
  };
  static std::uint64_t length_bit(std::size_t length) { return std::uint64_t{1} << std::min<std::size_t>(length, 63); }
  const MaterialRef* find_hashed(std::string_view id) const;
  // Slots for entries_, the later of two equal ids kept; answers whether an id was met twice.
  bool fill_slots();

  // Open addressing, a power of two at least twice the ids: one small array probed in place,
  // since every builder looks up every id a segment or material mentions.
  std::vector<Slot> slots_;
  std::uint64_t lengths_ = 0;  // bit n: an id of n bytes (bit 63: of 63 or more)
  std::vector<Entry> entries_;
};
using MaterialIndex = BasicMaterialIndex<Json>;

// Appends to `ids` every text inside `value` (array elements and member values, members in
// ascending name order; never member names) that is an indexed id not yet in `ids`.
template <class J>
void collect_indexed_material_refs(const J& value, const BasicMaterialIndex<J>& index,
                                   std::vector<std::string>& ids);

// The materials `id` needs, sorted by bytes: the attached materials of the segments placing
// it, and every indexed material reachable by id mentions from it and from each of those.
// Never holds `id` itself; cycles of mentions end.
template <class J>
std::vector<std::string> dependency_ids_for_material(const J& draft, std::string_view id,
                                                     const BasicMaterialIndex<J>& index);

// The segments of the draft's tracks by their `material_id` text, in track and segment order:
// for callers asking dependency_ids_for_material of many materials of one draft.
template <class J>
using BasicMaterialPlacements = std::unordered_map<std::string_view, std::vector<const J*>>;
using MaterialPlacements = BasicMaterialPlacements<Json>;
template <class J>
BasicMaterialPlacements<J> material_placements(const J& draft);

// dependency_ids_for_material over placements gathered once.
template <class J>
std::vector<std::string> dependency_ids_for_material(const BasicMaterialPlacements<J>& placements,
                                                     std::string_view id,
                                                     const BasicMaterialIndex<J>& index);

// What a text asset of material `id` depends on (`id` itself too when it is a `texts`
// material) and which of those are `texts` materials, whose text can be edited.
struct TextDependencies {
  std::vector<std::string> dependency_ids;
  std::vector<std::string> editable_text_material_ids;
  bool operator==(const TextDependencies&) const = default;
};
template <class J>
TextDependencies text_template_dependencies(const BasicMaterialPlacements<J>& placements, std::string_view id,
                                            const BasicMaterialIndex<J>& index);

// Sets `dependency_ids` and `editable_text_material_ids` on each text asset (objects; other
// values are left alone).
template <class J>
void populate_text_template_dependencies(std::span<Json> text_assets, const J& draft,
                                         const BasicMaterialIndex<J>& index);

// The first of "resource_id", "effect_id", "music_id" holding a decimal resource id: an
// unsigned integer above 0, or a text of ASCII digits (white space around ignored) not "0".
template <class J>
std::optional<std::string_view> decimal_resource_id_field(const J& object);

// `source_platform` above 0: an unsigned integer, or a text "+"? digits within 64 bits.
template <class J>
bool has_positive_source_platform(const J& material);

// Whether a material of that bucket and `type` is one the editor itself supplies.
bool is_managed_material_type(std::string_view bucket, std::string_view type);

}  // namespace kanvo::draft_reading
