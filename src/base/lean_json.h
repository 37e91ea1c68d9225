// A JSON document that is only read, for large drafts: every value, member or element takes 16
// bytes in blocks the document owns, and each object 8 more; strings are copied there (escapes
// decoded), and names once each in lists that objects of one kind share, so the text goes once
// parsed. A map-based Json takes four to five times the text; this takes about 1.1 times on an
// editor's draft (most of it members), and parses in about a third of the time.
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
#include <iterator>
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
class LeanMembers;
struct LeanName;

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
  inline LeanMembers members() const;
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
  friend struct LeanWriter;

  // What the parse learnt of the text, so the writer need not look again: a string's text is
  // written as it stands between quotes.
  static constexpr std::uint8_t kTextPlain = 1;

  // An object's block: the list of its names, then its values in the same order.
  struct ObjectHead {
    const LeanName* names;
  };

  union Payload {
    const char* text;
    const LeanValue* elements;
    const ObjectHead* object;
    std::int64_t integer;
    std::uint64_t unsigned_number;
    double floating;
    bool boolean;
  } u_{.unsigned_number = 0};
  std::uint32_t size_ = 0;  // a string's length, a container's count
  Kind kind_ = Kind::Null;
  std::uint8_t flags_ = 0;
};
static_assert(sizeof(LeanValue) == 16);

// One name of an object's members. Objects of one kind (the same names) share one list of them,
// so a member takes the 16 bytes of its value (members are most of a draft's document).
struct LeanName {
  const char* text;
  std::uint32_t size;
  std::uint32_t plain;  // written as it stands between quotes
  std::string_view name() const { return std::string_view(text, size); }
};
static_assert(sizeof(LeanName) == 16);

// One member of an object: its name and its value, read from the object where they are held.
// `const auto& [name, value]` reads it as it reads Json's map entries: name a std::string_view,
// value a const LeanValue& (into the document).
class LeanMember {
 public:
  std::string_view name() const { return name_->name(); }
  const LeanValue& value() const { return *value_; }

 private:
  friend class LeanMembers;
  friend struct LeanWriter;

  LeanMember(const LeanName* name, const LeanValue* value) : name_(name), value_(value) {}

  const LeanName* name_;
  const LeanValue* value_;
};

template <std::size_t I>
decltype(auto) get(const LeanMember& member) {
  static_assert(I < 2, "a member is a name and a value");
  if constexpr (I == 0) {
    return member.name();
  } else {
    return member.value();
  }
}

// An object's members in ascending name order (none for any other value); each read is a
// LeanMember made on the spot.
class LeanMembers {
 public:
  class iterator {
   public:
    // Its members are made on the spot, not referred to: a forward iterator to the ranges
    // library, an input iterator to the older algorithms.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = LeanMember;
    using difference_type = std::ptrdiff_t;
    using reference = LeanMember;
    using pointer = void;

    iterator() = default;
    LeanMember operator*() const { return LeanMember(name_, value_); }
    iterator& operator++() {
      ++name_;
      ++value_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& other) const { return value_ == other.value_; }

   private:
    friend class LeanMembers;
    iterator(const LeanName* name, const LeanValue* value) : name_(name), value_(value) {}
    const LeanName* name_ = nullptr;
    const LeanValue* value_ = nullptr;
  };

  LeanMembers() = default;
  LeanMembers(const LeanName* names, const LeanValue* values, std::size_t size)
      : names_(names), values_(values), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() const { return iterator(names_, values_); }
  iterator end() const { return iterator(names_ + size_, values_ + size_); }
  LeanMember operator[](std::size_t i) const { return LeanMember(names_ + i, values_ + i); }

 private:
  const LeanName* names_ = nullptr;
  const LeanValue* values_ = nullptr;
  std::size_t size_ = 0;
};

inline LeanMembers LeanValue::members() const {
  if (!is_object() || size_ == 0) return LeanMembers();
  return LeanMembers(u_.object->names, reinterpret_cast<const LeanValue*>(u_.object + 1), size_);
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
inline LeanMembers json_members(const LeanValue& value) { return value.members(); }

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
