// JSON from outside: whatever parses is written back to text that parses to the same text again,
// compact and pretty, in the generic (sorted) and the ordered form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"
#include "base/json.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = kanvo::parse_json(text)) {
    check_round_trip(*value, [](std::string_view t) { return kanvo::parse_json(t); });
  }
  if (auto ordered = kanvo::parse_ordered_json(text, kanvo::JsonDuplicates::Refuse)) {
    check_round_trip(*ordered, [](std::string_view t) { return kanvo::parse_ordered_json(t); });
  }
  return 0;
}
