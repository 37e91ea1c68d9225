// Where the AI-preset library lives and the tolerant reader of its index, which start-up,
// the analysis preview and the preset library all read.
#pragma once

#include <filesystem>

#include "base/json.h"

namespace kanvo {

// "ai-presets" in the data folder; creates nothing.
std::filesystem::path ai_preset_data_dir();
// "ai-presets/index.json".
std::filesystem::path local_ai_preset_index_path();

// The parsed index, or an empty object when it is missing, unreadable or not JSON.
Json read_local_ai_preset_index();

}  // namespace kanvo
