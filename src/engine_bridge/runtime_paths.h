// Where the programs the system runs but does not contain live: the portable Python, the
// ffmpeg tools and the Python core folder. Every look-up is fresh and none of them fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"

namespace kanvo::engine_bridge {

std::filesystem::path runtime_base_dir();
std::filesystem::path portable_runtime_dir();
std::filesystem::path ffmpeg_runtime_dir();

// The interpreter inside an unpacked Python folder: bin/python3, else a recursive search.
std::optional<std::filesystem::path> find_python_in_runtime_dir(const std::filesystem::path& dir);
// The first file named exactly python3 or python, at most four folders below `dir`.
std::optional<std::filesystem::path> find_python_in_dir(const std::filesystem::path& dir, int depth);
// The first file whose name equals `name` ignoring ASCII case, at most five folders below.
std::optional<std::filesystem::path> find_named_file_in_dir(const std::filesystem::path& dir,
                                                            std::string_view name, int depth);
std::optional<std::filesystem::path> find_portable_python();
// The portable interpreter, else the bare name "python3" resolved through PATH at start.
std::filesystem::path python_command();
std::string executable_name(std::string_view name);
std::optional<std::filesystem::path> find_ffmpeg_tool(std::string_view name);

std::filesystem::path dev_source_dir();
std::optional<std::filesystem::path> bundled_core_dir(const AppHandle* app);
std::filesystem::path resolve_core_dir(const AppHandle* app);

// The folder that holds the running executable: from the handle, else from the system.
std::optional<std::filesystem::path> executable_dir(const AppHandle* app);

}  // namespace kanvo::engine_bridge
