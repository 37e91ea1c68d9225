// Path texts the user types or drops, and the folder identity the material store's walks use
// to visit each folder once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace kanvo::material_store {

// White space removed at both ends, then every double quote at either end, repeatedly. What
// is left is used as written (no ~ expansion); it may be empty or blank, which callers take
// as missing.
std::string clean_user_path_text(std::string_view text);

// A folder's identity: device and inode when stat succeeds (links followed), else its exact
// path text. Two names of one folder (links, bind mounts, case-folding volumes) share it.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string text;  // only when stat failed
  auto operator<=>(const FolderIdentity&) const = default;
};

FolderIdentity folder_identity(const std::filesystem::path& folder);

// The canonical form of the deepest existing ancestor with the missing trailing names appended
// again in their order. A path with nothing existing above it fails with "没有可验证的父目录";
// a missing path ending in ".." fails with the system's error.
Result<std::filesystem::path> canonicalize_allow_missing(const std::filesystem::path& path);

// Whether `prefix`'s components lead `path`'s, compared component by component, as given.
bool components_start_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The canonical form of a path that exists and can be resolved, else the path as given.
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

// Whether `path` lies inside `folder` (a folder lies inside itself), each taken in its
// canonical form when it has one and compared component by component: /a/bc is not in /a/b.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Two paths that both exist are the same when they name the same file (device and inode), so
// links, bind mounts and case-folding volumes are seen through. Otherwise their canonical
// texts (or the texts as given) must match byte for byte: on a case-sensitive volume /x/Lib
// and /x/lib are two folders, and /a/b/ is not /a/b.
bool paths_are_same(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace kanvo::material_store
