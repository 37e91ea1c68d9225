// The JianyingPro draft as the system reads it: lenient accessors over one parsed
// draft_content.json value. Readers never fail on a malformed member: a missing member, or
// one of another JSON type, reads as absent and takes its default.
//
// Every view returned here points into the parsed document; the document must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::draft_reading {

// True when the member name names a file or folder: "path", or a name ending in "_path" or
// "_uri" (ASCII case ignored). Names shorter than four bytes never are.
bool is_path_key(std::string_view name);

// The member's text when it is a JSON string, else the empty text (also for a non-object).
std::string_view string_field(const Json& object, std::string_view key);

// The value as an element list when it is an array, else an empty list; lets readers loop
// over `tracks`, `segments` and buckets without testing their type first.
const Json::array_t& array_or_empty(const Json* value);
const Json::array_t& array_member(const Json& object, std::string_view key);

// Calls fn(text) for every JSON string inside `value` (itself included), depth first: array
// elements in order, object members in ascending name order; member names are not visited.
// Walks without recursion, so a deeply nested value cannot exhaust the stack.
template <class Fn>
void for_each_string(const Json& value, Fn&& fn) {
  // The containers being walked, each with its next child and its end, read once when it is
  // entered: forward only, since stepping a map backwards costs a tree step per read as well as
  // per move. No recursion: a value built in code may nest deeper than any stack.
  struct Open {
    const Json* element = nullptr;  // an array's next element; nullptr for an object
    const Json* elements_end = nullptr;
    Json::object_t::const_iterator member{};
    Json::object_t::const_iterator members_end{};
  };
  std::vector<Open> open;
  const auto enter = [&](const Json& v) {
    if (const auto* text = v.template get_ptr<const Json::string_t*>()) {
      fn(*text);
    } else if (const auto* elements = v.template get_ptr<const Json::array_t*>()) {
      if (!elements->empty()) {
        open.push_back({elements->data(), elements->data() + elements->size()});
      }
    } else if (const auto* members = v.template get_ptr<const Json::object_t*>()) {
      if (!members->empty()) open.push_back({nullptr, nullptr, members->begin(), members->end()});
    }
  };
  enter(value);
  while (!open.empty()) {
    Open& top = open.back();
    const Json* child = nullptr;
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
      child = &(top.member++)->second;
    }
    enter(*child);  // may grow `open`: `top` is not read after this
  }
}

// Appends the compact text of `value` exactly as append_compact writes it. Scalars are written
// in place: the writers here call it per member, and append_compact sets up a buffer per call.
void append_value(std::string& out, const Json& value);
// Appends the decimal digits of `n`.
void append_unsigned(std::string& out, std::uint64_t n);

// ---- Draft object ----

// The draft's `materials` object, or nullptr.
const Json* draft_materials(const Json& draft);
// A bucket of `materials` when it is an array, else nullptr.
const Json* draft_bucket(const Json& draft, std::string_view bucket);
// Number of elements of a bucket; 0 when missing or not an array.
std::size_t bucket_size(const Json& draft, std::string_view bucket);
// The draft's `tracks` elements (empty when missing or not an array).
const Json::array_t& draft_tracks(const Json& draft);
// The draft's `duration` in microseconds; 0 unless an unsigned integer.
std::uint64_t draft_duration(const Json& draft);

// A draft nested in the `drafts` bucket: the element's position in the bucket and the value
// of its `draft` member (of any JSON type).
struct NestedDraft {
  std::size_t position = 0;
  const Json* draft = nullptr;
};
// Drafts directly nested under `materials.drafts[].draft`; elements without `draft` are
// skipped but keep their positions.
std::vector<NestedDraft> nested_drafts(const Json& draft);

// ---- Track and segment objects ----

std::string_view track_type(const Json& track);
const Json::array_t& track_segments(const Json& track);
std::string_view segment_material_id(const Json& segment);
// The segment's `extra_material_refs` elements that are texts, in order (repeats kept).
std::vector<std::string_view> segment_extra_refs(const Json& segment);

}  // namespace kanvo::draft_reading
