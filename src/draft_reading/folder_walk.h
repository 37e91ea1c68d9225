// Internal: the link-cycle message of the listing, size and copy walks of this folder; the
// guard itself is shared from base.
#pragma once

#include <filesystem>
#include <string>

#include "base/descent_guard.h"

namespace kanvo::draft_reading::detail {

using DescentGuard = kanvo::DescentGuard;

// The message for a folder that leads back into itself.
std::string link_cycle_message(const std::filesystem::path& folder);

}  // namespace kanvo::draft_reading::detail
