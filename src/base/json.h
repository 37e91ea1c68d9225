// The system's one JSON module: parsing that keeps integer and float kinds apart, lenient
// member readers for draft values, and the writer whose compact and pretty text is the
// system's own (hashes and revision stamps are taken over the compact text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kanvo {

// Generic JSON: objects keep keys in ascending byte order.
using Json = nlohmann::json;
// Records: objects keep fields in insertion (declaration) order.
using OrderedJson = nlohmann::ordered_json;

enum class JsonDuplicates {
  LastWins,  // a repeated member replaces the earlier one
  Refuse,    // a repeated member fails the parse
};

// Arrays and objects nest at most this deep in a parsed document (the outermost is level 1).
// Code walking a parsed value may recurse within this bound.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON document. The error text is the parser's own, without its prefix; a
// document nested deeper than kMaxJsonDepth fails like any other parse error.
Result<Json> parse_json(std::string_view text, JsonDuplicates duplicates = JsonDuplicates::LastWins);
Result<OrderedJson> parse_ordered_json(std::string_view text,
                                       JsonDuplicates duplicates = JsonDuplicates::LastWins);

// Compact text: no white space; generic objects in ascending byte order, ordered ones as held.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);
// Pretty text: two-space indentation, "key": value, no final line feed.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Pieces of the writer, for callers that build text by hand.
// Appends the compact text of `value`, as to_compact gives it.
void append_compact(std::string& out, const Json& value);
// The length of to_compact(value), found without writing it: a large text can then be sized
// once instead of being copied as it grows.
std::size_t compact_size(const Json& value);
// At least compact_size(value), found without reading a string's bytes or writing a number:
// for sizing a text about to be written where room reserved but never written costs nothing.
// A held text counts its length; any other string at most six bytes per byte (an escape).
std::size_t compact_size_bound(const Json& value);
// The pretty text of `value` handed to `sink` in pieces of about `chunk` bytes (a piece ends
// after a member or element); the pieces joined are to_pretty(value).
void write_pretty_chunks(const Json& value, std::size_t chunk, const std::function<void(std::string_view)>& sink);
void write_pretty_chunks(const OrderedJson& value, std::size_t chunk,
                         const std::function<void(std::string_view)>& sink);
void append_json_string(std::string& out, std::string_view text);

// A value held as its compact text (as to_compact wrote it), for large parts of a document that
// are only written: it costs its text instead of a tree several times larger. The writer copies
// the text (re-indented in pretty text); to everything else it is a binary value, so only code
// that asks prewritten_text looks inside.
Json prewritten_json(std::string_view compact_text);
// The same of the text the pieces make one after the other, copied once.
Json prewritten_json(std::span<const std::string_view> pieces);
// The same held compressed, made as the text is written so that the text is never held whole:
// for large parts that wait long to be written. It is written out as prewritten_json's values
// are (pretty text through a copy of the whole text); prewritten_text does not read it.
class CompressingText {
 public:
  CompressingText();
  ~CompressingText();
  CompressingText(const CompressingText&) = delete;
  CompressingText& operator=(const CompressingText&) = delete;

  void add(std::string_view piece);
  // The held value of all that was added; the text starts over empty.
  Json finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The text of a value made by CompressingText handed to `sink` in pieces, in order; false
// (nothing handed) for any other value.
bool compressed_text_pieces(const Json& value, const std::function<void(std::string_view)>& sink);
// The compact text of a value made by prewritten_json (also after a copy into OrderedJson), or
// nothing for any other value.
std::optional<std::string_view> prewritten_text(const Json& value);
std::optional<std::string_view> prewritten_text(const OrderedJson& value);
// Shortest round-trip form: "12.0", "0.1", "1e-7", "1.5e16", "-0.0"; "null" when not finite.
void append_json_float(std::string& out, double value);

// ---- Lenient member readers: a missing member or one of another type reads as absent. ----

template <class J>
const J* json_get(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's value whatever its type (null included), else the fallback.
template <class J>
J json_member_or(const J& object, std::string_view key, J fallback) {
  const J* value = json_get(object, key);
  return value != nullptr ? *value : std::move(fallback);
}

template <class J>
std::optional<std::string_view> json_str(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->template get_ref<const typename J::string_t&>());
}

// Unsigned only from a JSON integer without fraction or exponent that is 0 or greater.
template <class J>
std::optional<std::uint64_t> json_value_u64(const J& v) {
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

template <class J>
std::optional<std::int64_t> json_value_i64(const J& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  return std::nullopt;
}

// Any JSON number as a double.
template <class J>
std::optional<double> json_value_f64(const J& v) {
  if (!v.is_number()) return std::nullopt;
  return v.template get<double>();
}

template <class J>
std::optional<std::uint64_t> json_u64(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  return v ? json_value_u64(*v) : std::nullopt;
}

template <class J>
std::optional<std::int64_t> json_i64(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  return v ? json_value_i64(*v) : std::nullopt;
}

template <class J>
std::optional<double> json_f64(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  return v ? json_value_f64(*v) : std::nullopt;
}

template <class J>
std::optional<bool> json_bool(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->template get<bool>();
}

template <class J>
const J* json_obj(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  return (v != nullptr && v->is_object()) ? v : nullptr;
}

template <class J>
const J* json_arr(const J& object, std::string_view key) {
  const J* v = json_get(object, key);
  return (v != nullptr && v->is_array()) ? v : nullptr;
}

}  // namespace kanvo
