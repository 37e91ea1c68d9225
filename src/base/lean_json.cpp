#include "base/lean_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace kanvo {

// The text and the blocks the values live in; never moved once made, so values may point into it.
struct LeanDocument::Store {
  std::string text;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::size_t block_bytes = 0;
  LeanValue root;

  template <class T>
  T* allocate(std::size_t count) {
    if (count == 0) return nullptr;
    auto block = std::make_unique<std::byte[]>(count * sizeof(T));
    T* at = reinterpret_cast<T*>(block.get());
    blocks.push_back(std::move(block));
    block_bytes += count * sizeof(T);
    return at;
  }
};

class LeanBuilder {
 public:
  explicit LeanBuilder(LeanDocument::Store& store) : store_(store) {}

  // A first form: the value built from parse_json's tree, strings copied into blocks.
  LeanValue from_json(const Json& value) {
    LeanValue out;
    using nlohmann::detail::value_t;
    switch (value.type()) {
      case value_t::null:
        break;
      case value_t::boolean:
        out.kind_ = LeanValue::Kind::Boolean;
        out.u_.boolean = value.get<bool>();
        break;
      case value_t::number_integer:
        out.kind_ = LeanValue::Kind::Integer;
        out.u_.integer = value.get<std::int64_t>();
        break;
      case value_t::number_unsigned:
        out.kind_ = LeanValue::Kind::Unsigned;
        out.u_.unsigned_number = value.get<std::uint64_t>();
        break;
      case value_t::number_float:
        out.kind_ = LeanValue::Kind::Float;
        out.u_.floating = value.get<double>();
        break;
      case value_t::string:
        out = string(value.get_ref<const std::string&>());
        break;
      case value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        LeanValue* block = store_.allocate<LeanValue>(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) new (block + i) LeanValue(from_json(elements[i]));
        out.kind_ = LeanValue::Kind::Array;
        out.u_.elements = block;
        out.size_ = static_cast<std::uint32_t>(elements.size());
        break;
      }
      case value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        LeanMember* block = store_.allocate<LeanMember>(members.size());
        std::size_t i = 0;
        for (const auto& [name, member] : members) {
          new (block + i++) LeanMember{string(name).text(), from_json(member)};
        }
        out.kind_ = LeanValue::Kind::Object;
        out.u_.members = block;
        out.size_ = static_cast<std::uint32_t>(members.size());
        break;
      }
      default:
        break;  // binary values never come from a parse
    }
    return out;
  }

 private:
  LeanValue string(std::string_view text) {
    char* at = store_.allocate<char>(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    LeanValue out;
    out.kind_ = LeanValue::Kind::String;
    out.u_.text = at != nullptr ? at : "";
    out.size_ = static_cast<std::uint32_t>(text.size());
    return out;
  }

  LeanDocument::Store& store_;
};

const LeanValue* LeanValue::find(std::string_view name) const {
  const auto all = members();
  const auto at = std::lower_bound(all.begin(), all.end(), name,
                                   [](const LeanMember& m, std::string_view n) { return m.first < n; });
  return at != all.end() && at->first == name ? &at->second : nullptr;
}

LeanDocument::LeanDocument() : store_(std::make_unique<Store>()) {}
LeanDocument::LeanDocument(LeanDocument&&) noexcept = default;
LeanDocument& LeanDocument::operator=(LeanDocument&&) noexcept = default;
LeanDocument::~LeanDocument() = default;

Result<LeanDocument> LeanDocument::parse(std::string text, JsonDuplicates duplicates) {
  if (text.size() >= (std::size_t{1} << 32)) return fail("document too large");
  auto parsed = parse_json(text, duplicates);
  if (!parsed) return fail(parsed.error());
  LeanDocument doc;
  LeanBuilder builder(*doc.store_);
  doc.store_->root = builder.from_json(*parsed);
  doc.store_->text = std::move(text);
  return doc;
}

const LeanValue& LeanDocument::root() const { return store_->root; }

std::size_t LeanDocument::bytes_held() const { return store_->text.capacity() + store_->block_bytes; }

namespace {

void append_lean(std::string& out, const LeanValue& value) {
  switch (value.kind()) {
    case LeanValue::Kind::Null: out += "null"; return;
    case LeanValue::Kind::Boolean: out += value.get<bool>() ? "true" : "false"; return;
    case LeanValue::Kind::Integer: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
      return;
    }
    case LeanValue::Kind::Unsigned: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr);
      return;
    }
    case LeanValue::Kind::Float: append_json_float(out, value.get<double>()); return;
    case LeanValue::Kind::String: append_json_string(out, value.text()); return;
    case LeanValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const LeanValue& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        append_lean(out, element);  // a parsed document nests at most kMaxJsonDepth deep
      }
      out += ']';
      return;
    }
    case LeanValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
        append_lean(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_compact(std::string& out, const LeanValue& value) { append_lean(out, value); }

std::string to_compact(const LeanValue& value) {
  std::string out;
  append_lean(out, value);
  return out;
}

std::size_t compact_size(const LeanValue& value) { return to_compact(value).size(); }

Json to_json(const LeanValue& value) {
  switch (value.kind()) {
    case LeanValue::Kind::Null: return Json();
    case LeanValue::Kind::Boolean: return Json(value.get<bool>());
    case LeanValue::Kind::Integer: return Json(value.get<std::int64_t>());
    case LeanValue::Kind::Unsigned: return Json(value.get<std::uint64_t>());
    case LeanValue::Kind::Float: return Json(value.get<double>());
    case LeanValue::Kind::String: return Json(std::string(value.text()));
    case LeanValue::Kind::Array: {
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(value.size());
      for (const LeanValue& element : value.elements()) elements.push_back(to_json(element));
      return out;
    }
    case LeanValue::Kind::Object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (const auto& [name, member] : value.members()) members.emplace_hint(members.end(), name, to_json(member));
      return out;
    }
  }
  return Json();
}

}  // namespace kanvo
