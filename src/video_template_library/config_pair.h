// The configuration pair of a template folder, shared by every saver of video and hot
// templates: `{slug}.assembly.json` (the whole configuration, for the client and the draft
// engine) and `{slug}.template.json` (the agent's reduced view, naming the assembly file by
// its bare name).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_library {

// Removes the keys that only describe where a configuration came from or will be read
// (`local_template_path`, `tool_dir`, `skill_dir`, `assembly_config_file`).
void strip_config_frame_keys(Json& config);

// `source_preset_dir` in display form, and `backup_preset_dir` when a backup was made (an
// older value is otherwise left as it was).
void set_preset_dir_keys(Json& config, const std::filesystem::path& source,
                         const std::optional<std::filesystem::path>& backup);

// The caller's texts; "{}" receives the system's or the serialiser's text.
struct ConfigPairTexts {
  std::string_view serialise_assembly;
  std::string_view write_assembly;
  std::string_view serialise_template;
  std::string_view write_template;
};

struct WrittenConfigPair {
  std::filesystem::path template_file;
  Json template_config;  // the agent configuration as written
};

using AgentConfigBuilder = Json (*)(const Json& assembly, std::string_view assembly_config_file);

// Writes the assembly first, then the agent configuration built from exactly that object,
// each replaced atomically as pretty JSON with one final line feed. The folder must exist.
// A failed second write leaves the new assembly beside the old template file.
Result<WrittenConfigPair> write_template_config_pair(const std::filesystem::path& folder, std::string_view slug,
                                                     const Json& assembly, AgentConfigBuilder build_agent_config,
                                                     const ConfigPairTexts& texts);

}  // namespace kanvo::video_template_library
