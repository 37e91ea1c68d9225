// The system's folder opener: hands a file URI to the desktop's default file browser.
#pragma once

#include <memory>

#include "shell/platform_ports.h"

namespace kanvo::platform {

// Starts xdg-open with the URI as its only argument (no shell) and does not wait for it.
std::shared_ptr<FolderOpener> make_system_folder_opener();

}  // namespace kanvo::platform
