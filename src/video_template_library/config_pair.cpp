// The configuration pair of a template folder; see config_pair.h.
#include "video_template_library/config_pair.h"

#include "base/atomic_file.h"
#include "base/paths.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Writes and adjusts the two JSON files that configure a template. The two key helpers edit a
// configuration in place and touch no disk, so they have to run before write_template_config_pair,
// which takes the assembly as const and writes it as it stands. Both files go through
// write_pretty, which differs between them only in target, value and error texts.
Status write_pretty(const fs::path& target, const Json& value, std::string_view serialise_text,
                    std::string_view write_text) {
  PrettyJsonOptions options;
  // A missing folder makes the write fail instead of being created, which is why the caller must
  // supply an existing one.
  options.create_folders = false;
  options.messages.create_folder = write_text;
  options.messages.serialise = serialise_text;
  options.messages.write = AtomicWriteMessages::all(write_text);
  return atomic_write_pretty_json(target, value, options);
}

}  // namespace

void strip_config_frame_keys(Json& config) {
  if (!config.is_object()) return;
  // Erasing an absent key does nothing, so stripping twice is harmless.
  for (const char* key : {"local_template_path", "tool_dir", "skill_dir", "assembly_config_file"}) config.erase(key);
}

void set_preset_dir_keys(Json& config, const fs::path& source, const std::optional<fs::path>& backup) {
  config["source_preset_dir"] = display_path(source);
  if (backup) config["backup_preset_dir"] = display_path(*backup);
}

Result<WrittenConfigPair> write_template_config_pair(const fs::path& folder, std::string_view slug,
                                                     const Json& assembly, AgentConfigBuilder build_agent_config,
                                                     const ConfigPairTexts& texts) {
  const std::string assembly_name = std::string(slug) + ".assembly.json";
  WrittenConfigPair written;
  written.template_file = folder / (std::string(slug) + ".template.json");
  if (auto status = write_pretty(folder / assembly_name, assembly, texts.serialise_assembly, texts.write_assembly);
      !status) {
    return fail(status.error());
  }
  // The builder gets the bare file name, e.g. "demo.assembly.json" for slug "demo", so the pair
  // can move together.
  written.template_config = build_agent_config(assembly, assembly_name);
  if (auto status =
          write_pretty(written.template_file, written.template_config, texts.serialise_template, texts.write_template);
      !status) {
    return fail(status.error());
  }
  return written;
}

}  // namespace kanvo::video_template_library
