// Facts about executables that only the operating system knows: where the running program
// lives, and which processor an executable file was built for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kanvo::platform {

// The running program's own file, when the system reports it.
std::optional<std::filesystem::path> current_executable_path();

// The processor architecture this program was built for, in the system's own naming
// ("x86_64", "aarch64").
std::string_view build_arch();

// The processor architecture of the running system, as the system names it.
std::string system_arch();

struct ExecutableArch {
  // "x86_64", "aarch64", ... for an ELF file; none for anything else.
  std::optional<std::string> machine;
  // What was found, for messages ("ELF 64-bit LSB, aarch64").
  std::string description;
};

// Reads the file's header; fails with the system's error text when it cannot be read.
Result<ExecutableArch> read_executable_arch(const std::filesystem::path& file);

}  // namespace kanvo::platform
