// Parsing a JSON document while building only the values its reader looks at. The whole text
// is still checked, so a document is accepted exactly when parse_json accepts it; the values
// left out are never built, which is most of the cost of parsing a large document for a few
// of its members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"

namespace kanvo {

// Roles of values: every value gets one from its container's role and its key (members) or
// from its container's role alone (elements). kSkip values are not built, kKeep values are
// built whole; what other roles mean is the rules' own.
struct JsonKeepRules {
  using Role = std::uint8_t;
  static constexpr Role kSkip = 0;
  static constexpr Role kKeep = 1;

  Role root = kKeep;
  std::function<Role(Role parent, std::string_view key)> member;
  std::function<Role(Role parent)> element;
};

// The kept part of the document, exactly as parse_json would give it (a repeated member: the
// last one wins; a skipped root reads as null). Nothing for every text parse_json refuses, and
// for no other.
std::optional<Json> parse_json_kept(std::string_view text, const JsonKeepRules& rules);

// The kept part of the JSON document in a regular file; nothing whenever json_file_value would
// give nothing.
std::optional<Json> json_file_kept(const std::filesystem::path& path, const JsonKeepRules& rules);

// The named members of a top-level object, exactly as parse_json would give them (a repeated
// member: the last one wins), and an empty object for a root of another kind. Nothing for
// every text parse_json refuses, and for no other. The rest of the document is checked by a
// scanner that builds nothing, several times faster than the parser.
std::optional<Json> parse_json_members(std::string_view text, std::span<const std::string_view> keys);

// The same for the JSON document in a regular file; nothing whenever json_file_value would give
// nothing.
std::optional<Json> json_file_members(const std::filesystem::path& path, std::span<const std::string_view> keys);

// Checks `text` exactly as parse_json would, building nothing, and finds the named members of a
// top-level object: found[i] is the text of the value of the member named keys[i] (the last one
// when repeated), empty when there is none or the root is of another kind. False for every text
// parse_json refuses, and for no other.
bool scan_json_members(std::string_view text, std::span<const std::string_view> keys,
                       std::span<std::string_view> found);

}  // namespace kanvo
