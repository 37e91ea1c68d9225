// Lenient readers of the draft value; see draft_format.h.
#include "draft_reading/draft_format.h"

#include <charconv>

#include "base/text.h"

namespace kanvo::draft_reading {

namespace {

// Whether `name` ends with `lower` (lower-case ASCII) when its ASCII letters are lowered; other
// bytes compare as they are. No copy: every member name of every material comes through here.
bool ends_with_lowered(std::string_view name, std::string_view lower) {
  if (name.size() < lower.size()) return false;
  const char* tail = name.data() + (name.size() - lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_path_key(std::string_view name) {
  if (name.size() < 4) return false;
  // Nearly every name is told by its last byte: only "...h" and "...i" can be path names.
  const char last = static_cast<char>(name.back() | 0x20);
  if (last != 'h' && last != 'i') return false;
  if (name.size() == 4) return ends_with_lowered(name, "path") || ends_with_lowered(name, "_uri");
  return ends_with_lowered(name, "_path") || ends_with_lowered(name, "_uri");
}

void append_unsigned(std::string& out, std::uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void append_value(std::string& out, const Json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case value_t::number_unsigned:
      append_unsigned(out, value.get<std::uint64_t>());
      return;
    case value_t::number_integer: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
      return;
    }
    case value_t::number_float:
      append_json_float(out, value.get<double>());
      return;
    case value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case value_t::null:
      out += "null";
      return;
    default:
      append_compact(out, value);
  }
}

std::string_view string_field(const Json& object, std::string_view key) {
  return json_str(object, key).value_or(std::string_view());
}

const Json::array_t& array_or_empty(const Json* value) {
  static const Json::array_t empty;
  if (value == nullptr || !value->is_array()) return empty;
  return value->get_ref<const Json::array_t&>();
}

const Json::array_t& array_member(const Json& object, std::string_view key) {
  return array_or_empty(json_get(object, key));
}

const Json* draft_materials(const Json& draft) { return json_obj(draft, "materials"); }

const Json* draft_bucket(const Json& draft, std::string_view bucket) {
  const Json* materials = draft_materials(draft);
  return materials == nullptr ? nullptr : json_arr(*materials, bucket);
}

std::size_t bucket_size(const Json& draft, std::string_view bucket) {
  const Json* b = draft_bucket(draft, bucket);
  return b == nullptr ? 0 : b->size();
}

const Json::array_t& draft_tracks(const Json& draft) { return array_member(draft, "tracks"); }

std::uint64_t draft_duration(const Json& draft) { return json_u64(draft, "duration").value_or(0); }

std::vector<NestedDraft> nested_drafts(const Json& draft) {
  std::vector<NestedDraft> out;
  const auto& elements = array_or_empty(draft_bucket(draft, "drafts"));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (const Json* nested = json_get(elements[i], "draft")) out.push_back({i, nested});
  }
  return out;
}

std::string_view track_type(const Json& track) { return string_field(track, "type"); }

const Json::array_t& track_segments(const Json& track) { return array_member(track, "segments"); }

std::string_view segment_material_id(const Json& segment) {
  return string_field(segment, "material_id");
}

std::vector<std::string_view> segment_extra_refs(const Json& segment) {
  std::vector<std::string_view> out;
  for (const Json& ref : array_member(segment, "extra_material_refs")) {
    if (ref.is_string()) out.emplace_back(ref.get_ref<const std::string&>());
  }
  return out;
}

}  // namespace kanvo::draft_reading
