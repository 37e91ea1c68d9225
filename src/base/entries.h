// Folder entries taken as they are, links not followed: whether a name is taken, and a rename
// that never replaces what is there.
#pragma once

#include <filesystem>

namespace kanvo {

// Whether the path names an entry of its own; a dangling link counts.
bool entry_present(const std::filesystem::path& path);

// Renames `from` to `to` only while nothing is at `to`; returns 0 or the errno (EEXIST when
// something is there).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kanvo
