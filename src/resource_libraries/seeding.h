// The set-up step's seeding of the two resource libraries: their listings, run once at start-up.
#pragma once

#include <filesystem>

#include "bridge/app_handle.h"
#include "resource_libraries/library_files.h"
#include "shell/window_setup.h"

namespace kanvo::resource_libraries {

// Binds the seeding ports to the real listings; `app` must outlive the ports.
void bind_resource_library_seeding(shell::SetupPorts& ports, const AppHandle& app,
                                   std::filesystem::path development_dir = development_resource_dir());

}  // namespace kanvo::resource_libraries
