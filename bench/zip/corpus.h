// The benchmark archive: about 360 MB in 4800 files under 64 folders, written with our writer
// (Deflate level 6) to about 200 MB. Two files in three are text-like, one in three is noise.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace kanvo::zip::bench {

// Writes the archive at `path`.
Status generate_archive(const std::filesystem::path& path);

// The archive in the system's temporary folder, generated on first use.
Result<std::filesystem::path> cached_archive();

}  // namespace kanvo::zip::bench
