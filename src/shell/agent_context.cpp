#include "shell/agent_context.h"

namespace kanvo {

Json default_video_editing_settings() {
  Json source_trim = Json::object();
  source_trim["apply_to"] = "matched_broll_video";
  source_trim["note"] = "仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。";
  source_trim["video_head_ms"] = std::uint64_t{500};
  Json settings = Json::object();
  settings["fragment_import_mode"] = "compound";
  settings["source_trim"] = std::move(source_trim);
  return settings;
}

}  // namespace kanvo
