// Internal: the steps of a preset installation, for preset_install.cpp and its tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/descent_guard.h"
#include "base/result.h"
#include "preset_library/preset_install.h"

namespace kanvo::preset_library::install_steps {

// Source path relative to the preset's Resources -> stored path relative to the shared
// resource folder, both with '/' separators; only resources stored under another name.
using RenameMap = std::map<std::string, std::string, std::less<>>;

// Copies a preset folder without any folder named "resources" in any ASCII case, at any
// depth. Files keep their permission bits. Fails with the system's error text; what was
// copied stays.
Status copy_preset_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the source's Resources into the shared resource folder, `Resources` in the parent of
// the combination folder, and answers the renames. Without a Resources folder nothing is
// touched.
Result<RenameMap> install_preset_resources(const std::filesystem::path& source_dir,
                                           const std::filesystem::path& combination_dir,
                                           const ResourceHasher& hasher);

struct ResourceCopy {
  std::filesystem::path root;           // the source's Resources folder
  std::filesystem::path resource_root;  // the shared resource folder
  RenameMap map;
  ResourceHasher hasher;
  DescentGuard guard;
};

// The walk behind install_preset_resources, from `dir` inside `copy.root`.
Status copy_resource_files(ResourceCopy& copy, const std::filesystem::path& dir, int depth = 0);

// Whether two files hold the same bytes: sizes first, digests only for equal sizes. The source
// file's digest is kept in `digest` for the next candidate of the same file. An existing path
// that is not a regular file holds other content.
Result<bool> resource_files_match(const std::filesystem::path& source_file,
                                  const std::filesystem::path& existing_file,
                                  std::optional<std::string>& digest, const ResourceHasher& hasher);

// "<stem>-<n><.ext>" in the same folder; the stem "resource" when it is missing or not UTF-8.
std::filesystem::path numbered_resource_path(const std::filesystem::path& path, int n);

// `path` when nothing is there, else the first free numbered name up to 999; none when all
// are taken.
std::optional<std::filesystem::path> available_resource_path(const std::filesystem::path& path);

// The text with every "Resources/<old>" and "Resources\<old>" of the map replaced in one
// pass, the longest old path first, where the text ends after it or a character follows that
// cannot continue a path; replaced text is not examined again.
std::string rewrite_resource_refs(std::string_view text, const RenameMap& map);

// Applies the renames to every .json and .tmp file below `dir` (any ASCII case); files that
// are not UTF-8 are left alone, unchanged files are not written.
Status rewrite_resource_refs_in_dir(const std::filesystem::path& dir, const RenameMap& map);

}  // namespace kanvo::preset_library::install_steps
