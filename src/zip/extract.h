// Unpacks a ZIP archive into a staging folder: names that would leave the folder are refused,
// links are written as plain files, Unix permission bits are restored on files.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "zip/file.h"

namespace kanvo::zip {

// Opens the archive and extracts it with an existing target replaced.
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// replace on: an existing target is removed first; off: an existing target must be empty.
// Nothing written is rolled back on failure; the archive file is closed on return.
Status extract_zip_reader(File archive, const std::filesystem::path& target, bool replace);

// True when the raw entry name stays inside the target folder.
bool is_safe_entry_name(std::string_view name);

}  // namespace kanvo::zip
