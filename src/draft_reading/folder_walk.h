// Internal: the link-cycle message of the listing, size and copy walks of this folder; the
// guard itself is shared from base.
#pragma once

#include <filesystem>
#include <string>

#include "base/descent_guard.h"

namespace kanvo::draft_reading::detail {

// The message for a folder that the walk reaches again through a link.
std::string link_cycle_message(const std::filesystem::path& folder);

}  // namespace kanvo::draft_reading::detail
