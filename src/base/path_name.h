// The name a path ends in, as a user means it: "a/b/" and "a/b/." name b.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kanvo {

// The last component after trailing separators and "." components are dropped; nothing for
// the root, an empty path, a path ending in "..", or a name that is not valid UTF-8.
std::optional<std::string> path_final_name(const std::filesystem::path& path);

}  // namespace kanvo
