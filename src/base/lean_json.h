// A JSON document that is only read, for large drafts: every value takes 16 bytes in blocks the
// document owns, every member 24; strings are copied there (escapes decoded) and names once each,
// so the text goes once parsed. A map-based Json takes four to five times the text; this takes
// about 1.4 times on an editor's draft (most of it members), and parses in about a third of the
// time.
//
// Objects hold their members in ascending byte order of the names, a repeated name's last value
// kept, exactly as Json's objects do; numbers keep the kinds parse_json gives them. So code written
// once over both kinds of value (json_text, json_elements, json_members, json_get and the lenient
// readers of base/json.h) reads the same values in the same order from either, and append_compact
// writes the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/result.h"

namespace kanvo {

class LeanMember;

// One value of a LeanDocument; valid while the document lives. Its accessors are named as Json's,
// so code templated over the value type reads both.
class LeanValue {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  LeanValue() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_boolean() const { return kind_ == Kind::Boolean; }
  // As Json: unsigned numbers are integers too.
  bool is_number_integer() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned; }
  bool is_number_unsigned() const { return kind_ == Kind::Unsigned; }
  bool is_number_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_structured() const { return is_array() || is_object(); }
  bool is_primitive() const { return !is_structured(); }

  // As Json: the count of a container, 0 for null, 1 for any other value.
  std::size_t size() const {
    if (is_structured()) return size_;
    return is_null() ? 0 : 1;
  }
  bool empty() const { return size() == 0; }

  // A string's text; the empty text for any other value.
  std::string_view text() const { return is_string() ? std::string_view(u_.text, size_) : std::string_view(); }
  // An array's elements; none for any other value.
  std::span<const LeanValue> elements() const {
    return is_array() ? std::span<const LeanValue>(u_.elements, size_) : std::span<const LeanValue>();
  }
  // An object's members in ascending name order; none for any other value.
  inline std::span<const LeanMember> members() const;
  // The member of that name of an object, or nullptr (also for any other value).
  const LeanValue* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // As Json's get: bool only from a boolean; numbers (and booleans) convert to any arithmetic
  // type as static_cast does; std::string copies a string. Any other ask throws
  // std::domain_error.
  template <class T>
  T get() const {
    if constexpr (std::is_same_v<T, bool>) {
      if (!is_boolean()) throw std::domain_error("LeanValue: not a boolean");
      return u_.boolean;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!is_string()) throw std::domain_error("LeanValue: not a string");
      return std::string(u_.text, size_);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      if (!is_string()) throw std::domain_error("LeanValue: not a string");
      return std::string_view(u_.text, size_);
    } else {
      static_assert(std::is_arithmetic_v<T>, "LeanValue::get: a number, bool or string type");
      switch (kind_) {
        case Kind::Integer: return static_cast<T>(u_.integer);
        case Kind::Unsigned: return static_cast<T>(u_.unsigned_number);
        case Kind::Float: return static_cast<T>(u_.floating);
        case Kind::Boolean: return static_cast<T>(u_.boolean);
        default: throw std::domain_error("LeanValue: not a number");
      }
    }
  }

 private:
  friend class LeanBuilder;
  friend class LeanMember;
  friend struct LeanWriter;

  // What the parse learnt of the text, so the writer need not look again: a string's text, or a
  // member's name (kept on the member's value), is written as it stands between quotes.
  static constexpr std::uint8_t kTextPlain = 1;
  static constexpr std::uint8_t kNamePlain = 2;

  union Payload {
    const char* text;
    const LeanValue* elements;
    const LeanMember* members;
    std::int64_t integer;
    std::uint64_t unsigned_number;
    double floating;
    bool boolean;
  } u_{.unsigned_number = 0};
  std::uint32_t size_ = 0;  // a string's length, a container's count
  Kind kind_ = Kind::Null;
  std::uint8_t flags_ = 0;
  // On a member's value, its name's length (see LeanMember); unused elsewhere.
  std::uint16_t name_size_ = 0;
};
static_assert(sizeof(LeanValue) == 16);

// One member of an object. Its name's length rides in the value's spare bytes, which keeps a
// member at 24 bytes (members are most of a draft's document). `const auto& [name, value]` reads
// it as it reads Json's map entries: name a std::string_view, value a const LeanValue&.
class LeanMember {
 public:
  std::string_view name() const {
    if (value_.name_size_ != kLongName) [[likely]] return std::string_view(name_, value_.name_size_);
    return long_name();
  }
  const LeanValue& value() const { return value_; }

 private:
  friend class LeanBuilder;
  friend class LeanValue;

  // Whether the name is `name`, the lengths compared first: a long name's marker equals no
  // shorter length, so only names at least that long need the long name read.
  bool named(std::string_view name) const {
    if (name.size() >= kLongName) return value_.name_size_ == kLongName && long_name() == name;
    return value_.name_size_ == name.size() && std::string_view(name_, name.size()) == name;
  }

  // Names this long or longer are copied into the document's blocks after their length (32 bits,
  // unaligned), and name_ points at the copy's text.
  static constexpr std::uint16_t kLongName = 0xFFFF;

  std::string_view long_name() const;

  const char* name_ = nullptr;
  LeanValue value_;
};
static_assert(sizeof(LeanMember) == 24);

template <std::size_t I>
decltype(auto) get(const LeanMember& member) {
  static_assert(I < 2, "a member is a name and a value");
  if constexpr (I == 0) {
    return member.name();
  } else {
    return member.value();
  }
}

inline std::span<const LeanMember> LeanValue::members() const {
  return is_object() ? std::span<const LeanMember>(u_.members, size_) : std::span<const LeanMember>();
}

// The parsed document: its values and its text.
class LeanDocument {
 public:
  LeanDocument();
  LeanDocument(LeanDocument&&) noexcept;
  LeanDocument& operator=(LeanDocument&&) noexcept;
  ~LeanDocument();

  // Parses `text`, which the document frees once read. It accepts exactly what parse_json accepts,
  // with the same error text; a text of 4 GiB or more is refused. `before_change`, when given, is
  // called once, after the text has been read through and before it is freed, however the parse
  // ends; until then another thread may read the text where it was handed over. It must not
  // throw.
  static Result<LeanDocument> parse(std::string text, JsonDuplicates duplicates = JsonDuplicates::LastWins,
                                    const std::function<void()>& before_change = {});
  // A text of `from_size` bytes or more is read in pieces (cut at commas between values) on
  // `threads` threads at once, which the document keeps until it goes, with the same outcome. The
  // parse above uses as many threads as there are processors, up to `threads`.
  struct Pieces {
    std::size_t from_size = std::size_t{8} << 20;
    std::size_t threads = 8;
    // When set, the text is given back to the system as it is read: once a piece is read,
    // `release(end)` is called on its thread and must return once nothing else reads the text
    // before `end`; the piece's pages then go. A parse that gave pages back and does not take
    // the text answers kSpentText: the caller reads the text again and parses it without this,
    // for the outcome and the error.
    std::function<void(std::size_t end)> release;
  };
  static constexpr std::string_view kSpentText = "the text was given back before the parse ended";
  // The pieces the parse above reads in: on as many threads as there are processors.
  static Pieces machine_pieces();
  static Result<LeanDocument> parse(std::string text, JsonDuplicates duplicates,
                                    const std::function<void()>& before_change, Pieces pieces);

  const LeanValue& root() const;
  // Bytes held in blocks (for measurements).
  std::size_t bytes_held() const;
  // How many pieces the text was read in (for measurements).
  std::size_t pieces_read() const;

 private:
  friend class LeanBuilder;
  struct Store;
  std::unique_ptr<Store> store_;
};

// Json's objects in ascending name order (the empty map for any other value), and its arrays'
// elements: with the LeanValue overloads below, templated readers loop over either kind alike.
inline const Json::object_t& json_members(const Json& value) {
  static const Json::object_t none;
  const auto* members = value.get_ptr<const Json::object_t*>();
  return members != nullptr ? *members : none;
}
inline std::span<const LeanMember> json_members(const LeanValue& value) { return value.members(); }

inline std::span<const Json> json_elements(const Json& value) {
  const auto* elements = value.get_ptr<const Json::array_t*>();
  return elements != nullptr ? std::span<const Json>(*elements) : std::span<const Json>();
}
inline std::span<const LeanValue> json_elements(const LeanValue& value) { return value.elements(); }

// A string's text; the empty text for any other value.
inline std::string_view json_text(const Json& value) {
  const auto* text = value.get_ptr<const Json::string_t*>();
  return text != nullptr ? std::string_view(*text) : std::string_view();
}
inline std::string_view json_text(const LeanValue& value) { return value.text(); }

// The lenient readers of base/json.h for LeanValue (the templates there reach these by argument
// lookup).
inline const LeanValue* json_get(const LeanValue& object, std::string_view key) { return object.find(key); }
inline std::optional<std::string_view> json_str(const LeanValue& object, std::string_view key) {
  const LeanValue* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text();
}

// The compact text of `value`, byte for byte what append_compact writes for the Json that
// parse_json makes of the same text.
void append_compact(std::string& out, const LeanValue& value);
std::string to_compact(const LeanValue& value);
std::size_t compact_size(const LeanValue& value);
// The same value as a Json tree (for the parts of a draft that a result keeps); for a Json, a copy,
// so templated readers copy a draft's part the same way from either.
Json to_json(const LeanValue& value);
inline Json to_json(const Json& value) { return value; }

}  // namespace kanvo

template <>
struct std::tuple_size<kanvo::LeanMember> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, kanvo::LeanMember> {
  using type = std::string_view;
};
template <>
struct std::tuple_element<1, kanvo::LeanMember> {
  using type = const kanvo::LeanValue;
};
