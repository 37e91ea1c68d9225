// Whether a downloaded runtime package suits this computer, and whether a path may be written
// or removed by a runtime installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

// The package's optional manifest: nothing without one, else the parsed value once its
// runtime kind, platform and architecture match this computer.
Result<std::optional<Json>> validate_runtime_package_manifest(const std::filesystem::path& file,
                                                              std::string_view expected_runtime);

std::string normalize_runtime_platform(std::string_view text);
std::string normalize_runtime_arch(std::string_view text);

// The running system as packages name it ("linux", "x86_64" here), normalised.
std::string current_runtime_platform();
std::string current_runtime_arch();

// Whether the executable holds code for the architecture this program was built for. On
// Linux the file's ELF header is read.
Status validate_macos_binary_arch(const std::filesystem::path& file, std::string_view label);

// Refuses every path that does not lie in the per-user runtime folder (the folder itself passes).
Status ensure_runtime_path_is_safe(const std::filesystem::path& path);

// True when `path` equals `prefix` or lies below it, compared by whole components.
bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace kanvo::engine_bridge
