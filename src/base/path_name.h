// Paths read lexically: the name a path ends in, as a user means it ("a/b/" and "a/b/." name
// b), and whether one path lies inside another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kanvo {

// The last component after trailing separators and "." components are dropped; nothing for
// the root, an empty path, a path ending in "..", or a name that is not valid UTF-8.
std::optional<std::string> path_final_name(const std::filesystem::path& path);

// The last name with the folders above it, all read lexically after trailing separators and
// "." components are dropped: "/x/tpl/." gives tpl, "/x" and "/". A path without a folder
// above it gives an empty parent.
struct PathNames {
  std::optional<std::string> name;
  std::filesystem::path parent;
  std::filesystem::path grandparent;
};
PathNames path_names(const std::filesystem::path& path);

// `outer`'s whole components lead `inner` and the two differ. Compared as written, so
// callers that guard removals pass resolved paths.
bool path_strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace kanvo
