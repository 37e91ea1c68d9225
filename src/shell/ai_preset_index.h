// Where the AI-preset library lives, the tolerant reader of its index, the lighter index that
// agents get (only the enabled presets, cut to the fields they choose by) and the writer of
// both files. Start-up, the agent context update, the analysis preview and the preset library
// all use these.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::shell {

// "ai-presets" in the data folder; creates nothing.
std::filesystem::path ai_preset_data_dir();
// "ai-presets/index.json".
std::filesystem::path local_ai_preset_index_path();
// "ai-presets/ai-preset-index.json", the agents' copy.
std::filesystem::path local_ai_preset_agent_index_path();

// The parsed index, or an empty object when it is missing, unreadable or not JSON.
Json read_local_ai_preset_index();

// The agent form of any value: {enabled_preset_ids, kind, presets, schema_version}. Never fails;
// a value that is not an object gives the empty agent index.
Json build_ai_preset_agent_index(const Json& index);

// Writes index.json and ai-preset-index.json (each replaced atomically: the analysis preview
// reads them from agent API threads) and removes the older subtitle-preset-index.json, whose
// removal may fail unnoticed. An index.json whose bytes do not read as JSON is first kept aside as
// "index.json.invalid-<seconds>"; when that fails nothing is replaced. The first failing step ends
// the call; files already written stay.
Status write_local_ai_preset_index(const Json& index);

}  // namespace kanvo::shell
