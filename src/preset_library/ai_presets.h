// The AI-preset library ("重点字幕预设"): copies of chosen presets in ai-presets, their
// analysis as subtitle presets, and the index files the front end keeps there. The favourites
// index in presets is only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kNotAPresetDirMessage = "请选择有效的剪映预设目录，目录下需要包含 preset_draft。";

struct CachedAiPreset {
  std::string name;
  std::string preset_path;
  std::optional<std::string> cover_path;
  std::optional<std::string> preview_path;
};

OrderedJson to_answer_json(const CachedAiPreset& preset);

// Copies the preset folder (with the shared resources its draft names) into ai-presets under
// its cleaned folder name, replacing an earlier copy of that name.
Result<CachedAiPreset> cache_local_preset_as_ai_preset(std::string_view preset_dir,
                                                       std::optional<std::string_view> preset_name);

// The subtitle-preset analysis of a preset folder; writes nothing.
Result<Json> analyze_ai_preset_from_dir(std::string_view preset_dir, std::optional<std::string_view> preset_name);

// Writes both index files, then answers the index as read back ({} when it cannot be).
Result<Json> save_local_ai_preset_index(const Json& index);

// presets/index.json as stored; {} when missing, unreadable or not JSON.
Json load_local_favorite_preset_index();

}  // namespace kanvo::preset_library
