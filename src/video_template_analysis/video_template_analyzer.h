// Turns a JianyingPro preset folder into the video-template analysis document: opening
// title slots, subtitle style groups, the secondary subtitle, title occupancies and the
// fixed text and media slots. Reads files only; writes nothing and keeps no state, so
// analyses may run on several threads at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_analysis {

inline constexpr std::string_view kMissingDraftMessage =
    "预设缺少 preset_draft/draft_content.json，无法分析为视频模板。";

// The analysis document (a generic JSON object of eighteen keys), or one of the messages
// for a missing, unreadable or unparsable draft.
Result<Json> analyze_local_video_template(const std::filesystem::path& preset_dir,
                                          std::string_view template_slug, std::string_view template_name);

struct MainDraft {
  const Json* draft = nullptr;  // inside the root draft
  std::string draft_path;
};

// The draft whose text the analysis reads: the root when it has text of its own, else the
// nested draft the root's segments place, else the nested draft with the most text.
MainDraft select_video_template_main_draft(const Json& root_draft);

}  // namespace kanvo::video_template_analysis
