// Facts about executables that only the operating system knows: where the running program
// lives, and which processor an executable file was built for.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kanvo::platform {

// The running program's own file, when the system reports it.
std::optional<std::filesystem::path> current_executable_path();

// The processor architecture this program was built for, in the system's own naming
// ("x86_64", "aarch64").
std::string_view build_arch();

}  // namespace kanvo::platform
