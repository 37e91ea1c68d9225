// The reader's mismatch texts. Their wording is ours; callers only rely on each naming the
// value that was found and the kind that was expected.
#include "bridge/bridge_args.h"

#include <algorithm>

#include <limits>

namespace kanvo::bridge {

// Strings are quoted and escaped and numbers are shown with their value, while arrays and objects
// are only named, which keeps the message short however large the argument is.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string text;
      append_json_float(text, value.get<double>());
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: {
      std::string text;
      append_json_string(text, value.get_ref<const std::string&>());
      return fmt::format("string {}", text);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  // Reached only if type() yields something outside the enumerators above.
  return "value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

namespace {

// For a value of the right kind but outside the target's range; invalid_type covers the wrong
// kind.
std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace

Result<std::string> ArgCodec<std::string>::decode(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, expected()));
  return v.get<std::string>();
}

Result<bool> ArgCodec<bool>::decode(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, expected()));
  return v.get<bool>();
}

Result<std::uint64_t> ArgCodec<std::uint64_t>::decode(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A non-negative number can also be stored as signed, for instance when built from a C++ int, so
  // the sign decides and not the storage. -1 gives "invalid value: integer `-1`", while 5.0 is a
  // float and ends as an invalid type.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail(invalid_value(v, expected()));
  }
  return fail(invalid_type(v, expected()));
}

Result<std::int64_t> ArgCodec<std::int64_t>::decode(const Json& v) {
  // is_number_integer is also true for unsigned storage, so that case is excluded here and left to
  // the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more is refused instead of wrapping to a negative
    // number.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return fail(invalid_value(v, expected()));
  }
  return fail(invalid_type(v, expected()));
}

Result<double> ArgCodec<double>::decode(const Json& v) {
  // Integers are accepted too; beyond 2^53 the conversion may round them.
  if (!v.is_number()) return fail(invalid_type(v, expected()));
  return v.get<double>();
}

// Walks only as deep as the argument's type, so a value's own nesting sets no depth here.
std::optional<std::string> unknown_key_in(const Json& value, const ArgShape& shape, std::string path) {
  // The path grows on the way down: for {"items":[{"nmae":1}]} with a record of "name" as element,
  // it goes from "items" to "items[0]" and returns "items[0].nmae".
  if (shape.kind == ArgShape::Kind::Sequence && value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = unknown_key_in(value[i], *shape.element, fmt::format("{}[{}]", path, i))) return found;
    }
    return std::nullopt;
  }
  // Value and Any shapes end the walk here. So does a value whose kind does not match its shape,
  // because reporting that is the decoder's job.
  if (shape.kind != ArgShape::Kind::Record || !value.is_object()) return std::nullopt;
  for (const auto& [key, member] : value.items()) {
    const auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                    [&](const auto& f) { return f.first == key; });
    // Built before the lookup because both outcomes need it: as the answer for an unknown key, or
    // as the prefix for the member's own keys.
    std::string inner = path.empty() ? key : fmt::format("{}.{}", path, key);
    if (field == shape.fields.end()) return inner;
    if (auto found = unknown_key_in(member, *field->second, std::move(inner))) return found;
  }
  return std::nullopt;
}

}  // namespace kanvo::bridge
