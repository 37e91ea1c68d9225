#include "base/lean_json.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/json_scanner.h"

namespace kanvo {

// The text and the blocks the values live in; never moved once made, so values may point into it.
// Blocks are cut from large chunks: a document holds many small blocks, and an allocation of
// each would cost more than the block.
struct LeanDocument::Store {
  std::string text;
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::size_t chunk_bytes = 0;  // the size of a chunk to cut small blocks from
  std::byte* free = nullptr;    // the rest of the last chunk
  std::size_t room = 0;
  std::size_t held = 0;  // bytes of every chunk
  LeanValue root;

  static constexpr std::size_t kAlign = alignof(LeanMember);
  static_assert(alignof(LeanValue) <= kAlign);

  void* allocate(std::size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes > room) {
      // A block that would waste much of a chunk gets an allocation of its own.
      if (bytes > chunk_bytes / 4) return own_chunk(bytes);
      free = static_cast<std::byte*>(own_chunk(chunk_bytes));
      room = chunk_bytes;
    }
    std::byte* at = free;
    free += bytes;
    room -= bytes;
    return at;
  }

  void* own_chunk(std::size_t bytes) {
    chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));  // written before read
    held += bytes;
    return chunks.back().get();
  }
};

// Builds a document in one pass over its text, checked by the scanner parse_json's own one-pass
// build uses (so it takes exactly the texts that one takes). A container's values wait on a
// scratch stack while it is open and go to the document's blocks when it closes, an object's
// members then sorted by name.
class LeanBuilder {
 public:
  LeanBuilder(LeanDocument::Store& store, JsonDuplicates duplicates)
      : store_(store),
        scan_(store.text),
        text_(store.text),
        refuse_(duplicates == JsonDuplicates::Refuse) {}

  // False for a text the pass does not take, and under Refuse at the first repeated name.
  bool document() {
    if (!scan_.skip_bom()) return false;
    while (true) {
      scan_.skip_space();
      if (scan_.at_end()) return false;
      const char c = scan_.peek();
      // Each value is written where it stays until its container closes: a value built apart
      // and copied in would be read back in one load right after its fields were stored.
      LeanValue& value = slot();
      if (c == '{' || c == '[') {
        if (open_.size() + 1 > kMaxJsonDepth) return false;
        const bool object = c == '{';
        scan_.advance();
        scan_.skip_space();
        if (!scan_.at_end() && scan_.peek() == (object ? '}' : ']')) {
          scan_.advance();
          value.kind_ = object ? LeanValue::Kind::Object : LeanValue::Kind::Array;
        } else {
          open_.push_back({object ? members_.size() : elements_.size(), object});
          if (!next_slot(object)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string_value(value)) return false;
      } else if (c == '-' || json_scan::is_digit(c)) {
        if (!number_value(value)) return false;
      } else if (c == 't') {
        if (!scan_.literal("true")) return false;
        value.kind_ = LeanValue::Kind::Boolean;
        value.u_.boolean = true;
      } else if (c == 'f') {
        if (!scan_.literal("false")) return false;
        value.kind_ = LeanValue::Kind::Boolean;
        value.u_.boolean = false;
      } else if (c == 'n') {
        if (!scan_.literal("null")) return false;
      } else {
        return false;
      }
      // After a value: close containers until one continues with another element.
      while (true) {
        if (open_.empty()) return scan_.finished();
        const Open top = open_.back();
        scan_.skip_space();
        if (scan_.at_end()) return false;
        if (scan_.peek() == ',') {
          scan_.advance();
          if (!next_slot(top.object)) return false;
          break;
        }
        if (scan_.peek() != (top.object ? '}' : ']')) return false;
        scan_.advance();
        open_.pop_back();
        if (top.object) {
          if (!close_object(top.start)) return false;
        } else {
          close_array(top.start);
        }
      }
    }
  }

  // Decodes the strings with escapes in place; only once the whole text was taken, since a text
  // the pass refuses goes to parse_json as it came.
  void decode_in_place() {
    char* text = store_.text.data();
    for (const auto& [offset, size] : escaped_) {
      json_scan::decode_checked(std::string_view(text + offset, size), text + offset);
    }
  }

 private:
  struct Open {
    std::size_t start;  // where its values begin on the scratch stack
    bool object;
  };

  // Past an opening bracket or a comma: the slot of the next element, or the next member's name
  // and colon and its slot.
  bool next_slot(bool object) {
    if (object) return member_name();
    elements_.emplace_back();
    return true;
  }

  // Where the next value goes: the last element or member of the innermost open container,
  // made when its comma or bracket was read.
  LeanValue& slot() {
    if (open_.empty()) return store_.root;
    return open_.back().object ? members_.back().value_ : elements_.back();
  }

  bool string_value(LeanValue& value) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    value.kind_ = LeanValue::Kind::String;
    value.u_.text = raw.data();
    if (escaped) {
      // Decoded where it stands once the whole text is taken; its length is known now.
      value.size_ = static_cast<std::uint32_t>(json_scan::decoded_size(raw));
      escaped_.emplace_back(static_cast<std::uint32_t>(raw.data() - text_.data()),
                            static_cast<std::uint32_t>(raw.size()));
    } else {
      // The scanner let through no quote, backslash, control byte or broken UTF-8.
      value.size_ = static_cast<std::uint32_t>(raw.size());
      value.flags_ |= LeanValue::kTextPlain;  // a member's slot holds its name's flag already
    }
    return true;
  }

  bool number_value(LeanValue& value) {
    const auto number = scan_.number_value();
    if (!number) return false;
    switch (number->kind) {
      case json_scan::Number::Kind::Unsigned:
        value.kind_ = LeanValue::Kind::Unsigned;
        value.u_.unsigned_number = number->unsigned_value;
        break;
      case json_scan::Number::Kind::Integer:
        value.kind_ = LeanValue::Kind::Integer;
        value.u_.integer = number->integer;
        break;
      case json_scan::Number::Kind::Float:
        value.kind_ = LeanValue::Kind::Float;
        value.u_.floating = number->floating;
        break;
    }
    return true;
  }

  // A member's name and the colon after it, onto the scratch stack. A name with escapes is
  // decoded into a block at once: members are sorted by their names before the text is decoded.
  bool member_name() {
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != '"') return false;
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != ':') return false;
    scan_.advance();
    LeanMember& member = members_.emplace_back();
    if (!escaped) member.value_.flags_ = LeanValue::kNamePlain;
    const std::size_t size = escaped ? json_scan::decoded_size(raw) : raw.size();
    if (size < LeanMember::kLongName) {
      member.value_.name_size_ = static_cast<std::uint16_t>(size);
      if (!escaped) {
        member.name_ = raw.data();
        return true;
      }
      char* at = static_cast<char*>(store_.allocate(size));
      json_scan::decode_checked(raw, at);
      member.name_ = at;
      return true;
    }
    // Too long for the member to hold its length: a copy after its length.
    const auto length = static_cast<std::uint32_t>(size);
    auto* at = static_cast<char*>(store_.allocate(sizeof length + size));
    std::memcpy(at, &length, sizeof length);
    if (escaped) {
      json_scan::decode_checked(raw, at + sizeof length);
    } else {
      std::memcpy(at + sizeof length, raw.data(), size);
    }
    member.name_ = at + sizeof length;
    member.value_.name_size_ = LeanMember::kLongName;
    return true;
  }

  // The array just closed (its container already off open_) into its slot.
  void close_array(std::size_t start) {
    const std::size_t count = elements_.size() - start;
    auto* block = static_cast<LeanValue*>(store_.allocate(count * sizeof(LeanValue)));
    std::memcpy(static_cast<void*>(block), elements_.data() + start, count * sizeof(LeanValue));
    elements_.resize(start);
    LeanValue& value = slot();
    value.kind_ = LeanValue::Kind::Array;
    value.u_.elements = block;
    value.size_ = static_cast<std::uint32_t>(count);
  }

  // Members in ascending name order, a repeated name's last value kept (as Json's map keeps
  // them); false under Refuse when a name repeats.
  bool close_object(std::size_t start) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = members_.end();
    sort_by_name(first, last);
    // After a stable sort the members of one name stand in text order: keep the last.
    auto kept = first;
    for (auto at = first; at != last; ++at) {
      if (at + 1 != last && at[1].value_.name_size_ == at->value_.name_size_ && at[1].name() == at->name()) {
        if (refuse_) return false;
        continue;
      }
      *kept++ = *at;
    }
    const auto count = static_cast<std::size_t>(kept - first);
    auto* block = static_cast<LeanMember*>(store_.allocate(count * sizeof(LeanMember)));
    std::memcpy(static_cast<void*>(block), &*first, count * sizeof(LeanMember));
    members_.resize(start);
    LeanValue& value = slot();
    value.kind_ = LeanValue::Kind::Object;
    value.u_.members = block;
    value.size_ = static_cast<std::uint32_t>(count);
    return true;
  }

  using MemberIt = std::vector<LeanMember>::iterator;

  static void sort_by_name(MemberIt first, MemberIt last) {
    const auto before = [](const LeanMember& a, const LeanMember& b) { return a.name() < b.name(); };
    // Editors mostly write members in order already.
    if (std::is_sorted(first, last, before)) return;
    constexpr std::ptrdiff_t kInsertion = 16;
    if (last - first > kInsertion) {
      std::stable_sort(first, last, before);
      return;
    }
    for (auto at = first + 1; at < last; ++at) {
      LeanMember moving = *at;
      auto to = at;
      for (; to != first && before(moving, to[-1]); --to) *to = to[-1];
      *to = moving;
    }
  }

  LeanDocument::Store& store_;
  json_scan::JsonScanner scan_;
  std::string_view text_;
  bool refuse_;
  std::vector<Open> open_;
  std::vector<LeanValue> elements_;   // of the open arrays, innermost last
  std::vector<LeanMember> members_;   // of the open objects, innermost last
  std::vector<std::pair<std::uint32_t, std::uint32_t>> escaped_;  // strings to decode: offset, size
};

const LeanValue* LeanValue::find(std::string_view name) const {
  const auto all = members();
  constexpr std::size_t kScanned = 8;
  if (all.size() <= kScanned) {
    for (const LeanMember& member : all) {
      if (member.named(name)) return &member.value();
    }
    return nullptr;
  }
  const auto at = std::lower_bound(all.begin(), all.end(), name,
                                   [](const LeanMember& m, std::string_view n) { return m.name() < n; });
  return at != all.end() && at->named(name) ? &at->value() : nullptr;
}

std::string_view LeanMember::long_name() const {
  std::uint32_t length = 0;
  std::memcpy(&length, name_ - sizeof length, sizeof length);
  return std::string_view(name_, length);
}

LeanDocument::LeanDocument() : store_(std::make_unique<Store>()) {}
LeanDocument::LeanDocument(LeanDocument&&) noexcept = default;
LeanDocument& LeanDocument::operator=(LeanDocument&&) noexcept = default;
LeanDocument::~LeanDocument() = default;

Result<LeanDocument> LeanDocument::parse(std::string text, JsonDuplicates duplicates,
                                         const std::function<void()>& before_change) {
  // The caller hears once, before the text is changed or freed, whichever way the parse ends.
  struct ReadThrough {
    const std::function<void()>& hook;
    bool called = false;
    void operator()() {
      if (called) return;
      called = true;
      if (hook) hook();
    }
    ~ReadThrough() { (*this)(); }
  } read_through{before_change};
  // Offsets and sizes are held in 32 bits.
  if (text.size() >= (std::size_t{1} << 32)) return fail("document too large");
  LeanDocument doc;
  Store& store = *doc.store_;
  store.text = std::move(text);
  // About a quarter of the text in a chunk, at most 1 MiB: little left unused at the end.
  store.chunk_bytes = std::clamp<std::size_t>(store.text.size() / 4, 4096, std::size_t{1} << 20);
  bool taken = false;
  try {
    LeanBuilder builder(store, duplicates);
    taken = builder.document();
    read_through();
    if (taken) builder.decode_in_place();
  } catch (const std::exception&) {
    taken = false;  // whatever went wrong, parse_json gives the answer
  }
  // Before the document (and its text) can go.
  read_through();
  if (taken) return doc;
  // The error is parse_json's, for the text as it came (it was not touched).
  auto parsed = parse_json(store.text, duplicates);
  if (!parsed) return fail(std::move(parsed.error()));
  return fail("document not taken by the lean parse");
}

const LeanValue& LeanDocument::root() const { return store_->root; }

std::size_t LeanDocument::bytes_held() const { return store_->text.capacity() + store_->held; }

std::string to_compact(const LeanValue& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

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
      // A parsed document nests at most kMaxJsonDepth deep.
      for (const LeanValue& element : value.elements()) elements.push_back(to_json(element));
      return out;
    }
    case LeanValue::Kind::Object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      // In name order already: each goes in at the end without a search.
      for (const auto& [name, member] : value.members()) members.emplace_hint(members.end(), name, to_json(member));
      return out;
    }
  }
  return Json();
}

}  // namespace kanvo
