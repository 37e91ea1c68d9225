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

void append_value(std::string& out, const LeanValue& value) {
  switch (value.kind()) {
    case LeanValue::Kind::String:
      append_json_string(out, value.text());
      return;
    case LeanValue::Kind::Unsigned:
      append_unsigned(out, value.get<std::uint64_t>());
      return;
    case LeanValue::Kind::Integer: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
      return;
    }
    case LeanValue::Kind::Float:
      append_json_float(out, value.get<double>());
      return;
    case LeanValue::Kind::Boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case LeanValue::Kind::Null:
      out += "null";
      return;
    default:
      append_compact(out, value);
  }
}


}  // namespace kanvo::draft_reading
