// The hot-template analysis of a preset folder: the kept and left-out text and media slots,
// text groups, background music, resources, orientation and length. Reads files only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::hot_template_library {

inline constexpr std::string_view kHotMissingDraftMessage =
    "预设缺少 preset_draft/draft_content.json，无法分析为爆款模板。";

Result<Json> analyze_local_hot_template(const std::filesystem::path& preset_dir, std::string_view template_slug,
                                        std::string_view template_name);

struct ContentDraft {
  const Json* draft = nullptr;  // inside the top draft
  std::string draft_path;
};

// The draft whose direct slots are kept: the top draft when it has any, else the nested
// draft its segments attach, else the nested draft with the most direct slots; at most one.
std::vector<ContentDraft> find_hot_template_content_drafts(const Json& draft);

}  // namespace kanvo::hot_template_library
