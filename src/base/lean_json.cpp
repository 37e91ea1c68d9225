#include "base/lean_json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/json_scanner.h"
#include "base/json_words.h"
#include "base/work_thread.h"

namespace kanvo {

// The blocks the values, strings and names live in; never moved once made, so values may point
// into them. Blocks are cut from large chunks: a document holds many small blocks, and an
// allocation of each would cost more than the block. The text is held only while it is parsed
// (and when it is refused, for parse_json's error).
struct LeanDocument::Store {
  std::string text;
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::size_t chunk_bytes = 0;  // the size of a chunk to cut small blocks from
  std::byte* free = nullptr;    // the rest of the last chunk
  std::size_t room = 0;
  std::size_t held = 0;  // bytes of every chunk
  LeanValue root;
  // The blocks other threads cut when the text was parsed in pieces, each freed on the thread
  // that made it, so that their memory goes back whole.
  struct Helper {
    std::unique_ptr<Store> blocks;
    std::unique_ptr<WorkThread> thread;  // ends (its work with it) before the blocks go
  };
  std::vector<Helper> helpers;
  std::size_t pieces = 1;  // the text was read in

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { drop_helpers(); }
  void drop_helpers() {
    // All at once: each frees its own blocks.
    for (Helper& helper : helpers) helper.thread->start([&helper] { helper.blocks.reset(); });
    for (Helper& helper : helpers) helper.thread->wait();
    helpers.clear();
  }
  // Back to no blocks and no root, the text kept.
  void reset_blocks() {
    drop_helpers();
    pieces = 1;
    chunks.clear();
    free = nullptr;
    room = 0;
    text_free = nullptr;
    text_room = 0;
    held = 0;
    root = LeanValue();
  }

  static constexpr std::size_t kAlign = alignof(LeanValue);
  static_assert(alignof(LeanName) <= kAlign && sizeof(LeanName) % kAlign == 0);

  void* allocate(std::size_t bytes) { return cut(free, room, (bytes + kAlign - 1) & ~(kAlign - 1)); }

  // Bytes of strings and names, without alignment, from chunks of their own.
  char* allocate_text(std::size_t bytes) { return reinterpret_cast<char*>(cut(text_free, text_room, bytes)); }
  std::byte* text_free = nullptr;
  std::size_t text_room = 0;

  // `bytes` from the rest of a chunk (`at`, `left`), which a fresh chunk replaces when they do not
  // fit; a block that would waste much of a chunk gets an allocation of its own.
  std::byte* cut(std::byte*& at, std::size_t& left, std::size_t bytes) {
    if (bytes > left) {
      if (bytes > chunk_bytes / 4) return static_cast<std::byte*>(own_chunk(bytes));
      at = static_cast<std::byte*>(own_chunk(chunk_bytes));
      left = chunk_bytes;
    }
    std::byte* block = at;
    at += bytes;
    left -= bytes;
    return block;
  }

  void* own_chunk(std::size_t bytes) {
    chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));  // written before read
    held += bytes;
    return chunks.back().get();
  }
};

namespace {

// How many backslashes stand right before `at`.
std::size_t backslashes_before(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (run < at && text[at - 1 - run] == '\\') ++run;
  return run;
}

// High bits of the bytes of `w` equal to `byte`, exactly (json_words::zero_byte may also mark a
// byte after a match, which would miscount).
constexpr std::uint64_t bytes_equal(std::uint64_t w, char byte) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = w ^ (json_words::kByteOnes * static_cast<unsigned char>(byte));
  return ~(((x & kLows) + kLows) | x | kLows);
}

// The quotes in [begin, end) that open or close a string, the text read as if from before
// `begin` (an odd run of backslashes just before it escapes its first byte). Right for any text
// JSON takes, where backslashes stand only in strings; for any other, the pieces cut by it do not
// join, and the text is read through. Eight bytes at a time: most words hold no backslash.
std::size_t string_quotes(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t at = begin;
  bool escaping = backslashes_before(text, begin) % 2 == 1;  // the byte at `at` is escaped
  std::size_t quotes = 0;
  const auto byte_by_byte = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const char c = text[i];
      if (escaping) {
        escaping = false;
      } else if (c == '\\') {
        escaping = true;
      } else if (c == '"') {
        ++quotes;
      }
    }
  };
  for (; at + 8 <= end; at += 8) {
    const std::uint64_t w = json_words::load_word(text.data() + at);
    const std::uint64_t q = bytes_equal(w, '"');
    const std::uint64_t b = bytes_equal(w, '\\');
    // An escaped first byte is neither a quote nor the start of an escape.
    const std::uint64_t first = escaping ? 0x80 : 0;
    if ((b & ~first) != 0) {
      byte_by_byte(at, at + 8);
      continue;
    }
    escaping = false;
    quotes += static_cast<std::size_t>((((q & ~first) >> 7) * json_words::kByteOnes) >> 56);  // the bytes' sum
  }
  byte_by_byte(at, end);
  return quotes;
}

// The first comma outside strings in [from, limit), `inside` telling whether `from` is in a
// string; npos when there is none.
std::size_t comma_outside_strings(std::string_view text, std::size_t from, std::size_t limit, bool inside) {
  const std::string_view range = text.substr(0, limit);
  std::size_t at = from + (inside ? backslashes_before(text, from) % 2 : 0);
  while (at < limit) {
    if (inside) {
      at = json_words::quote_or_backslash(range, at);
      if (at >= limit) break;
      if (text[at] == '\\') {
        at += 2;
        continue;
      }
      inside = false;
    } else if (text[at] == ',') {
      return at;
    } else if (text[at] == '"') {
      inside = true;
    }
    ++at;
  }
  return std::string_view::npos;
}

}  // namespace

// Builds a document in one pass over its text, checked by the scanner parse_json's own one-pass
// build uses (so it takes exactly the texts that one takes). A container's values wait on a
// scratch stack while it is open and go to the document's blocks when it closes, an object's
// members then sorted by name.
//
// A large text can be read in pieces at once, each cut at a comma between two values: the first
// piece is read from the start and stops at the comma that begins the next; each other piece
// starts at its comma without knowing the containers around it (its base levels), and keeps the
// values it reads at those levels for append(), which adds them to the containers the pieces
// before it left open, as if the text had been read through.
class LeanBuilder {
 public:
  static constexpr std::size_t kToTheEnd = std::numeric_limits<std::size_t>::max();

  LeanBuilder(LeanDocument::Store& store, std::string_view text, JsonDuplicates duplicates)
      : store_(store), scan_(text), text_(text), refuse_(duplicates == JsonDuplicates::Refuse) {}

  // The text from its start, to its end or to the comma at `end`, left open there. False for a
  // text the pass does not take, and under Refuse at the first repeated name.
  bool document(std::size_t end = kToTheEnd) {
    end_ = end;
    if (!scan_.skip_bom()) return false;
    return build(true);
  }

  // A piece from the comma at `begin` to the comma at `end`, or to the text's end.
  bool piece(std::size_t begin, std::size_t end) {
    end_ = end;
    based_ = true;
    scan_.seek(begin);
    open_.push_back({.start = 0, .object = false, .base = true, .known = false});
    return build(false);
  }

  // Whether the piece ended the text (and did not stop at a comma).
  bool ended() const { return ended_; }

  // Adds what the piece after this one read; false when the two do not join (the text is then
  // read through again, which finds its fault).
  bool append(LeanBuilder& next) {
    if (static_cast<std::ptrdiff_t>(open_.size()) + next.depth_margin_ > static_cast<std::ptrdiff_t>(kMaxJsonDepth)) {
      return false;
    }
    for (ClosedLevel& level : next.closed_) {
      if (open_.empty() || open_.back().object != level.object) return false;
      const Open top = open_.back();
      members_.insert(members_.end(), level.members.begin(), level.members.end());
      elements_.insert(elements_.end(), level.elements.begin(), level.elements.end());
      open_.pop_back();
      if (top.object) {
        if (!close_object(top.start)) return false;
      } else {
        close_array(top.start);
      }
    }
    if (next.ended_) return open_.empty();
    if (open_.empty()) return false;
    const Open& base = next.open_.front();
    if (base.known && base.object != open_.back().object) return false;
    const std::size_t elements_at = elements_.size();
    const std::size_t members_at = members_.size();
    elements_.insert(elements_.end(), next.elements_.begin(), next.elements_.end());
    members_.insert(members_.end(), next.members_.begin(), next.members_.end());
    for (std::size_t i = 1; i < next.open_.size(); ++i) {
      Open open = next.open_[i];
      open.start += open.object ? members_at : elements_at;
      open_.push_back(open);
    }
    return true;
  }

 private:
  bool build(bool value_first) {
    bool read_value = value_first;
    while (true) {
      if (read_value && !value()) return false;
      if (read_value && opened_) continue;
      read_value = true;
      // After a value: close containers until one continues with another element.
      while (true) {
        if (open_.empty()) return scan_.finished();
        scan_.skip_space();
        if (scan_.at_end()) return false;
        // A piece ends at the comma the next one begins with, and nowhere else.
        if (scan_.position() >= end_) return scan_.position() == end_ && scan_.peek() == ',';
        Open& top = open_.back();
        const char c = scan_.peek();
        if (c == ',') {
          scan_.advance();
          if (!top.known) {
            top.object = member_follows();
            top.known = true;
          }
          if (!next_slot(top.object)) return false;
          break;
        }
        if (top.base) {
          if (!close_base(c)) return false;
          if (ended_) return true;
          continue;
        }
        if (c != (top.object ? '}' : ']')) return false;
        const Open closed = top;
        scan_.advance();
        open_.pop_back();
        if (closed.object) {
          if (!close_object(closed.start)) return false;
        } else {
          close_array(closed.start);
        }
      }
    }
  }

  // One value into its slot; `opened_` tells whether it opened a container (whose first value
  // comes next).
  bool value() {
    opened_ = false;
    scan_.skip_space();
    if (scan_.at_end()) return false;
    const char c = scan_.peek();
    // Each value is written where it stays until its container closes: a value built apart
    // and copied in would be read back in one load right after its fields were stored.
    LeanValue& value = slot();
    if (c == '{' || c == '[') {
      if (open_.size() + 1 > kMaxJsonDepth) return false;
      if (based_) {
        // How much deeper than where the piece began it opens (an empty one too); checked once
        // that depth is known.
        const auto deeper = static_cast<std::ptrdiff_t>(open_.size()) - static_cast<std::ptrdiff_t>(closed_.size());
        depth_margin_ = std::max(depth_margin_, deeper);
      }
      const bool object = c == '{';
      scan_.advance();
      scan_.skip_space();
      if (!scan_.at_end() && scan_.peek() == (object ? '}' : ']')) {
        scan_.advance();
        value.kind_ = object ? LeanValue::Kind::Object : LeanValue::Kind::Array;
        return true;
      }
      open_.push_back({.start = object ? members_.size() : elements_.size(), .object = object});
      opened_ = true;
      return next_slot(object);
    }
    if (c == '"') return string_value(value);
    if (c == '-' || json_scan::is_digit(c)) return number_value(value);
    if (c == 't') {
      if (!scan_.literal("true")) return false;
      value.kind_ = LeanValue::Kind::Boolean;
      value.u_.boolean = true;
      return true;
    }
    if (c == 'f') {
      if (!scan_.literal("false")) return false;
      value.kind_ = LeanValue::Kind::Boolean;
      value.u_.boolean = false;
      return true;
    }
    if (c == 'n') return scan_.literal("null");
    return false;
  }

  // A base level closed: its values wait for append(), and the piece goes on in the level around
  // it, whose kind it learns at its next comma or closing bracket.
  bool close_base(char c) {
    if (c != '}' && c != ']') return false;
    Open& base = open_.back();
    const bool object = c == '}';
    if (base.known && base.object != object) return false;
    if (closed_.size() >= kMaxJsonDepth || !(object ? elements_.empty() : members_.empty())) return false;
    scan_.advance();
    ClosedLevel& level = closed_.emplace_back();
    level.object = object;
    level.members.swap(members_);
    level.elements.swap(elements_);
    base = Open{.start = 0, .object = false, .base = true, .known = false};
    ended_ = scan_.finished();
    return true;
  }

  // After a comma at a level the piece began inside: a member's name follows in an object, and
  // never in an array (a string element is followed by a comma or a bracket, not a colon).
  bool member_follows() const {
    std::size_t at = scan_.position();
    const auto skip_space = [&] {
      while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) ++at;
    };
    skip_space();
    if (at >= text_.size() || text_[at] != '"') return false;
    ++at;
    while (true) {
      at = json_words::quote_or_backslash(text_, at);
      if (at >= text_.size()) return false;
      if (text_[at] != '\\') break;
      at += 2;
    }
    ++at;
    skip_space();
    return at < text_.size() && text_[at] == ':';
  }

 public:
  // The store's text read in pieces on up to `threads` threads at once (this one and helpers the
  // store keeps), then joined; with `release`, each piece's pages go once it is read (`spent`
  // tells whether any went). False, the store left as it was, when the text is not cut or the
  // pieces do not join: the caller then reads it through. The text is cut in several pieces a
  // thread, handed out in turn, since the work a byte takes differs across a draft (long texts
  // are read faster than small numbers and names).
  static bool in_pieces(LeanDocument::Store& store, JsonDuplicates duplicates, std::size_t threads,
                        const std::function<void(std::size_t)>& release, std::atomic<bool>& spent) {
    const std::string_view text = store.text;
    const std::size_t n = text.size();
    if (threads < 2) return false;
    constexpr std::size_t kPiecesPerThread = 4;
    constexpr std::size_t kLeastPiece = std::size_t{1} << 16;
    const std::size_t ranges = std::clamp<std::size_t>(n / kLeastPiece, threads, threads * kPiecesPerThread);
    std::vector<std::size_t> starts(ranges + 1);
    for (std::size_t k = 0; k <= ranges; ++k) starts[k] = n * k / ranges;
    // Declared before the helpers: their threads end (their work with them) first.
    std::vector<std::size_t> quotes(ranges);
    std::vector<std::size_t> cuts;  // the commas the pieces after the first begin at
    std::vector<std::optional<LeanBuilder>> builders;
    std::vector<std::size_t> owner;  // the thread that read each piece: 0 this one, t helper t - 1
    std::vector<char> taken;
    std::atomic<std::size_t> next_piece{1};
    std::vector<LeanDocument::Store::Helper> helpers(threads - 1);
    for (auto& helper : helpers) helper.thread = std::make_unique<WorkThread>();
    // `work(t)` on every thread t at once.
    const auto on_all = [&](const auto& work) {
      for (std::size_t t = 1; t < threads; ++t) helpers[t - 1].thread->start([&work, t] { work(t); });
      bool ok = true;
      try {
        work(0);
      } catch (...) {
        ok = false;
      }
      for (auto& helper : helpers) {
        try {
          helper.thread->wait();
        } catch (...) {
          ok = false;
        }
      }
      return ok;
    };

    // Where strings stand, so that each piece begins at a comma between values.
    bool joined = on_all([&](std::size_t t) {
      for (std::size_t k = t; k < ranges; k += threads) quotes[k] = string_quotes(text, starts[k], starts[k + 1]);
    });
    std::size_t seen = quotes[0];
    for (std::size_t k = 1; k < ranges; ++k) {
      const std::size_t at = comma_outside_strings(text, starts[k], starts[k + 1], seen % 2 == 1);
      if (at != std::string_view::npos) cuts.push_back(at);
      seen += quotes[k];
    }
    const std::size_t pieces = cuts.size() + 1;
    if (!joined || pieces < 2) return false;

    builders.resize(pieces);
    owner.resize(pieces);
    taken.resize(pieces);
    for (auto& helper : helpers) {
      helper.blocks = std::make_unique<LeanDocument::Store>();
      // Smaller chunks: each thread leaves the end of its last one unused.
      helper.blocks->chunk_bytes = std::max<std::size_t>(store.chunk_bytes / kPiecesPerThread, 4096);
    }
    const auto read_piece = [&](std::size_t i, std::size_t t) {
      owner[i] = t;
      builders[i].emplace(t == 0 ? store : *helpers[t - 1].blocks, text, duplicates);
      const std::size_t begin = i == 0 ? 0 : cuts[i - 1];
      const std::size_t end = i < cuts.size() ? cuts[i] : n;
      taken[i] = i == 0 ? builders[0]->document(cuts[0]) : builders[i]->piece(begin, i < cuts.size() ? end : kToTheEnd);
      if (taken[i] && release) {
        // Only what lies strictly inside the piece: the pages at its ends hold the commas the
        // pieces on either side read too.
        release(end);
        static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto first = (reinterpret_cast<std::uintptr_t>(text.data()) + begin + page) / page * page;
        const auto last = (reinterpret_cast<std::uintptr_t>(text.data()) + end) / page * page;
        if (first < last) {
          spent = true;
          ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        }
      }
    };
    joined = on_all([&](std::size_t t) {
      if (t == 0) read_piece(0, 0);
      for (std::size_t i; (i = next_piece.fetch_add(1)) < pieces;) read_piece(i, t);
    });
    for (std::size_t i = 1; joined && i < pieces; ++i) {
      // Only the last piece ends the text.
      joined = taken[0] && taken[i] && builders[i]->ended() == (i + 1 == pieces) && builders[0]->append(*builders[i]);
    }
    // Each piece's scratch goes where it was made, and on failure its blocks too; the helpers
    // give the pages back now, as they stay until the document goes.
    on_all([&](std::size_t t) {
      for (std::size_t i = 0; i < pieces; ++i) {
        if (owner[i] == t) builders[i].reset();
      }
      if (!joined && t > 0) helpers[t - 1].blocks.reset();
      give_back_freed_memory();
    });
    if (!joined) {
      store.reset_blocks();
      return false;
    }
    for (auto& helper : helpers) {
      store.held += helper.blocks->held;
      store.helpers.push_back(std::move(helper));
    }
    store.pieces = pieces;
    return true;
  }


 private:
  struct Open {
    std::size_t start;  // where its values begin on the scratch stack
    bool object;
    bool base = false;  // a level a piece began inside
    bool known = true;  // whether `object` is known yet (a base level's is learnt)
    std::uint32_t previous_name = kNoName;  // an object's last name's slot in the names' table
  };
  // A member of an open object, until the object closes.
  struct Pending {
    const char* name = nullptr;
    std::uint32_t size = 0;
    std::uint32_t plain = 0;
    LeanValue value;
    std::string_view name_text() const { return std::string_view(name, size); }
  };
  // A base level a piece closed, with the values it read there.
  struct ClosedLevel {
    bool object = false;
    std::vector<LeanValue> elements;
    std::vector<Pending> members;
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
    return open_.back().object ? members_.back().value : elements_.back();
  }

  // A string is copied into the blocks (decoded, when it has escapes), so that the text can go.
  bool string_value(LeanValue& value) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    value.kind_ = LeanValue::Kind::String;
    const std::size_t size = escaped ? json_scan::decoded_size(raw) : raw.size();
    char* at = store_.allocate_text(size);
    value.u_.text = at;
    value.size_ = static_cast<std::uint32_t>(size);
    if (escaped) {
      json_scan::decode_checked(raw, at);
    } else {
      if (size != 0) std::memcpy(at, raw.data(), size);
      // The scanner let through no quote, backslash, control byte or broken UTF-8.
      value.flags_ |= LeanValue::kTextPlain;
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

  // A member's name and the colon after it, onto the scratch stack. The name points at a copy
  // in the blocks: plain names at one copy of each (a draft of a million members has a few
  // hundred names), a name with escapes at its decoded copy.
  bool member_name() {
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != '"') return false;
    std::string_view raw;
    bool escaped = false;
    if (!scan_.string(raw, escaped)) return false;
    scan_.skip_space();
    if (scan_.at_end() || scan_.peek() != ':') return false;
    scan_.advance();
    Pending& member = members_.emplace_back();
    if (!escaped) {
      member.name = plain_name(raw);
      member.size = static_cast<std::uint32_t>(raw.size());
      member.plain = 1;
      return true;
    }
    const std::size_t size = json_scan::decoded_size(raw);
    char* at = store_.allocate_text(size);
    json_scan::decode_checked(raw, at);
    member.name = at;
    member.size = static_cast<std::uint32_t>(size);
    return true;
  }

  // The one copy of a plain name. Objects of a kind list the same names in the same order, so
  // the name that followed this one's forerunner last time is tried first (the first name of an
  // object: the last first name at its depth); otherwise the table is searched. The table is
  // bounded and so is a search in it: a name that finds no room near its slot (or none at all)
  // is copied on its own.
  const char* plain_name(std::string_view name) {
    if (name.empty()) return "";
    Open& object = open_.back();
    const std::size_t depth = open_.size();
    std::uint32_t* learnt = object.previous_name != kNoName ? &names_[object.previous_name].next
                            : depth < first_names_.size() ? &first_names_[depth]
                                                          : nullptr;
    std::uint32_t found = learnt != nullptr ? *learnt : kNoName;
    if (found >= names_.size() || names_[found].size != name.size() || !same_name(names_[found].name, name)) {
      const std::size_t slots = names_.size();
      found = find_name(name);
      if (found == kNoName) {
        char* copy = store_.allocate_text(name.size());
        std::memcpy(copy, name.data(), name.size());
        return copy;
      }
      // A grown table has moved its slots (and forgotten what was learnt).
      if (learnt != nullptr && names_.size() == slots) *learnt = found;
    }
    object.previous_name = found;
    return names_[found].name;
  }

  // The table's slot of the name, added when new; kNoName when it finds no room.
  std::uint32_t find_name(std::string_view name) {
    const std::size_t size = name.size();
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL * size;
    for (std::size_t at = 0; at < size; at += 8) hash = (hash ^ name_word(name, at)) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 29;
    if (names_.empty()) names_.resize(kFirstNameSlots);
    for (std::size_t probe = 0, i = hash & (names_.size() - 1); probe < kNameProbes;
         ++probe, i = (i + 1) & (names_.size() - 1)) {
      NameSlot& slot = names_[i];
      if (slot.name == nullptr) {
        if (2 * (names_used_ + 1) > names_.size()) {
          if (names_.size() >= kMostNameSlots) return kNoName;
          // A name that fits nowhere near its slot in the grown table is left out (copies of it
          // follow). Slots move: what was learnt of the order of names is forgotten (a hint is
          // checked before it is used, so an open object's stale one only misses).
          names_used_ = doubled(names_, kNameProbes);
          for (NameSlot& moved : names_) moved.next = kNoName;
          first_names_.fill(kNoName);
          return find_name(name);  // once: the grown table has room
        }
        // Padded with zeros to whole words, so that it is compared a word at a time.
        const std::size_t padded = (size + 7) & ~std::size_t{7};
        char* copy = store_.allocate_text(padded);
        std::memcpy(copy, name.data(), size);
        std::memset(copy + size, 0, padded - size);
        slot = {.name = copy, .size = static_cast<std::uint32_t>(size), .hash = static_cast<std::uint32_t>(hash)};
        ++names_used_;
        return static_cast<std::uint32_t>(i);
      }
      if (slot.hash == static_cast<std::uint32_t>(hash) && slot.size == size && same_name(slot.name, name)) {
        return static_cast<std::uint32_t>(i);
      }
    }
    return kNoName;
  }

  // The name's eight bytes from `at`, zeros past its end. The text goes on after every name (its
  // closing quote and a colon at least), so a whole word is read wherever the text holds one.
  std::uint64_t name_word(std::string_view name, std::size_t at) const {
    const std::size_t left = name.size() - at;
    const char* from = name.data() + at;
    if (left >= 8) return json_words::load_word(from);
    std::uint64_t word = 0;
    if (from + 8 <= text_.data() + text_.size()) {
      word = json_words::load_word(from);
    } else {
      std::memcpy(&word, from, left);
    }
    return word & ((std::uint64_t{1} << (8 * left)) - 1);
  }

  bool same_name(const char* padded_copy, std::string_view name) const {
    for (std::size_t at = 0; at < name.size(); at += 8) {
      if (json_words::load_word(padded_copy + at) != name_word(name, at)) return false;
    }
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
  // them); false under Refuse when a name repeats. The names go in a list shared with the
  // objects of the same names before it.
  bool close_object(std::size_t start) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = members_.end();
    sort_by_name(first, last);
    // After a stable sort the members of one name stand in text order: keep the last.
    auto kept = first;
    for (auto at = first; at != last; ++at) {
      if (at + 1 != last && at[1].name_text() == at->name_text()) {
        if (refuse_) return false;
        continue;
      }
      *kept++ = *at;
    }
    const auto count = static_cast<std::size_t>(kept - first);
    const LeanName* names = names_of(first, count);
    auto* block = static_cast<std::byte*>(store_.allocate(sizeof(LeanValue::ObjectHead) + count * sizeof(LeanValue)));
    const LeanValue::ObjectHead head{names};
    std::memcpy(block, &head, sizeof head);
    auto* values = block + sizeof head;
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(values + i * sizeof(LeanValue), &first[static_cast<std::ptrdiff_t>(i)].value, sizeof(LeanValue));
    }
    members_.resize(start);
    LeanValue& value = slot();
    value.kind_ = LeanValue::Kind::Object;
    value.u_.object = reinterpret_cast<const LeanValue::ObjectHead*>(block);
    value.size_ = static_cast<std::uint32_t>(count);
    return true;
  }

  // The list of the names of `count` members from `first`: one already made for an object of the
  // same names, or a new one. The table of lists is bounded and so is a search in it: a list that
  // finds no room is made for its object alone.
  const LeanName* names_of(std::vector<Pending>::iterator first, std::size_t count) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL * (count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      const Pending& m = first[static_cast<std::ptrdiff_t>(i)];
      hash = (hash ^ reinterpret_cast<std::uintptr_t>(m.name)) * 0xff51afd7ed558ccdULL;
      hash = (hash ^ (std::uint64_t{m.size} << 1 | m.plain)) * 0xc4ceb9fe1a85ec53ULL;
    }
    hash ^= hash >> 31;
    const auto same = [&](const ListSlot& slot) {
      if (slot.count != count || slot.hash != static_cast<std::uint32_t>(hash)) return false;
      for (std::size_t i = 0; i < count; ++i) {
        const Pending& m = first[static_cast<std::ptrdiff_t>(i)];
        const LeanName& n = slot.names[i];
        if (n.text != m.name || n.size != m.size || n.plain != m.plain) return false;
      }
      return true;
    };
    const auto make = [&] {
      auto* names = static_cast<LeanName*>(store_.allocate(count * sizeof(LeanName)));
      for (std::size_t i = 0; i < count; ++i) {
        const Pending& m = first[static_cast<std::ptrdiff_t>(i)];
        names[i] = LeanName{m.name, m.size, m.plain};
      }
      return names;
    };
    if (lists_.empty()) lists_.resize(kFirstListSlots);
    for (std::size_t probe = 0, i = hash & (lists_.size() - 1); probe < kListProbes;
         ++probe, i = (i + 1) & (lists_.size() - 1)) {
      ListSlot& slot = lists_[i];
      if (slot.names == nullptr) {
        if (2 * (lists_used_ + 1) > lists_.size()) {
          if (lists_.size() >= kMostListSlots) return make();
          // A list that fits nowhere near its slot in the grown table is left out.
          lists_used_ = doubled(lists_, kListProbes);
          return names_of(first, count);  // once: the grown table has room
        }
        slot = {.names = make(), .count = static_cast<std::uint32_t>(count), .hash = static_cast<std::uint32_t>(hash)};
        ++lists_used_;
        return slot.names;
      }
      if (same(slot)) return slot.names;
    }
    return make();
  }

  // `table` (open addressing, a power of two) at twice its size, each slot moved to the first empty
  // place of its run of `probes`; one that finds none is left out. Answers how many stayed.
  template <class Slot>
  static std::size_t doubled(std::vector<Slot>& table, std::size_t probes) {
    std::vector<Slot> old(table.size() * 2);
    old.swap(table);
    const std::size_t mask = table.size() - 1;
    std::size_t used = 0;
    for (const Slot& slot : old) {
      if (slot.empty()) continue;
      for (std::size_t probe = 0, i = slot.hash & mask; probe < probes; ++probe, i = (i + 1) & mask) {
        if (table[i].empty()) {
          table[i] = slot;
          ++used;
          break;
        }
      }
    }
    return used;
  }

  using MemberIt = std::vector<Pending>::iterator;

  static void sort_by_name(MemberIt first, MemberIt last) {
    const auto before = [](const Pending& a, const Pending& b) { return a.name_text() < b.name_text(); };
    // Editors mostly write members in order already.
    if (std::is_sorted(first, last, before)) return;
    constexpr std::ptrdiff_t kInsertion = 16;
    if (last - first > kInsertion) {
      std::stable_sort(first, last, before);
      return;
    }
    for (auto at = first + 1; at < last; ++at) {
      Pending moving = *at;
      auto to = at;
      for (; to != first && before(moving, to[-1]); --to) *to = to[-1];
      *to = moving;
    }
  }

  LeanDocument::Store& store_;
  json_scan::JsonScanner scan_;
  std::string_view text_;
  bool refuse_;
  std::size_t end_ = kToTheEnd;
  bool based_ = false;
  bool opened_ = false;
  bool ended_ = false;
  std::ptrdiff_t depth_margin_ = 0;
  std::vector<ClosedLevel> closed_;
  std::vector<Open> open_;
  std::vector<LeanValue> elements_;   // of the open arrays, innermost last
  std::vector<Pending> members_;   // of the open objects, innermost last
  struct ListSlot {
    const LeanName* names = nullptr;
    std::uint32_t count = 0;
    std::uint32_t hash = 0;  // its low bits
    bool empty() const { return names == nullptr; }
  };
  static constexpr std::size_t kFirstListSlots = 64;
  static constexpr std::size_t kMostListSlots = std::size_t{1} << 16;
  static constexpr std::size_t kListProbes = 16;
  std::vector<ListSlot> lists_;  // a power of two, at most half full
  std::size_t lists_used_ = 0;
  static constexpr std::uint32_t kNoName = std::numeric_limits<std::uint32_t>::max();
  struct NameSlot {
    const char* name = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;      // its low bits
    std::uint32_t next = kNoName;  // the name that followed it last time
    bool empty() const { return name == nullptr; }
  };
  static constexpr std::size_t kFirstNameSlots = 64;
  static constexpr std::size_t kMostNameSlots = std::size_t{1} << 16;
  static constexpr std::size_t kNameProbes = 16;
  std::vector<NameSlot> names_;  // a power of two, at most half full
  std::size_t names_used_ = 0;
  std::array<std::uint32_t, 16> first_names_ = filled(kNoName);  // by depth; deeper objects learn none

  static std::array<std::uint32_t, 16> filled(std::uint32_t value) {
    std::array<std::uint32_t, 16> all;
    all.fill(value);
    return all;
  }
};

const LeanValue* LeanValue::find(std::string_view name) const {
  if (!is_object() || size_ == 0) return nullptr;
  const LeanName* names = u_.object->names;
  const auto* values = reinterpret_cast<const LeanValue*>(u_.object + 1);
  constexpr std::size_t kScanned = 8;
  if (size_ <= kScanned) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (names[i].name() == name) return &values[i];
    }
    return nullptr;
  }
  const LeanName* at = std::lower_bound(names, names + size_, name,
                                        [](const LeanName& n, std::string_view wanted) { return n.name() < wanted; });
  return at != names + size_ && at->name() == name ? &values[at - names] : nullptr;
}

LeanDocument::LeanDocument() : store_(std::make_unique<Store>()) {}
LeanDocument::LeanDocument(LeanDocument&&) noexcept = default;
LeanDocument& LeanDocument::operator=(LeanDocument&&) noexcept = default;
LeanDocument::~LeanDocument() = default;

LeanDocument::Pieces LeanDocument::machine_pieces() {
  // Asked once: the answer costs a system call, and most texts parsed are small.
  static const std::size_t processors = std::thread::hardware_concurrency();
  Pieces pieces;
  pieces.threads = std::min(pieces.threads, processors);
  return pieces;
}

Result<LeanDocument> LeanDocument::parse(std::string text, JsonDuplicates duplicates,
                                         const std::function<void()>& before_change) {
  return parse(std::move(text), duplicates, before_change, machine_pieces());
}

Result<LeanDocument> LeanDocument::parse(std::string text, JsonDuplicates duplicates,
                                         const std::function<void()>& before_change, Pieces pieces) {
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
  // About a quarter of the text in a chunk, at most 256 KiB: little left unused at the end of
  // the last ones (two a thread).
  store.chunk_bytes = std::clamp<std::size_t>(store.text.size() / 4, 4096, std::size_t{1} << 18);
  bool taken = false;
  if (store.text.size() >= pieces.from_size && pieces.threads >= 2) {
    std::atomic<bool> spent = false;
    try {
      taken = LeanBuilder::in_pieces(store, duplicates, pieces.threads, pieces.release, spent);
    } catch (const std::exception&) {
      store.reset_blocks();  // read through below
    }
    // What is left of the text can no longer be read through. The caller hears first: the
    // document, and the text with it, goes on the way out.
    if (!taken && spent) {
      read_through();
      return fail(std::string(kSpentText));
    }
  }
  if (!taken) {
    try {
      LeanBuilder builder(store, store.text, duplicates);
      taken = builder.document();
    } catch (const std::exception&) {
      taken = false;  // whatever went wrong, parse_json gives the answer
    }
  }
  // Before the text can go.
  read_through();
  if (taken) {
    // Nothing points into it any more.
    std::string().swap(store.text);
    return doc;
  }
  // The error is parse_json's, for the text as it came (it was not touched).
  auto parsed = parse_json(store.text, duplicates);
  if (!parsed) return fail(std::move(parsed.error()));
  return fail("document not taken by the lean parse");
}

const LeanValue& LeanDocument::root() const { return store_->root; }

std::size_t LeanDocument::bytes_held() const { return store_->held; }
std::size_t LeanDocument::pieces_read() const { return store_->pieces; }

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
