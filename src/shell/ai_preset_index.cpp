// The AI-preset index locations and reader; see ai_preset_index.h.
#include "shell/ai_preset_index.h"

#include "base/helpers.h"
#include "base/paths.h"

namespace kanvo {

std::filesystem::path ai_preset_data_dir() { return app_data_dir() / "ai-presets"; }

std::filesystem::path local_ai_preset_index_path() { return ai_preset_data_dir() / "index.json"; }

Json read_local_ai_preset_index() {
  auto value = json_file_value(local_ai_preset_index_path());
  return value ? std::move(*value) : Json::object();
}

}  // namespace kanvo
