// Status of the two runtimes as the front end shows them, and their removal.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

std::filesystem::path ai_runtime_install_manifest_path();
std::filesystem::path ffmpeg_install_manifest_path();

// Read fresh from the file system each time; never fail.
Json ai_runtime_status_value();
Json ffmpeg_runtime_status_value();

// Remove the runtime folder (the Python removal also the shared downloads folder) under the
// resource install guard, then answer the new status.
Result<Json> clear_ai_runtime();
Result<Json> clear_ffmpeg_runtime();

// {"arch": ..., "platform": ...} of the running system, as runtime packages name it.
Json runtime_platform_value();

}  // namespace kanvo::engine_bridge
