// JSON from outside: the module's parse gives what the JSON library's own parse gives (the same
// tree with the same kind of value everywhere, or the same error), and whatever parses is written
// back to text that parses to the same text again, compact and pretty, in the generic (sorted)
// and the ordered form. The lean document takes the same texts as the module's parse, with the
// same error for the rest, and holds the same values.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz_target.h"
#include "base/json.h"
#include "base/lean_json.h"

namespace {

template <class J, class Parse>
void check_round_trip(const J& value, Parse parse) {
  const std::string compact = kanvo::to_compact(value);
  auto again = parse(compact);
  if (!again || kanvo::to_compact(*again) != compact) std::abort();
  auto from_pretty = parse(kanvo::to_pretty(value));
  if (!from_pretty || kanvo::to_compact(*from_pretty) != compact) std::abort();
  std::string pieces;
  kanvo::write_pretty_chunks(value, 64, [&](std::string_view piece) { pieces += piece; });
  if (pieces != kanvo::to_pretty(value)) std::abort();
}

// Equal values of equal kinds at every place, members in the same order.
template <class J>
bool same_tree(const J& a, const J& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) return std::bit_cast<std::uint64_t>(a.template get<double>()) ==
                                  std::bit_cast<std::uint64_t>(b.template get<double>());
  if (!a.is_structured()) return a == b;
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (a.is_object() && x.key() != y.key()) return false;
    if (!same_tree(*x, *y)) return false;
  }
  return true;
}

// Nesting outside strings, as the module bounds it (the library has no bound of its own).
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) i += text[i] == '\\' ? 1 : 0;
    } else if (text[i] == '[' || text[i] == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((text[i] == ']' || text[i] == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The module's parse against the library's, which words its errors with a bracketed prefix
// the module leaves out; under Refuse the library's parse is held to the first repeated name.
template <class J>
void check_as_library(std::string_view text, const kanvo::Result<J>& got, kanvo::JsonDuplicates duplicates) {
  if (nesting(text) > kanvo::kMaxJsonDepth) {
    if (got) std::abort();
    return;
  }
  std::vector<std::unordered_set<std::string>> open;
  std::optional<std::string> duplicate;
  auto note_keys = [&](int, nlohmann::detail::parse_event_t event, J& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    if (event == E::object_end) open.pop_back();
    if (event == E::key && !open.back().insert(parsed.template get<std::string>()).second && !duplicate) {
      duplicate = parsed.template get<std::string>();
    }
    return true;
  };
  try {
    const J want = duplicates == kanvo::JsonDuplicates::Refuse ? J::parse(text.begin(), text.end(), note_keys)
                                                               : J::parse(text.begin(), text.end());
    if (duplicate) {
      if (got || got.error() != "duplicate field `" + *duplicate + "`") std::abort();
    } else if (!got || !same_tree(*got, want)) {
      std::abort();
    }
  } catch (const nlohmann::json::exception& e) {
    const std::string what = e.what();
    if (got || got.error() != what.substr(what.find("] ") + 2)) std::abort();
  }
}

void check_lean(std::string_view text, const kanvo::Result<kanvo::Json>& want, kanvo::JsonDuplicates duplicates) {
  const auto lean = kanvo::LeanDocument::parse(std::string(text), duplicates);
  if (lean.has_value() != want.has_value()) std::abort();
  if (!lean) {
    if (lean.error() != want.error()) std::abort();
    return;
  }
  const std::string compact = kanvo::to_compact(*want);
  if (kanvo::to_compact(lean->root()) != compact || kanvo::compact_size(lean->root()) != compact.size()) std::abort();
  if (!same_tree(kanvo::to_json(lean->root()), *want)) std::abort();
  // Read in pieces on a few threads, the outcome is the same.
  const std::size_t threads = 2 + text.size() % 3;
  const auto pieces = kanvo::LeanDocument::parse(std::string(text), duplicates, {}, {.from_size = 0, .threads = threads});
  if (!pieces || kanvo::to_compact(pieces->root()) != compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = kanvo::parse_json(text);
  check_as_library(text, value, kanvo::JsonDuplicates::LastWins);
  if (value) {
    check_round_trip(*value, [](std::string_view t) { return kanvo::parse_json(t); });
  }
  check_lean(text, value, kanvo::JsonDuplicates::LastWins);
  check_lean(text, kanvo::parse_json(text, kanvo::JsonDuplicates::Refuse), kanvo::JsonDuplicates::Refuse);
  const auto ordered = kanvo::parse_ordered_json(text, kanvo::JsonDuplicates::Refuse);
  check_as_library(text, ordered, kanvo::JsonDuplicates::Refuse);
  if (ordered) {
    check_round_trip(*ordered, [](std::string_view t) { return kanvo::parse_ordered_json(t); });
  }
  return 0;
}
