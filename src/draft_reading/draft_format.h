// The JianyingPro draft as the system reads it: lenient accessors over one parsed
// draft_content.json value. Readers never fail on a malformed member: a missing member, or
// one of another JSON type, reads as absent and takes its default.
//
// Every view returned here points into the parsed document; the document must outlive it. The
// readers take either kind of parsed value (Json or LeanValue): one text of code, instantiated for
// both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading {

// Hashes any text alike: tables keyed by std::string are then looked up by the draft's views
// without a copy (with std::equal_to<>).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// True when the member name names a file or folder: "path", or a name ending in "_path" or
// "_uri" (ASCII case ignored). Names shorter than four bytes never are.
bool is_path_key(std::string_view name);

// The member's text when it is a JSON string, else the empty text (also for a non-object).
template <class J>
std::string_view string_field(const J& object, std::string_view key) {
  return json_str(object, key).value_or(std::string_view());
}

// The value as an element list when it is an array, else an empty list; lets readers loop
// over `tracks`, `segments` and buckets without testing their type first.
template <class J>
std::span<const J> array_or_empty(const J* value) {
  return value == nullptr ? std::span<const J>() : json_elements(*value);
}
template <class J>
std::span<const J> array_member(const J& object, std::string_view key) {
  return array_or_empty(json_get(object, key));
}

// Calls fn(text) for every JSON string inside `value` (itself included), depth first: array
// elements in order, object members in ascending name order; member names are not visited.
// Walks without recursion, so a deeply nested value cannot exhaust the stack. A Json's texts
// come as const std::string&, a LeanValue's as std::string_view.
template <class J, class Fn>
void for_each_string(const J& value, Fn&& fn) {
  // The containers being walked, each with its next child and its end, read once when it is
  // entered: forward only, since stepping a map backwards costs a tree step per read as well as
  // per move. No recursion: a value built in code may nest deeper than any stack.
  using MemberIt = decltype(std::begin(json_members(value)));
  struct Open {
    const J* element = nullptr;  // an array's next element; nullptr for an object
    const J* elements_end = nullptr;
    MemberIt member{};
    MemberIt members_end{};
  };
  std::vector<Open> open;
  const auto enter = [&](const J& v) {
    if (v.is_string()) {
      if constexpr (std::is_same_v<J, Json>) {
        fn(v.template get_ref<const Json::string_t&>());
      } else {
        fn(json_text(v));
      }
    } else if (v.is_array()) {
      const auto elements = json_elements(v);
      if (!elements.empty()) open.push_back({elements.data(), elements.data() + elements.size()});
    } else if (v.is_object()) {
      const auto& members = json_members(v);
      if (!members.empty()) open.push_back({nullptr, nullptr, std::begin(members), std::end(members)});
    }
  };
  enter(value);
  while (!open.empty()) {
    Open& top = open.back();
    const J* child = nullptr;
    if (top.element != nullptr) {
      if (top.element == top.elements_end) {
        open.pop_back();
        continue;
      }
      child = top.element++;
    } else {
      if (top.member == top.members_end) {
        open.pop_back();
        continue;
      }
      const auto& [name, member_value] = *top.member++;
      child = &member_value;
    }
    enter(*child);  // may grow `open`: `top` is not read after this
  }
}

// Appends the compact text of `value` exactly as append_compact writes it. Scalars are written
// in place: the writers here call it per member, and append_compact sets up a buffer per call.
void append_value(std::string& out, const Json& value);
void append_value(std::string& out, const LeanValue& value);
// Appends the decimal digits of `n`.
void append_unsigned(std::string& out, std::uint64_t n);

// ---- Draft object ----

// The draft's `materials` object, or nullptr.
template <class J>
const J* draft_materials(const J& draft) {
  return json_obj(draft, "materials");
}
// A bucket of `materials` when it is an array, else nullptr.
template <class J>
const J* draft_bucket(const J& draft, std::string_view bucket) {
  const J* materials = draft_materials(draft);
  return materials == nullptr ? nullptr : json_arr(*materials, bucket);
}
// Number of elements of a bucket; 0 when missing or not an array.
template <class J>
std::size_t bucket_size(const J& draft, std::string_view bucket) {
  const J* b = draft_bucket(draft, bucket);
  return b == nullptr ? 0 : b->size();
}
// The draft's `tracks` elements (empty when missing or not an array).
template <class J>
std::span<const J> draft_tracks(const J& draft) {
  return array_member(draft, "tracks");
}
// The draft's `duration` in microseconds; 0 unless an unsigned integer.
template <class J>
std::uint64_t draft_duration(const J& draft) {
  return json_u64(draft, "duration").value_or(0);
}

// A draft nested in the `drafts` bucket: the element's position in the bucket and the value
// of its `draft` member (of any JSON type).
template <class J>
struct BasicNestedDraft {
  std::size_t position = 0;
  const J* draft = nullptr;
};
using NestedDraft = BasicNestedDraft<Json>;
// Drafts directly nested under `materials.drafts[].draft`; elements without `draft` are
// skipped but keep their positions.
template <class J>
std::vector<BasicNestedDraft<J>> nested_drafts(const J& draft) {
  std::vector<BasicNestedDraft<J>> out;
  const auto elements = array_or_empty(draft_bucket(draft, "drafts"));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (const J* nested = json_get(elements[i], "draft")) out.push_back({i, nested});
  }
  return out;
}

// ---- Track and segment objects ----

template <class J>
std::string_view track_type(const J& track) {
  return string_field(track, "type");
}
template <class J>
std::span<const J> track_segments(const J& track) {
  return array_member(track, "segments");
}
template <class J>
std::string_view segment_material_id(const J& segment) {
  return string_field(segment, "material_id");
}
// The segment's `extra_material_refs` elements that are texts, in order (repeats kept).
template <class J>
std::vector<std::string_view> segment_extra_refs(const J& segment) {
  std::vector<std::string_view> out;
  for (const J& ref : array_member(segment, "extra_material_refs")) {
    if (ref.is_string()) out.emplace_back(json_text(ref));
  }
  return out;
}

}  // namespace kanvo::draft_reading
