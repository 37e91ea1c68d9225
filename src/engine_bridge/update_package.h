// Fetching an application update package from the maker's update folder and handing it to
// the desktop, which opens it with the application registered for its type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform_ports.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

// `updates` in the application data folder; computed only.
std::filesystem::path update_cache_dir();

// Whether the address lies under the prefix once "." and ".." segments are resolved; the
// text must also begin with the prefix as written.
bool is_under_update_prefix(std::string_view trimmed_url, std::string_view prefix);

// Returns the stored package's full path as text.
Result<std::string> download_and_open_update(std::string_view url, std::string_view file_name,
                                             const std::optional<std::string>& sha256, std::string_view prefix,
                                             FolderOpener& opener);

}  // namespace kanvo::engine_bridge
