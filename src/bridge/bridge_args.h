// How the command bridge reads each argument kind out of a call's JSON object, and how it
// writes a command's result as the compact answer. A subsystem that adds a record argument
// specialises `ArgCodec` for it with `RecordCodec`; nothing else here changes per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::bridge {

// The reader's description of a present value, as it appears in a mismatch text.
std::string describe_json_value(const Json& value);
// "invalid type: string \"x\", expected a boolean"
std::string invalid_type(const Json& found, std::string_view expected);

// ArgCodec<T>::decode(const Json&) -> Result<T>; ArgCodec<T>::expected() names the kind.
template <class T, class = void>
struct ArgCodec;

template <>
struct ArgCodec<std::string> {
  static std::string expected() { return "a string"; }
  static Result<std::string> decode(const Json& v);
};

template <>
struct ArgCodec<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<bool> decode(const Json& v);
};

template <>
struct ArgCodec<std::uint64_t> {
  static std::string expected() { return "u64"; }
  static Result<std::uint64_t> decode(const Json& v);
};

template <>
struct ArgCodec<std::int64_t> {
  static std::string expected() { return "i64"; }
  static Result<std::int64_t> decode(const Json& v);
};

template <>
struct ArgCodec<double> {
  static std::string expected() { return "f64"; }
  static Result<double> decode(const Json& v);
};

// Any JSON value, taken as it is.
template <>
struct ArgCodec<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<Json> decode(const Json& v) { return v; }
};

template <class T>
struct ArgCodec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, expected()));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = ArgCodec<T>::decode(element);
      if (!item) return fail(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Inside records: a missing field or null reads as absent. Command arguments treat
// std::optional themselves (see the dispatcher), so this is only reached for fields.
template <class T>
struct ArgCodec<std::optional<T>> {
  static std::string expected() { return "option"; }
  static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = ArgCodec<T>::decode(v);
    if (!inner) return fail(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- Records with named fields ----

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool required;
};

// A field that keeps the record's default when missing.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member, false};
}

// A field without which the record cannot be read.
template <class T, class M>
constexpr Field<T, M> required_field(std::string_view name, M T::*member) {
  return {name, member, true};
}

enum class ArrayForm {
  Refused,  // only a JSON object is a record
  Allowed,  // a JSON array gives the fields in declaration order; missing trailing ones default
  Complete,  // as Allowed, but the array must give every field (null for an absent optional)
};

// Specialise as:
//   template <> struct ArgCodec<Options> : RecordCodec<Options, OptionsSpec> {};
// where OptionsSpec has `static constexpr std::string_view name`, `static constexpr ArrayForm
// array_form` and `static constexpr auto fields()` returning a std::tuple of field(...) values.
// Defaults of missing fields are those of a value-initialised T.
template <class T, class Spec>
struct RecordCodec {
  using record_spec = Spec;
  static std::string expected() { return fmt::format("struct {}", Spec::name); }

  static Result<T> decode(const Json& v) {
    constexpr auto fields = Spec::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    T out{};
    std::string error;
    if (v.is_object()) {
      std::apply([&](const auto&... f) { (read_object_field(v, f, out, error) && ...); }, fields);
    } else if (Spec::array_form != ArrayForm::Refused && v.is_array()) {
      if (v.size() > count || (Spec::array_form == ArrayForm::Complete && v.size() < count)) {
        return fail(invalid_length(v.size(), count));
      }
      std::size_t index = 0;
      std::apply([&](const auto&... f) { (read_array_field(v, index++, f, out, error) && ...); },
                 fields);
    } else {
      return fail(invalid_type(v, expected()));
    }
    if (!error.empty()) return fail(std::move(error));
    return out;
  }

 private:
  static std::string invalid_length(std::size_t got, std::size_t count) {
    return fmt::format("invalid length {}, expected {} with {} elements", got, expected(), count);
  }

  template <class M>
  static bool read_object_field(const Json& object, const Field<T, M>& f, T& out, std::string& error) {
    const auto it = object.find(f.name);
    if (it == object.end()) {
      if (f.required) error = fmt::format("missing field `{}`", f.name);
      return !f.required;
    }
    return store(*it, f, out, error);
  }

  template <class M>
  static bool read_array_field(const Json& array, std::size_t index, const Field<T, M>& f, T& out,
                               std::string& error) {
    if (index >= array.size()) {
      if (f.required) error = invalid_length(array.size(), std::tuple_size_v<decltype(Spec::fields())>);
      return !f.required;
    }
    return store(array[index], f, out, error);
  }

  template <class M>
  static bool store(const Json& value, const Field<T, M>& f, T& out, std::string& error) {
    auto decoded = ArgCodec<M>::decode(value);
    if (!decoded) {
      error = std::move(decoded.error());
      return false;
    }
    out.*(f.member) = std::move(*decoded);
    return true;
  }
};

// ---- What a call may carry, for the test builds' check of argument keys ----

// The keys a value of an argument can hold: a record's fields (each with its own shape), the
// elements of a sequence, or nothing to check (a scalar, or free-form JSON whose inner keys are
// the command's own business).
struct ArgShape {
  enum class Kind { Value, Any, Record, Sequence };
  Kind kind = Kind::Value;
  std::vector<std::pair<std::string, const ArgShape*>> fields;  // Record, in declaration order
  const ArgShape* element = nullptr;                                  // Sequence
};

template <class T>
const ArgShape& arg_shape();

namespace detail {

template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;

template <class R, class M>
const ArgShape* field_shape(const Field<R, M>&) {
  return &arg_shape<M>();
}

template <class T>
ArgShape make_arg_shape() {
  ArgShape shape;
  if constexpr (is_optional_v<T>) {
    return arg_shape<typename T::value_type>();
  } else if constexpr (is_vector_v<T>) {
    shape.kind = ArgShape::Kind::Sequence;
    shape.element = &arg_shape<typename T::value_type>();
  } else if constexpr (requires { typename ArgCodec<T>::record_spec; }) {
    shape.kind = ArgShape::Kind::Record;
    std::apply([&](const auto&... f) { (shape.fields.emplace_back(std::string(f.name), field_shape(f)), ...); },
               ArgCodec<T>::record_spec::fields());
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    shape.kind = ArgShape::Kind::Value;
  } else {
    shape.kind = ArgShape::Kind::Any;  // free-form JSON, maps, and codecs with rules of their own
  }
  return shape;
}

}  // namespace detail

template <class T>
const ArgShape& arg_shape() {
  static const ArgShape shape = detail::make_arg_shape<T>();
  return shape;
}

// The first key of `value` that `shape` does not name, as a path ("input.zipPath",
// "items[2].id"); nothing when every key is known.
std::optional<std::string> unknown_key_in(const Json& value, const ArgShape& shape, std::string path);

// ---- Answers ----

// Records that cross the bridge provide `OrderedJson to_answer_json(const T&)` next to
// their type (found by argument-dependent lookup), fields in declaration order.
template <class T>
concept AnswerRecord = requires(const T& t) {
  { to_answer_json(t) } -> std::convertible_to<OrderedJson>;
};

// A type may instead write its own compact answer text (found the same way), when building the
// answer as a tree would copy large documents first. The text must be what to_answer_json gives.
template <class T>
concept AnswerText = requires(const T& t) {
  { to_answer_text(t) } -> std::convertible_to<std::string>;
};

template <class T>
OrderedJson answer_value(const T& value);
template <class T>
OrderedJson answer_vector_or_map(const std::vector<T>& values);
template <class V>
OrderedJson answer_vector_or_map(const std::map<std::string, V>& values);

template <class T>
OrderedJson answer_value(const T& value) {
  if constexpr (std::is_same_v<T, OrderedJson>) {
    return value;
  } else if constexpr (std::is_same_v<T, Json>) {
    return OrderedJson(value);  // iterates in ascending key order, which the copy keeps
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_arithmetic_v<T>) {
    return OrderedJson(value);
  } else if constexpr (is_optional_v<T>) {
    return value ? answer_value(*value) : OrderedJson(nullptr);
  } else if constexpr (AnswerRecord<T>) {
    return to_answer_json(value);
  } else {
    return answer_vector_or_map(value);
  }
}

template <class T>
OrderedJson answer_vector_or_map(const std::vector<T>& values) {
  OrderedJson out = OrderedJson::array();
  for (const auto& v : values) out.push_back(answer_value(v));
  return out;
}

// A map answers as an object with its keys in ascending byte order.
template <class V>
OrderedJson answer_vector_or_map(const std::map<std::string, V>& values) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : values) out[k] = answer_value(v);
  return out;
}

// Compact text of a result; a value the writer cannot write gives "JSON error: {}". A result
// given up (an rvalue) goes to a to_answer_text that takes it, where its type has one.
template <class V>
Result<std::string> answer_text(V&& value) {
  using T = std::remove_cvref_t<V>;
  try {
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
      return to_compact(value);
    } else if constexpr (AnswerText<T>) {
      return std::string(to_answer_text(std::forward<V>(value)));
    } else {
      return to_compact(answer_value(value));
    }
  } catch (const std::exception& e) {
    return fail_fmt("JSON error: {}", e.what());
  }
}

}  // namespace kanvo::bridge
