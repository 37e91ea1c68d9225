#include "base/json_tree.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "base/json_scanner.h"

namespace kanvo::json_tree {

namespace {

using json_scan::is_digit;
using json_scan::JsonScanner;

// The characters of a string the scanner has checked (the text between its quotes), escapes
// decoded, into `out`. No escape is longer decoded than written, so the raw length is room
// enough.
void decode_checked(std::string_view raw, std::string& out) {
  out.resize_and_overwrite(raw.size(),
                           [raw](char* first, std::size_t) { return json_scan::decode_checked(raw, first); });
}

template <class J>
constexpr bool kOrdered = !std::is_same_v<J, Json>;

// The i-th member of a record object (its operator[] takes names).
template <class Object>
const auto& nth(const Object& members, std::size_t i) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(i));
}
template <class Object>
auto& nth(Object& members, std::size_t i) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(i));
}

// Where the members of a large record object stand, so that a repeated name is found without a
// walk over every earlier member. Positions, not names: the members move as their list grows.
template <class Object>
class MemberIndex {
 public:
  explicit MemberIndex(const Object& members)
      : set_(members.size() * 2, Hash{&members}, Same{&members}) {
    for (std::size_t i = 0; i < members.size(); ++i) set_.insert(i);
  }
  // Adds the last member; answers where a member of its name stood already, or nothing.
  std::optional<std::size_t> add_last(std::size_t last) {
    const auto [at, added] = set_.insert(last);
    if (added) return std::nullopt;
    return *at;
  }

 private:
  struct Hash {
    const Object* members;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>{}(nth(*members, i).first); }
  };
  struct Same {
    const Object* members;
    bool operator()(std::size_t a, std::size_t b) const { return nth(*members, a).first == nth(*members, b).first; }
  };
  std::unordered_set<std::size_t, Hash, Same> set_;
};

template <class J>
class Builder {
 public:
  Builder(std::string_view text, JsonDuplicates duplicates)
      : scan_(text), text_(text), refuse_(duplicates == JsonDuplicates::Refuse) {}

  bool document(J& root) {
    if (!scan_.skip_bom()) return false;
    J* slot = &root;  // where the next value goes
    while (true) {
      scan_.skip_space();
      if (scan_.at_end()) return false;
      const char c = scan_.peek();
      if (c == '{' || c == '[') {
        if (open_.size() + 1 > kMaxJsonDepth) return false;
        const bool object = c == '{';
        scan_.advance();
        scan_.skip_space();
        *slot = J(object ? nlohmann::detail::value_t::object : nlohmann::detail::value_t::array);
        if (!scan_.at_end() && scan_.peek() == (object ? '}' : ']')) {
          scan_.advance();
        } else {
          open_.push_back(object ? Open{&slot->template get_ref<Object&>(), nullptr, nullptr}
                                 : Open{nullptr, &slot->template get_ref<Array&>(), nullptr});
          slot = next_slot(open_.back());
          if (slot == nullptr) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string_value(*slot)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number_value(*slot)) return false;
      } else if (c == 't') {
        if (!scan_.literal("true")) return false;
        *slot = true;
      } else if (c == 'f') {
        if (!scan_.literal("false")) return false;
        *slot = false;
      } else if (c == 'n') {
        if (!scan_.literal("null")) return false;
        *slot = nullptr;  // a repeated member's earlier value goes
      } else {
        return false;
      }
      // After a value: close containers until one continues with another element.
      while (true) {
        if (open_.empty()) return scan_.finished();
        scan_.skip_space();
        if (scan_.at_end()) return false;
        Open& top = open_.back();
        if (scan_.peek() == ',') {
          scan_.advance();
          slot = next_slot(top);
          if (slot == nullptr) return false;
          break;
        }
        if (scan_.peek() != (top.object != nullptr ? '}' : ']')) return false;
        scan_.advance();
        open_.pop_back();
      }
    }
  }

  // The first repeated name under Refuse, if any.
  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  using Object = typename J::object_t;
  using Array = typename J::array_t;

  struct Open {
    Object* object;
    Array* array;
    std::unique_ptr<MemberIndex<Object>> index;  // large record objects only
  };

  // A member's name, decoded into key_.
  bool read_name() {
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    if (escaped) {
      decode_checked(raw, key_);
    } else {
      key_.assign(raw);
    }
    return true;
  }

  bool string_value(J& slot) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    if (escaped) {
      // Decoded apart and copied at its own length: escapes make the raw text longer.
      decode_checked(raw, scratch_);
      slot = J(typename J::string_t(scratch_));
    } else {
      slot = J(typename J::string_t(raw));
    }
    return true;
  }

  // As the library makes numbers (json_scan::number_of).
  bool number_value(J& slot) {
    const auto number = scan_.number_value();
    if (!number) return false;
    switch (number->kind) {
      case json_scan::Number::Kind::Unsigned:
        slot = J(static_cast<typename J::number_unsigned_t>(number->unsigned_value));
        break;
      case json_scan::Number::Kind::Integer:
        slot = J(static_cast<typename J::number_integer_t>(number->integer));
        break;
      case json_scan::Number::Kind::Float:
        slot = J(number->floating);
        break;
    }
    return true;
  }

  // Past the comma or the opening bracket: where the next member or element goes.
  J* next_slot(Open& top) {
    if (top.array != nullptr) {
      top.array->emplace_back();
      return &top.array->back();
    }
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != '"' || !read_name()) return nullptr;
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != ':') return nullptr;
    scan_.advance();
    return member(top);
  }

  // The place of the member named key_: new at the end, or the earlier one of that name, which
  // the value replaces.
  J* member(Open& top) {
    Object& members = *top.object;
    if constexpr (!kOrdered<J>) {
      const std::size_t before = members.size();
      // Keys written in ascending order go in at the end without a search.
      const auto at = members.try_emplace(members.end(), key_);
      if (members.size() == before) repeated();
      return &at->second;
    } else {
      constexpr std::size_t kWalked = 32;
      if (top.index == nullptr && members.size() < kWalked) {
        for (auto& [name, value] : members) {
          if (name == key_) {
            repeated();
            return &value;
          }
        }
        members.emplace_back(key_, J());
        return &members.back().second;
      }
      if (top.index == nullptr) top.index = std::make_unique<MemberIndex<Object>>(members);
      members.emplace_back(key_, J());
      if (const auto earlier = top.index->add_last(members.size() - 1)) {
        members.pop_back();
        repeated();
        return &nth(members, *earlier).second;
      }
      return &members.back().second;
    }
  }

  // key_ names a member met before in its object. Under Refuse the first such name is the
  // error; the value still replaces the earlier one, so the scan goes on to check the text.
  void repeated() {
    if (refuse_ && !duplicate_) duplicate_ = key_;
  }

  JsonScanner scan_;
  std::string_view text_;
  bool refuse_;
  std::vector<Open> open_;
  std::string key_;
  std::string scratch_;
  std::optional<std::string> duplicate_;  // an empty name can repeat too
};

template <class J>
std::optional<Result<J>> build_tree(std::string_view text, JsonDuplicates duplicates) {
  try {
    J root;
    Builder<J> builder(text, duplicates);
    if (!builder.document(root)) return std::nullopt;
    if (builder.duplicate()) return fail(fmt::format("duplicate field `{}`", *builder.duplicate()));
    return root;
  } catch (const std::exception&) {
    // Whatever went wrong, the parser's way gives the answer.
    return std::nullopt;
  }
}

}  // namespace

std::optional<Result<Json>> build(std::string_view text, JsonDuplicates duplicates) {
  return build_tree<Json>(text, duplicates);
}

std::optional<Result<OrderedJson>> build_ordered(std::string_view text, JsonDuplicates duplicates) {
  return build_tree<OrderedJson>(text, duplicates);
}

}  // namespace kanvo::json_tree
